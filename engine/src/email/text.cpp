/*
 * Provides the byte-level helpers for trimming, ASCII comparison, strict number reading and
 * cleaning text for headers and XML. The view functions return parts of the caller's text without
 * copying, so that text must stay alive. The number readers accept the whole text or nothing and
 * do not trim, which leaves blanks to the caller. The functions share no state and can be called
 * in any order.
 */
#include "email/text.h"

#include "utils/utf8.h"

#include <limits>

namespace plenx::mail {

// For text that is all blank, b reaches e, the second loop stops at once and the result is empty.
std::string_view trim(std::string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && isBlank(s[b])) {
        ++b;
    }
    while (e > b && isBlank(s[e - 1])) {
        --e;
    }
    return s.substr(b, e - b);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

bool containsNoCase(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) {
        return true;
    }
    // The sum is compared, not haystack.size() - needle.size(), which would wrap around to a huge
    // number when the needle is longer.
    for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        if (equalsNoCase(haystack.substr(i, needle.size()), needle)) {
            return true;
        }
    }
    return false;
}

std::optional<std::uint64_t> parseUnsigned64(std::string_view s) {
    if (!s.empty() && s[0] == '+') {
        s.remove_prefix(1);
    }
    if (s.empty()) {
        return std::nullopt;
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since v * 10 + d would wrap silently. With v at
        // 1844674407370955161 a next digit of 5 still fits and gives the maximum, while 6 is
        // refused.
        if (v > (kMax - d) / 10) {
            return std::nullopt;
        }
        v = v * 10 + d;
    }
    return v;
}

std::optional<std::int32_t> parseSigned32(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) {
        return std::nullopt;
    }
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        v = v * 10 + (c - '0');
        // One more than the positive maximum is let through, so that "-2147483648" can be read;
        // "2147483648" is refused by the range check after the loop. Testing at each digit also
        // keeps v far from overflowing 64 bits, however long the text is.
        if (v > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) {
            return std::nullopt;
        }
    }
    if (negative) {
        v = -v;
    }
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(v);
}

std::size_t firstCharacterLength(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    const std::size_t n = utf8::sequenceLength(s.data(), s.data() + s.size());
    // At least 1 for any text that is not empty, so a caller stepping by this length always moves
    // on.
    return n == 0 ? 1 : n;
}

std::string oneLine(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\r' || c == '\n') {
            // Skips the LF of a pair, so "a\r\nb" becomes "a b"; the reverse order "\n\r" gives
            // two blanks.
            if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
                ++i;
            }
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// Copies unchanged runs in one go: start marks the first byte not yet written. Apply it once per
// text, as "&amp;" would become "&amp;amp;".
void appendXmlEscaped(std::string& out, std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    const char* start = p;
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        const char* entity = nullptr;
        std::size_t drop = 0;
        switch (c) {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '"':
            entity = "&quot;";
            break;
        case '\'':
            entity = "&apos;";
            break;
        default:
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                drop = 1;
            } else if (c == 0xEF && end - p >= 3 && static_cast<unsigned char>(p[1]) == 0xBF &&
                       (static_cast<unsigned char>(p[2]) & 0xFE) == 0xBE) {
                drop = 3; // U+FFFE, U+FFFF
            } else {
                // Continues the for loop, not the switch: the byte joins the current run and
                // nothing is written yet.
                continue;
            }
        }
        out.append(start, p);
        if (entity != nullptr) {
            out += entity;
        } else {
            // Moves to the last dropped byte; start then begins just after it.
            p += drop - 1;
        }
        start = p + 1;
    }
    out.append(start, end);
}

} // namespace plenx::mail
