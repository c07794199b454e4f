// One-time codes (TOTP, RFC 6238 over HOTP, RFC 4226) for confirming an authenticator.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plenx {

inline constexpr std::size_t kTotpSecretBytes = 20; // 160 bits, as RFC 4226 recommends
inline constexpr std::uint64_t kTotpStepMillis = 30000;

// The key bytes of a secret: white space trimmed at both ends, upper-cased, every "=" removed,
// then Base32-decoded. nullopt for a character outside the alphabet.
std::optional<std::vector<std::uint8_t>> totpKeyFromSecret(std::string_view secret);
// The six-digit code (leading zeros kept) of a key for one counter value.
std::string hotpCode(std::span<const std::uint8_t> key, std::uint64_t counter);
// The current 30-second step of the host clock (a negative or unreadable time counts as 0).
std::uint64_t currentTotpStep();

} // namespace plenx
