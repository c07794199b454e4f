/*
 * Makes and checks six-digit one-time codes. A text secret is normalised and decoded to key bytes,
 * the host clock is divided into numbered steps, and key and step number go through HMAC-SHA1 to
 * give a code. verifyTotpCode joins these parts and tries the steps around the current one;
 * generateTotpSecret produces text that totpKeyFromSecret can read back.
 */
#include "processors/totp.h"

#include "exports.gen.h"
#include "utils/base32.h"
#include "utils/host.h"
#include "utils/sha1.h"
#include "utils/utf8.h"

#include <array>
#include <cmath>

namespace plenx {

namespace {

// The code points with the Unicode White_Space property. Zero-width ones such as U+200B and U+FEFF
// are not among them.
bool isWhiteSpace(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

std::string_view trimWhiteSpace(std::string_view s) {
    // Leading
    while (!s.empty()) {
        const std::size_t n = utf8::sequenceLength(s.data(), s.data() + s.size());
        if (n == 0 || !isWhiteSpace(utf8::decode(s.data(), n))) {
            break;
        }
        s.remove_prefix(n);
    }
    // Trailing: step back to the start of the last character.
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        // Steps back over continuation bytes (10xxxxxx), at most to four bytes, the longest UTF-8
        // character. For E3 80 80 (U+3000) it stops at E3, three bytes from the end.
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
               s.size() - start < 4) {
            --start;
        }
        const char* p = s.data() + start;
        const std::size_t n = utf8::sequenceLength(p, s.data() + s.size());
        // The character must reach exactly to the end of the text; otherwise the tail is malformed
        // and trimming stops.
        if (n != s.size() - start || !isWhiteSpace(utf8::decode(p, n))) {
            break;
        }
        s.remove_suffix(n);
    }
    return s;
}

} // namespace

std::optional<std::vector<std::uint8_t>> totpKeyFromSecret(std::string_view secret) {
    std::string normalised;
    normalised.reserve(secret.size());
    // Only the ends are trimmed. White space inside the secret stays and reaches the decoder.
    for (char c : trimWhiteSpace(secret)) {
        if (c == '=') {
            continue;
        }
        normalised += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return base32Decode(normalised);
}

std::string hotpCode(std::span<const std::uint8_t> key, std::uint64_t counter) {
    std::array<std::uint8_t, 8> message{};
    for (int i = 0; i < 8; ++i) {
        // Most significant byte first, as HOTP requires: counter 1 gives seven zero bytes and then
        // 1.
        message[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    }
    const Sha1Digest mac = hmacSha1(key, message);
    // The low four bits give 0 to 15, so offset + 3 is at most 18 and stays inside the 20-byte
    // digest.
    const std::size_t offset = mac[19] & 0x0F;
    const std::uint32_t number = ((static_cast<std::uint32_t>(mac[offset]) & 0x7F) << 24) |
                                 (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                                 (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                                 static_cast<std::uint32_t>(mac[offset + 3]);
    // Keeps the last six digits and pads on the left: 1000042 leaves 42, which becomes "000042".
    std::string code = std::to_string(number % 1000000);
    if (code.size() < 6) {
        code.insert(0, 6 - code.size(), '0');
    }
    return code;
}

std::uint64_t currentTotpStep() {
    const double now = host::nowMillis();
    std::uint64_t millis = 0;
    // Converting a double outside the range of the integer type is undefined, so large values are
    // capped first.
    if (now >= 18446744073709551615.0) {
        millis = UINT64_MAX;
    } else if (now > 0) { // also false for NaN
        millis = static_cast<std::uint64_t>(now);
    }
    // Rounds down: 59999 ms is step 1 and 60000 ms is step 2.
    return millis / kTotpStepMillis;
}

} // namespace plenx

namespace plenx::exports {

std::string generateTotpSecret() {
    std::array<std::uint8_t, kTotpSecretBytes> key{};
    host::secureRandom(key);
    // 20 bytes are 160 bits, which fill 32 Base32 characters exactly.
    return base32Encode(key);
}

bool verifyTotpCode(std::string_view secret, std::string_view code, std::int32_t window) {
    if (window < 0) {
        return false;
    }
    const std::uint64_t step = currentTotpStep();
    const auto key = totpKeyFromSecret(secret);
    // A secret without key bytes would make every code of the empty key pass.
    if (!key || key->empty()) {
        return false;
    }
    if (code.size() != 6) {
        return false; // codes are always six characters
    }
    // Window 1 tries three steps: the previous, the current and the next. Window 0 tries the
    // current one alone. The 64-bit offset lets the loop end even for the largest window.
    for (std::int64_t offset = -static_cast<std::int64_t>(window); offset <= window; ++offset) {
        const std::int64_t counter = static_cast<std::int64_t>(step) + offset;
        // Close to time zero the earlier steps do not exist, and the cast below would turn them
        // into huge counters.
        if (counter < 0) {
            continue;
        }
        if (hotpCode(*key, static_cast<std::uint64_t>(counter)) == code) {
            return true;
        }
    }
    return false;
}

} // namespace plenx::exports
