// Calendar arithmetic shared by the thread date key and the mail index: proleptic Gregorian day
// numbers (leap years every fourth year except centuries not divisible by 400) and the reading
// of a local wall-clock time as an instant.
#pragma once

#include <cstdint>

namespace plenx::calendar {

inline constexpr double kMillisPerDay = 86'400'000.0;

inline constexpr bool isLeapYear(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days from 1970-01-01 to the first of month m (1-12) of year y. Years are limited to what a
// double keeps exactly as milliseconds, so absurd inputs order sensibly instead of overflowing.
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

// The instant (milliseconds since 1970, UTC) at which the local wall clock shows `wallMillis`
// (the same fields counted as if they were UTC). In the hour a clock change skips, the offset in
// force before the change is used; in the hour it repeats, the earlier instant wins. That is how
// the interface's Date reads local fields, so both sides agree.
double localWallClockToInstant(double wallMillis);

} // namespace plenx::calendar
