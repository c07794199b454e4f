#include "commands/base64.hpp"

#include "common/error.hpp"

#include <array>
#include <cstdint>

namespace plenx::base64 {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_values() {
    std::array<std::int8_t, 256> values{};
    for (auto& v : values) {
        v = -1;
    }
    for (int i = 0; i < 64; ++i) {
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return values;
}
constexpr auto values = make_values();

[[noreturn]] void invalid_symbol(unsigned char c, size_t offset) {
    throw Error("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".");
}

} // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 |
                          static_cast<unsigned char>(bytes[i + 1]) << 8 |
                          static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(alphabet[(n >> 6) & 63]);
        out.push_back(alphabet[n & 63]);
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) {
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out.push_back(alphabet[(n >> 18) & 63]);
        out.push_back(alphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? alphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string decode(std::string_view text) {
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    std::string_view body = text.substr(0, text.size() - padding);
    // Any symbol, "=" included, that is out of place is named with its offset.
    for (size_t i = 0; i < body.size(); ++i) {
        if (values[static_cast<unsigned char>(body[i])] < 0) {
            invalid_symbol(static_cast<unsigned char>(body[i]), i);
        }
    }
    if (text.size() % 4 == 1 || (padding == 0 && body.size() % 4 == 1)) {
        throw Error("Invalid input length.");
    }
    if (text.size() % 4 != 0 || (padding > 0 && (body.size() + padding) % 4 != 0)) {
        throw Error("Invalid padding");
    }
    std::string out;
    out.reserve(body.size() / 4 * 3 + 2);
    std::uint32_t n = 0;
    int bits = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        n = n << 6 | static_cast<std::uint32_t>(values[static_cast<unsigned char>(body[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((n >> bits) & 0xFF));
        }
    }
    if (bits > 0 && (n & ((1u << bits) - 1)) != 0) {
        size_t last = body.size() - 1;
        throw Error("Invalid last symbol " +
                    std::to_string(static_cast<unsigned char>(body[last])) + ", offset " +
                    std::to_string(last) + ".");
    }
    return out;
}

} // namespace plenx::base64
