#pragma once

#include <string>
#include <string_view>

namespace plenx::base64 {

// Standard alphabet with padding.
std::string encode(std::string_view bytes);

// Strict: standard alphabet, padding required, no white space, no stray bits after the last
// symbol. Throws plenx::Error with texts such as "Invalid padding".
std::string decode(std::string_view text);

} // namespace plenx::base64
