/*
 * Computes SHA-1 digests incrementally and builds HMAC-SHA1 from two such runs. Input passes
 * through update, which feeds whole 64-byte blocks to the compression step and keeps the remainder
 * in a buffer; finish pads through the same path and writes out the state. Finishing does not
 * restore the initial state, so each message needs a fresh object.
 */
#include "utils/sha1.h"

#include <cstring>

namespace plenx {

namespace {
// n must lie between 1 and 31, because a shift by 32 is undefined.
inline std::uint32_t rotl(std::uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}
} // namespace

Sha1::Sha1() : h_{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u} {}

void Sha1::block(const std::uint8_t* p) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
        // Words are read high byte first whatever the machine's order: bytes 61 62 63 80 become
        // 0x61626380.
        w[i] = (static_cast<std::uint32_t>(p[4 * i]) << 24) |
               (static_cast<std::uint32_t>(p[4 * i + 1]) << 16) |
               (static_cast<std::uint32_t>(p[4 * i + 2]) << 8) |
               static_cast<std::uint32_t>(p[4 * i + 3]);
    }
    for (int i = 16; i < 80; ++i) {
        w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f = 0;
        std::uint32_t k = 0;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        // t needs the old a to e, so it is computed before they shift down.
        const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
}

void Sha1::update(std::span<const std::uint8_t> data) {
    length_ += data.size();
    std::size_t i = 0;
    // Bytes left from an earlier call go first. With 60 buffered and 10 new, 4 complete the block
    // and the other 6 end up in the buffer.
    if (buffered_ > 0) {
        const std::size_t take = std::min(data.size(), 64 - buffered_);
        std::memcpy(buffer_.data() + buffered_, data.data(), take);
        buffered_ += take;
        i = take;
        if (buffered_ < 64) {
            return;
        }
        block(buffer_.data());
        buffered_ = 0;
    }
    for (; i + 64 <= data.size(); i += 64) {
        block(data.data() + i);
    }
    if (i < data.size()) {
        std::memcpy(buffer_.data(), data.data() + i, data.size() - i);
        buffered_ = data.size() - i;
    }
}

Sha1Digest Sha1::finish() {
    // Taken before padding, since update adds the padding to length_ as well.
    const std::uint64_t bits = length_ * 8;
    std::uint8_t pad[72] = {0x80};
    // Leaves exactly 8 bytes of a block for the bit count: 3 buffered bytes get 53 of padding,
    // while 60 get 60 and spill into a second block. The longest case, 56 buffered, fills all 72
    // bytes of pad.
    const std::size_t padLength = (buffered_ < 56 ? 56 : 120) - buffered_;
    for (int i = 0; i < 8; ++i) {
        pad[padLength + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    }
    update(std::span<const std::uint8_t>(pad, padLength + 8));
    Sha1Digest out{};
    for (int i = 0; i < 5; ++i) {
        out[4 * i] = static_cast<std::uint8_t>(h_[i] >> 24);
        out[4 * i + 1] = static_cast<std::uint8_t>(h_[i] >> 16);
        out[4 * i + 2] = static_cast<std::uint8_t>(h_[i] >> 8);
        out[4 * i + 3] = static_cast<std::uint8_t>(h_[i]);
    }
    return out;
}

Sha1Digest sha1(std::span<const std::uint8_t> data) {
    Sha1 s;
    s.update(data);
    return s.finish();
}

Sha1Digest hmacSha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    std::array<std::uint8_t, 64> block{};
    if (key.size() > 64) {
        const Sha1Digest d = sha1(key);
        std::memcpy(block.data(), d.data(), d.size());
    } else if (!key.empty()) {
        // A short key keeps zeros behind it; an empty one skips the copy, as its pointer may be
        // null.
        std::memcpy(block.data(), key.data(), key.size());
    }
    std::array<std::uint8_t, 64> pad{};
    for (std::size_t i = 0; i < 64; ++i) {
        pad[i] = block[i] ^ 0x36;
    }
    Sha1 inner;
    inner.update(pad);
    inner.update(message);
    const Sha1Digest innerDigest = inner.finish();
    // The outer pad starts again from the key block, not from the inner pad.
    for (std::size_t i = 0; i < 64; ++i) {
        pad[i] = block[i] ^ 0x5C;
    }
    Sha1 outer;
    outer.update(pad);
    outer.update(innerDigest);
    return outer.finish();
}

} // namespace plenx
