// Protocol dates: "20260118T201547" (local time, no zone) and its conversions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plenx {

// The ISO local form "2026-01-18T20:15:47" of a protocol date, by byte position; the text
// unchanged when it is 14 bytes or shorter, has no "T", holds a "-" or is not plain ASCII in its
// first 15 bytes; "" for "".
std::string isoFromTelvoDate(std::string_view date);

struct DateParts {
    std::int64_t year = 2000;
    std::uint32_t month = 1;
    std::uint32_t day = 1;
    std::uint32_t hour = 0;
    std::uint32_t min = 0;
    std::uint32_t sec = 0;
};

// Reads date parts from the digits and "T" of the text, falling back field by field; never fails.
DateParts readTelvoDateParts(std::string_view date);
// {"year":…,"month":…,"day":…,"hour":…,"min":…,"sec":…} in exactly that order.
std::string writeDateParts(const DateParts& parts);
// Year padded to four characters (after a minus sign when negative), the others to two.
std::string formatTelvoDate(std::int32_t year, std::uint32_t month, std::uint32_t day,
                            std::uint32_t hour, std::uint32_t minute, std::uint32_t second);

} // namespace plenx
