// Base32 (RFC 4648, alphabet A-Z 2-7), without padding, as one-time-code secrets use it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plenx {

std::string base32Encode(std::span<const std::uint8_t> bytes);
// Five bits per character, most significant first; every full eight bits give a byte and bits
// left over at the end are dropped. nullopt when a character is outside the alphabet (upper case
// only: callers normalise first).
std::optional<std::vector<std::uint8_t>> base32Decode(std::string_view text);

} // namespace plenx
