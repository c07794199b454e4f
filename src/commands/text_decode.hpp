#pragma once

#include <string>
#include <string_view>

namespace plenx::text {

// An encoding of the WHATWG Encoding Standard, by its canonical name ("UTF-8", "windows-1252").
struct Encoding;

// The encoding a label names (labels are matched without surrounding blanks and letter case),
// or nullptr when the label is unknown.
const Encoding* encoding_for_label(std::string_view label);
std::string_view encoding_name(const Encoding& encoding);

// The value of the charset parameter of a Content-Type header, unquoted; "" when there is none.
std::string charset_parameter(std::string_view content_type);

// Decodes bytes to UTF-8; malformed sequences become U+FFFD.
std::string decode(std::string_view bytes, const Encoding& encoding);

// Decodes an HTTP body the way browsers do: a byte-order mark decides and is removed, else the
// charset of the Content-Type, else UTF-8 (also for an unknown label).
std::string decode_body(std::string_view bytes, std::string_view content_type);

// True when `bytes` are well-formed UTF-8 (no surrogates, nothing above U+10FFFF, no overlong
// forms).
bool is_valid_utf8(std::string_view bytes);

} // namespace plenx::text
