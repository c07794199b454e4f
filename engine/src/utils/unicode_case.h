// Unicode lower-casing, the same in the native and the WebAssembly builds.
//
// toLower is the full default lower-casing of the Unicode Standard (the version of the
// unicode-data package the build ran with; the tables are generated at build time by
// engine/tools/gen_unicode_case.py):
//   - every code point takes its full lower-case mapping: SpecialCasing's unconditional mappings
//     where they exist (U+0130 becomes "i" followed by U+0307), else UnicodeData's simple one;
//   - capital sigma becomes final sigma (U+03C2) when it ends a word, by the Final_Sigma context
//     (a cased letter before it, none after it, case-ignorable characters skipped), else U+03C3;
//   - no language-specific rules (Turkish dotless i, Lithuanian dots): text carries no language.
// This is what String.prototype.toLowerCase does in the interface, so names compared here compare
// the same way there. Bytes that are not well-formed UTF-8 are copied unchanged.
//
// Use it wherever text is compared or sorted "in lower case"; do not lower-case with tolower or
// ASCII tricks. Example:
//   #include "utils/unicode_case.h"
//   bool before = plenx::unicode::toLower(a) < plenx::unicode::toLower(b);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plenx::unicode {

// The full default lower-case form of UTF-8 text.
std::string toLower(std::string_view text);
// Appends the full default lower-case form of UTF-8 text to `out`.
void appendLower(std::string_view text, std::string& out);

// Three-way byte comparison of the lower-case forms of a and b (negative, zero or positive), a
// shorter prefix first, without building both forms whole.
int compareLower(std::string_view a, std::string_view b);

// The context-free lower-case mapping of one code point as UTF-8 (final sigma is a context rule
// and is left to toLower; U+03A3 alone gives U+03C3).
std::string lowerCodePoint(std::uint32_t cp);

// Case properties of one code point (DerivedCoreProperties).
bool isCased(std::uint32_t cp);
bool isCaseIgnorable(std::uint32_t cp);

} // namespace plenx::unicode
