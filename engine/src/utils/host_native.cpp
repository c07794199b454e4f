// Host services of the native build (tests, benchmarks, fuzzing).
#ifndef __wasm__

#include "utils/host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>

namespace plenx::host {

namespace {
std::optional<double> pinnedClock;
}

void consoleError(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
}

double nowMillis() {
    if (pinnedClock) {
        return *pinnedClock;
    }
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void secureRandom(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
        if (n <= 0) {
            // Without a random source no secret may be made; this is not recoverable.
            std::abort();
        }
        filled += static_cast<std::size_t>(n);
    }
}

void setClockForTesting(std::optional<double> millis) {
    pinnedClock = millis;
}

} // namespace plenx::host

#endif
