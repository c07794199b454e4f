// The host services the engine uses, and nothing else. In the WebAssembly build they are imports
// supplied by the binding script (module "plenx"); natively they are the process's own (standard
// error, the system clock and time zone, getrandom).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plenx::host {

// One line on the error console.
void consoleError(std::string_view line);
// The current time in milliseconds since 1970-01-01 00:00:00 UTC.
double nowMillis();
// Fills `out` from a cryptographically secure random source.
void secureRandom(std::span<std::uint8_t> out);
// How far the local wall clock is ahead of UTC at an instant (milliseconds since 1970), in
// milliseconds; 0 where the host cannot tell. Protocol dates are local wall-clock times, so
// turning one into an instant needs the host's time zone.
double localOffsetMillis(double instant);

#ifndef __wasm__
// Native builds only: pins the clock for tests (nullopt returns to the system clock).
void setClockForTesting(std::optional<double> millis);
// Native builds only: switches the process's time zone (an IANA name such as "Europe/Berlin");
// nullopt returns to the zone the process started with.
void setTimeZoneForTesting(std::optional<std::string> zone);
#endif

} // namespace plenx::host
