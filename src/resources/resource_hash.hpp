#pragma once

#include <cstdint>
#include <string_view>

namespace plenx::resources {

// FNV-1a, 64 bits. The table generator and the lookup must agree on it, so it lives here alone.
constexpr std::uint64_t path_hash(std::string_view path) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : path) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

} // namespace plenx::resources
