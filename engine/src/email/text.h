// Small text rules the mail readers and writers share. Everything here works on bytes and ASCII:
// the protocol's keywords, media types and URI schemes are ASCII, and cutting at ASCII bytes can
// never split a UTF-8 character.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plenx::mail {

// Blank, tab, line feed, vertical tab, form feed and carriage return.
inline bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view s);

inline char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Case-insensitive for ASCII letters only; other bytes compare exactly.
bool equalsNoCase(std::string_view a, std::string_view b);
bool startsWithNoCase(std::string_view s, std::string_view prefix);
bool containsNoCase(std::string_view haystack, std::string_view needle);

// One optional leading "+", then only the digits 0-9, no overflow.
std::optional<std::uint64_t> parseUnsigned64(std::string_view s);
// One optional leading "+" or "-", then only digits, within the signed 32-bit range.
std::optional<std::int32_t> parseSigned32(std::string_view s);

// Byte length of the character that starts s: its UTF-8 sequence, or 1 for a byte that does not
// start one. 0 for an empty text.
std::size_t firstCharacterLength(std::string_view s);

// Header values must stay on one line: a CR LF pair, and any other CR or LF, becomes one blank.
std::string oneLine(std::string_view value);

// Text for an XML attribute value or element text: "&", "<", ">", the double quote and the
// apostrophe become entities, and the characters XML 1.0 cannot carry at all (C0 controls other
// than tab, line feed and carriage return; U+FFFE and U+FFFF) are left out, so the document the
// builders write always parses.
void appendXmlEscaped(std::string& out, std::string_view text);

} // namespace plenx::mail
