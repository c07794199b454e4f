// Date arithmetic for the mail index, the thread date key and the calendar: proleptic Gregorian
// day numbers (leap years every fourth year except centuries not divisible by 400), wall-clock
// milliseconds, and the reading of a local wall-clock time as an instant.
#pragma once

#include <array>
#include <cstdint>

namespace plenx::civil {

inline constexpr double kMillisPerDay = 86'400'000.0;

inline constexpr bool isLeapYear(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days from 1970-01-01 to day d of month m (1-12) of year y. Years are limited to what a double
// keeps exactly as milliseconds, so absurd inputs order sensibly instead of overflowing.
inline constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    constexpr std::int64_t kYearLimit = 100'000'000;
    y = y < -kYearLimit ? -kYearLimit : (y > kYearLimit ? kYearLimit : y);
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Days of year y before month m (1-12); 0 for any other m, which then counts like January.
inline constexpr std::int64_t daysBeforeMonth(std::int64_t m, std::int64_t y) {
    constexpr std::array<int, 12> kCommon{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    if (m < 1 || m > 12) {
        return 0;
    }
    return kCommon[static_cast<std::size_t>(m - 1)] + (m > 2 && isLeapYear(y) ? 1 : 0);
}

// Milliseconds of a wall-clock time counted from 1970-01-01 00:00 as if it were UTC. Fields out
// of their range (hour 25, second 61) carry on into the next unit.
inline constexpr double wallMillis(double days, std::int64_t hour, std::int64_t minute,
                                   std::int64_t second) {
    return days * kMillisPerDay + static_cast<double>(hour) * 3'600'000.0 +
           static_cast<double>(minute) * 60'000.0 + static_cast<double>(second) * 1'000.0;
}

// The instant (milliseconds since 1970, UTC) at which the local wall clock shows `wallMillis`
// (the same fields counted as if they were UTC). In the hour a clock change skips, the offset in
// force before the change is used; in the hour it repeats, the earlier instant wins. That is how
// the interface's Date reads local fields, so both sides agree.
double localWallClockToInstant(double wallMillis);

} // namespace plenx::civil
