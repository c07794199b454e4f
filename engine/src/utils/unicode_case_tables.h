// The generated tables behind utils/unicode_case.h; include unicode_case.h, not this.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plenx::unicode::tables {

// Code points first, first+stride, ... last map to themselves plus delta.
struct LowerRun {
    std::uint32_t first;
    std::uint32_t last;
    std::int32_t delta;
    std::uint32_t stride;
};

// A lower-case mapping to more than one code point.
struct LowerFull {
    std::uint32_t cp;
    std::uint32_t length;
    std::uint32_t to[3];
};

struct Range {
    std::uint32_t first;
    std::uint32_t last;
};

// All sorted by code point, without overlaps.
extern const LowerRun kLowerRuns[];
extern const std::size_t kLowerRunCount;
extern const LowerFull kLowerFull[];
extern const std::size_t kLowerFullCount;
extern const Range kCased[];
extern const std::size_t kCasedCount;
extern const Range kCaseIgnorable[];
extern const std::size_t kCaseIgnorableCount;

} // namespace plenx::unicode::tables
