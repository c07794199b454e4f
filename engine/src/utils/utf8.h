// UTF-8 helpers shared by the JSON reader and writer, the XML writer and the text templates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plenx::utf8 {

// Length of the well-formed UTF-8 sequence starting at p (1 to 4), or 0 when the bytes there are
// not one (overlong forms, surrogates, code points above U+10FFFF and truncation included).
inline std::size_t sequenceLength(const char* p, const char* end) {
    const auto b0 = static_cast<unsigned char>(*p);
    if (b0 < 0x80) {
        return 1;
    }
    auto at = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p[i]); };
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    const std::ptrdiff_t left = end - p;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        return left >= 2 && cont(at(1)) ? 2 : 0;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3 || !cont(at(1)) || !cont(at(2))) {
            return 0;
        }
        if (b0 == 0xE0 && at(1) < 0xA0) {
            return 0; // overlong
        }
        if (b0 == 0xED && at(1) >= 0xA0) {
            return 0; // surrogate
        }
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || !cont(at(1)) || !cont(at(2)) || !cont(at(3))) {
            return 0;
        }
        if (b0 == 0xF0 && at(1) < 0x90) {
            return 0; // overlong
        }
        if (b0 == 0xF4 && at(1) >= 0x90) {
            return 0; // above U+10FFFF
        }
        return 4;
    }
    return 0;
}

inline bool isValid(std::string_view s) {
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        const std::size_t n = sequenceLength(p, end);
        if (n == 0) {
            return false;
        }
        p += n;
    }
    return true;
}

// The longest prefix of s of at most `limit` bytes that does not end inside a multi-byte
// character.
inline std::string_view prefixAtBoundary(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) {
        return s;
    }
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) {
        --n;
    }
    return s.substr(0, n);
}

// Decodes the code point of a well-formed sequence of length n at p.
inline std::uint32_t decode(const char* p, std::size_t n) {
    auto b = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i]));
    };
    switch (n) {
    case 1:
        return b(0);
    case 2:
        return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
        return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
        return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

} // namespace plenx::utf8
