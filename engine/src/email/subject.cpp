#include "email/subject.h"

#include "utils/unicode_case.h"
#include "utils/utf8.h"

#include <array>

namespace plenx::mail {

namespace {

bool isWhiteSpace(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Byte length of the white-space character at the start of s, or 0.
std::size_t leadingSpace(std::string_view s) {
    if (s.empty()) {
        return 0;
    }
    const std::size_t n = utf8::sequenceLength(s.data(), s.data() + s.size());
    return n != 0 && isWhiteSpace(utf8::decode(s.data(), n)) ? n : 0;
}

// Byte length of the white-space character that ends s, or 0.
std::size_t trailingSpace(std::string_view s) {
    std::size_t start = s.size();
    while (start > 0 && s.size() - start < 4) {
        --start;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) {
            break;
        }
    }
    const std::string_view last = s.substr(start);
    return leadingSpace(last) == last.size() ? last.size() : 0;
}

constexpr std::array<std::string_view, 12> kPrefixes{
    "re:", "fwd:", "fw:", "aw:", "wg:", "antwort:", "sv:", "vs:", "ref:", "rif:", "tr:", "trs:"};

// The prefixes are ASCII, and no character outside ASCII lower-cases to one of their letters
// alone (the Kelvin sign gives "k", which none of them holds), so comparing ASCII letters without
// case is the same as comparing the full lower-case form.
bool startsWithPrefix(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string_view trimWhiteSpace(std::string_view s) {
    while (std::size_t n = leadingSpace(s)) {
        s.remove_prefix(n);
    }
    while (std::size_t n = trailingSpace(s)) {
        s.remove_suffix(n);
    }
    return s;
}

std::string normalizeSubject(std::string_view subject) {
    std::string_view s = trimWhiteSpace(subject);
    for (bool cut = true; cut;) {
        cut = false;
        for (std::string_view prefix : kPrefixes) {
            if (startsWithPrefix(s, prefix)) {
                s = trimWhiteSpace(s.substr(prefix.size()));
                cut = true;
                break;
            }
        }
    }
    return unicode::toLower(s);
}

} // namespace plenx::mail
