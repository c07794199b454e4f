// SHA-1, HMAC-SHA1 and Base32 against their published vectors; generated secrets.
#include "exports.gen.h"
#include "processors/totp.h"
#include "utils/base32.h"
#include "utils/sha1.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace plenx;

// Checks SHA-1, HMAC-SHA1 and Base32 against fixed vectors, then checks generated secrets by
// decoding them and verifying a code made from them. bytes gives the hash and encoding functions a
// view of a string's own storage, so the string has to outlive the span. hex turns a digest into
// the form in which the expected values are written.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Writes the high four bits of each byte first, in lower case: the byte 0xda becomes "da".
std::string hex(const Sha1Digest& d) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(Sha1, PublishedVectors) {
    EXPECT_EQ(hex(sha1(bytes(""))), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(hex(sha1(bytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hex(sha1(bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    const std::string million(1000000, 'a');
    EXPECT_EQ(hex(sha1(bytes(million))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    // Fed in uneven pieces, across block boundaries.
    Sha1 s;
    for (std::size_t i = 0; i < million.size();) {
        // The piece length depends on the offset: 1 byte at offset 0, 2 at offset 1, 4 at offset
        // 3, 8 at offset 7. The minimum trims the last piece so that exactly a million bytes are
        // fed.
        const std::size_t n = std::min<std::size_t>(1 + i % 97, million.size() - i);
        s.update(bytes(std::string_view(million).substr(i, n)));
        i += n;
    }
    EXPECT_EQ(hex(s.finish()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(HmacSha1, Rfc2202Vectors) {
    struct Case {
        std::string key;
        std::string data;
        const char* mac;
    };
    // The 80-byte keys exceed SHA-1's 64-byte block, so HMAC has to hash them before use; the
    // 20-byte and 4-byte keys are used as they are.
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(hmacSha1(bytes(c.key), bytes(c.data))), c.mac) << c.data;
    }
}

TEST(Base32, Rfc4648VectorsWithoutPadding) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "MY"},
        {"fo", "MZXQ"},
        {"foo", "MZXW6"},
        {"foob", "MZXW6YQ"},
        {"fooba", "MZXW6YTB"},
        {"foobar", "MZXW6YTBOI"},
    };
    // Checks both directions. For example, "f" is 01100110, which splits into 01100 (12, M) and
    // 110 filled up with zeros to 11000 (24, Y), with no "=" after it.
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base32Encode(bytes(plain)), encoded);
        const auto decoded = base32Decode(encoded);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
    }
    // The decoder must refuse the whole input rather than skip or fold a character: blanks, lower
    // case, "=", the digits 0, 1, 8 and 9, and non-ASCII bytes all give no value.
    for (const char* bad : {"MZ XW", "MZ1W", "mzxw", "MZ=W", "MZ0", "MZ8", "MZ9", "É"}) {
        EXPECT_FALSE(base32Decode(bad).has_value()) << bad;
    }
}

TEST(TotpSecret, GeneratedSecretsHave160BitsInTheAlphabet) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string secret = exports::generateTotpSecret();
        // Each Base32 character carries 5 bits, so 160 bits take exactly 32 characters with
        // nothing left over.
        ASSERT_EQ(secret.size(), 32u);
        EXPECT_EQ(secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
        const auto key = totpKeyFromSecret(secret);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->size(), kTotpSecretBytes);
        seen.insert(secret);
    }
    EXPECT_EQ(seen.size(), 20u);
}

TEST(TotpSecret, GeneratedSecretVerifiesItsOwnCode) {
    const std::string secret = exports::generateTotpSecret();
    const auto key = totpKeyFromSecret(secret);
    ASSERT_TRUE(key.has_value());
    // The step is read just before the call, so the clock may pass into the next step before the
    // code is verified.
    EXPECT_TRUE(exports::verifyTotpCode(secret, hotpCode(*key, currentTotpStep()), 1));
}

} // namespace
