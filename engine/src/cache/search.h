// The local search over the mail index cache.
//
// SearchOptions (all optional): folder (absent: all folders), query, filters {read, flagged,
// hasAttachment, labels, dateFrom, dateTo}, sortField ("date", "from", "size", "subject"; others
// sort by date), sortOrder (descending when absent or exactly "desc"), limit, offset.
// Options that are not valid count as options with every field absent.
#pragma once

#include "cache/store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plenx::cache {

struct SearchOptions {
    std::optional<std::string> folder;
    std::optional<std::string> query;
    std::optional<bool> read;
    std::optional<bool> flagged;
    std::optional<bool> hasAttachment;
    std::vector<std::string> labels;
    std::optional<double> dateFrom;
    std::optional<double> dateTo;
    std::string sortField = "date";
    std::optional<std::string> sortOrder;
    std::optional<std::uint64_t> limit;
    std::uint64_t offset = 0;
};

SearchOptions readSearchOptions(std::string_view text);

struct SearchHits {
    std::vector<const EmailIndex*> results; // after offset and limit
    std::size_t total = 0;                  // matches before offset and limit
};

SearchHits search(const CacheStore& store, const SearchOptions& options);

} // namespace plenx::cache
