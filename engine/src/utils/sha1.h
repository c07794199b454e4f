// SHA-1 (FIPS 180-4) and HMAC-SHA1 (RFC 2104), for one-time codes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace plenx {

using Sha1Digest = std::array<std::uint8_t, 20>;

class Sha1 {
public:
    Sha1();
    void update(std::span<const std::uint8_t> data);
    Sha1Digest finish();

private:
    void block(const std::uint8_t* p);
    std::array<std::uint32_t, 5> h_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;
};

Sha1Digest sha1(std::span<const std::uint8_t> data);
// Block size 64; a longer key is first replaced by its digest.
Sha1Digest hmacSha1(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

} // namespace plenx
