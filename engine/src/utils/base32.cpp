/*
 * Turns bytes into Base32 text and back by passing the bits through a small integer buffer, eight
 * at a time on one side and five on the other.
 */
#include "utils/base32.h"

namespace plenx {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
} // namespace

std::string base32Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() * 8 + 4) / 5);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint8_t b : bytes) {
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5) {
            out += kAlphabet[(buffer >> (bits - 5)) & 0x1F];
            bits -= 5;
        }
    }
    if (bits > 0) {
        // Fills the last group with zero bits on the right: of byte 0xFF, five bits give '7' and
        // the remaining 111 becomes 11100, or 28, which gives '4'.
        out += kAlphabet[(buffer << (5 - bits)) & 0x1F];
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base32Decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 5 / 8);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        std::uint32_t index = 0;
        if (c >= 'A' && c <= 'Z') {
            index = static_cast<std::uint32_t>(c - 'A');
        } else if (c >= '2' && c <= '7') {
            index = static_cast<std::uint32_t>(c - '2' + 26);
        } else {
            return std::nullopt;
        }
        // At most 7 bits wait here before 5 more arrive, so 16 bits hold all that is still needed.
        buffer = ((buffer << 5) | index) & 0xFFFF;
        bits += 5;
        if (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>(buffer >> (bits - 8)));
            bits -= 8;
        }
    }
    return out;
}

} // namespace plenx
