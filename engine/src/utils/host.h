// The three host services the engine uses, and nothing else. In the WebAssembly build they are
// imports supplied by the binding script (module "plenx"); natively they are the process's own
// (standard error, the system clock, getrandom).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace plenx::host {

// One line on the error console.
void consoleError(std::string_view line);
// The current time in milliseconds since 1970-01-01 00:00:00 UTC.
double nowMillis();
// Fills `out` from a cryptographically secure random source.
void secureRandom(std::span<std::uint8_t> out);

#ifndef __wasm__
// Native builds only: pins the clock for tests (nullopt returns to the system clock).
void setClockForTesting(std::optional<double> millis);
#endif

} // namespace plenx::host
