// Host services of the WebAssembly build: imports that the binding script supplies.
#ifdef __wasm__

#include "utils/host.h"

#include <cstdint>

extern "C" {
// The text crosses as an address in the module's memory plus a byte count; a string_view need not
// end in a zero byte, so the length alone marks its end.
__attribute__((import_module("plenx"), import_name("console_error"))) void
plenx_host_console_error(const char* text, std::uint32_t length);
__attribute__((import_module("plenx"), import_name("now_millis"))) double plenx_host_now_millis();
__attribute__((import_module("plenx"), import_name("random_fill"))) void
plenx_host_random_fill(std::uint8_t* out, std::uint32_t length);
__attribute__((import_module("plenx"), import_name("local_offset_millis"))) double
plenx_host_local_offset_millis(double instant);
}

namespace plenx::host {

void consoleError(std::string_view line) {
    plenx_host_console_error(line.data(), static_cast<std::uint32_t>(line.size()));
}

double nowMillis() {
    return plenx_host_now_millis();
}

void secureRandom(std::span<std::uint8_t> out) {
    // The import returns no status, so nothing here can tell a failed fill from a complete one.
    plenx_host_random_fill(out.data(), static_cast<std::uint32_t>(out.size()));
}

double localOffsetMillis(double instant) {
    // The offset belongs to the instant passed, not to now: for Berlin, a January instant means
    // 3600000 and a July one 7200000.
    return plenx_host_local_offset_millis(instant);
}

} // namespace plenx::host

#endif
