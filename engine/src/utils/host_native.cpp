// Host services of the native build (tests, benchmarks, fuzzing).
#ifndef __wasm__

#include "utils/host.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

double localOffsetMillis(double instant) {
    if (!std::isfinite(instant) || std::fabs(instant) > 8.64e15) {
        return 0;
    }
    const auto seconds = static_cast<std::time_t>(std::floor(instant / 1000));
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return 0;
    }
    return static_cast<double>(local.tm_gmtoff) * 1000;
}

void setClockForTesting(std::optional<double> millis) {
    pinnedClock = millis;
}

void setTimeZoneForTesting(std::optional<std::string> zone) {
    // The zone the process started with, remembered on the first switch.
    static const std::optional<std::string> original = [] {
        const char* tz = std::getenv("TZ");
        return tz ? std::optional<std::string>(tz) : std::nullopt;
    }();
    const std::optional<std::string>& wanted = zone ? zone : original;
    if (wanted) {
        setenv("TZ", wanted->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    // localtime_r does not look at TZ again by itself.
    tzset();
}

} // namespace plenx::host

#endif
