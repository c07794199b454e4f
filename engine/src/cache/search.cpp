/*
 * Answers a mail search from the records held in memory. The JSON options text becomes a
 * SearchOptions first; search then lower-cases the query once, tests the records of one folder or
 * of all folders, sorts pointers to those that match and cuts out the requested page. The filters
 * must all hold, while of several labels one is enough. The results point into the store's own
 * records, so use them before the store changes: removing a record moves another into its place.
 */
#include "cache/search.h"

#include "utils/unicode_case.h"

#include <algorithm>
#include <cmath>

namespace plenx::cache {

namespace {

bool isAscii(std::string_view s) {
    for (const char c : s) {
        // The cast matters where char is signed: a byte from 0x80 up would be negative there and
        // pass as ASCII.
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Whether the lower-case form of `text` contains `needle` (already lower case). ASCII text is
// folded on the fly, which is what full lower-casing does to it; other text is lower-cased whole.
bool lowerContains(std::string_view text, std::string_view needle) {
    if (!isAscii(text)) {
        return unicode::toLower(text).find(needle) != std::string::npos;
    }
    // Must come before the subtraction below: sizes are unsigned, so 3 - 5 would wrap to a huge
    // number and the loop would read past the text.
    if (needle.size() > text.size()) {
        return false;
    }
    // The last start that leaves room for the whole needle: a text of 10 and a needle of 4 give
    // starts 0 to 6.
    const std::size_t last = text.size() - needle.size();
    for (std::size_t i = 0; i <= last; ++i) {
        // Reads needle[0] unchecked, so the needle must not be empty; matches calls this only with
        // a non-empty one.
        if (lowerAscii(text[i]) != needle[0]) {
            continue;
        }
        std::size_t k = 1;
        while (k < needle.size() && lowerAscii(text[i + k]) == needle[k]) {
            ++k;
        }
        if (k == needle.size()) {
            return true;
        }
    }
    return false;
}

// Dates that are not numbers sort below every number, so the order stays total.
bool dateBefore(double a, double b) {
    // With a plain < a NaN would count as equal to every number, which breaks the ordering
    // std::stable_sort relies on. Here NaN comes before 5, 5 does not come before NaN, and two
    // NaNs are equal.
    if (std::isnan(a)) {
        return !std::isnan(b);
    }
    return !std::isnan(b) && a < b;
}

bool matches(const EmailIndex& e, const SearchOptions& o, std::string_view needle) {
    if (o.read && e.read != *o.read) {
        return false;
    }
    if (o.flagged && e.flagged != *o.flagged) {
        return false;
    }
    if (o.hasAttachment && e.hasAttachment != *o.hasAttachment) {
        return false;
    }
    // Written as a negated >= so that a NaN date, which fails every comparison, is rejected as
    // soon as a bound is set. Both bounds are inclusive.
    if (o.dateFrom && !(e.date >= *o.dateFrom)) {
        return false;
    }
    if (o.dateTo && !(e.date <= *o.dateTo)) {
        return false;
    }
    // One shared label is enough: asking for {a, b} accepts a record with {b, c}. Labels are
    // compared exactly, including case.
    if (!o.labels.empty()) {
        const bool any = std::any_of(o.labels.begin(), o.labels.end(), [&](const std::string& l) {
            return std::find(e.labels.begin(), e.labels.end(), l) != e.labels.end();
        });
        if (!any) {
            return false;
        }
    }
    if (!needle.empty()) {
        // The needle must occur whole within one field; it is not split into words. The subject
        // and sender address are searched as stored, the other fields are folded on each test, and
        // the body is read only when all the others fail.
        return e.subjectLower.find(needle) != std::string::npos ||
               e.fromEmail.find(needle) != std::string::npos || lowerContains(e.from, needle) ||
               lowerContains(e.to, needle) || (e.bodyText && lowerContains(*e.bodyText, needle));
    }
    return true;
}

// Reads one optional member of the expected kind; false when present with another kind.
// Null counts as absent.
template <typename T, typename Get>
bool optionalMember(const json::Value& object, std::string_view key, std::optional<T>& out,
                    Get&& get) {
    const json::Value* v = object.find(key);
    if (v == nullptr || v->isNull()) {
        return true;
    }
    std::optional<T> value = get(*v);
    if (!value) {
        return false;
    }
    out = std::move(value);
    return true;
}

std::optional<std::string> asText(const json::Value& v) {
    if (const std::string* s = v.asString()) {
        return *s;
    }
    return std::nullopt;
}

std::optional<bool> asFlag(const json::Value& v) {
    if (const bool* b = v.asBool()) {
        return *b;
    }
    return std::nullopt;
}

std::optional<double> asNumber(const json::Value& v) {
    return v.asDouble();
}

std::optional<std::uint64_t> asCount(const json::Value& v) {
    return v.asUInt64();
}

// May leave `o` partly filled when it returns false, so the caller has to discard it then.
bool readOptions(const json::Value& v, SearchOptions& o) {
    if (!v.isObject()) {
        return false;
    }
    std::optional<std::string> sortField;
    std::optional<std::uint64_t> offset;
    if (!optionalMember(v, "folder", o.folder, asText) ||
        !optionalMember(v, "query", o.query, asText) ||
        !optionalMember(v, "sortField", sortField, asText) ||
        !optionalMember(v, "sortOrder", o.sortOrder, asText) ||
        !optionalMember(v, "limit", o.limit, asCount) ||
        !optionalMember(v, "offset", offset, asCount)) {
        return false;
    }
    // Read through a local because the field is a plain string with a default: an absent sortField
    // keeps "date".
    if (sortField) {
        o.sortField = std::move(*sortField);
    }
    o.offset = offset.value_or(0);
    const json::Value* filters = v.find("filters");
    if (filters == nullptr || filters->isNull()) {
        return true;
    }
    if (!filters->isObject()) {
        return false;
    }
    if (!optionalMember(*filters, "read", o.read, asFlag) ||
        !optionalMember(*filters, "flagged", o.flagged, asFlag) ||
        !optionalMember(*filters, "hasAttachment", o.hasAttachment, asFlag) ||
        !optionalMember(*filters, "dateFrom", o.dateFrom, asNumber) ||
        !optionalMember(*filters, "dateTo", o.dateTo, asNumber)) {
        return false;
    }
    if (const json::Value* labels = filters->find("labels"); labels && !labels->isNull()) {
        const json::Array* list = labels->asArray();
        if (list == nullptr) {
            return false;
        }
        for (const json::Value& l : *list) {
            const std::string* s = l.asString();
            if (s == nullptr) {
                return false;
            }
            o.labels.push_back(*s);
        }
    }
    return true;
}

} // namespace

SearchOptions readSearchOptions(std::string_view text) {
    const json::Parsed parsed = json::parse(text);
    SearchOptions o;
    if (!parsed.ok() || !readOptions(parsed.value, o)) {
        // Returns fresh options instead of the half-read `o`. One member of the wrong kind
        // therefore drops all the others too: a valid folder next to a text as limit gives a
        // search of all folders without a limit.
        return SearchOptions{};
    }
    return o;
}

SearchHits search(const CacheStore& store, const SearchOptions& o) {
    // An absent query and an empty one both give an empty needle, which matches takes as no text
    // condition.
    const std::string needle = o.query ? unicode::toLower(*o.query) : std::string();
    std::vector<const EmailIndex*> hits;
    const auto scan = [&](const FolderStore& f) {
        for (const auto& entry : f.emails.entries()) {
            if (matches(entry.value, o, needle)) {
                hits.push_back(&entry.value);
            }
        }
    };
    if (o.folder) {
        // A folder the store does not know gives no hits and a total of 0; the search does not
        // widen to all folders.
        if (const FolderStore* f = store.folders.find(*o.folder)) {
            scan(*f);
        }
    } else {
        for (const auto& f : store.folders.entries()) {
            scan(f.value);
        }
    }

    SearchHits r;
    r.total = hits.size();
    const bool descending = !o.sortOrder || *o.sortOrder == "desc";
    const auto before = [&](const EmailIndex* a, const EmailIndex* b) {
        if (o.sortField == "from") {
            return a->fromEmail < b->fromEmail;
        }
        if (o.sortField == "size") {
            return a->size < b->size;
        }
        if (o.sortField == "subject") {
            return a->subjectLower < b->subjectLower;
        }
        return dateBefore(a->date, b->date);
    };
    if (descending) {
        // Descending swaps the arguments instead of negating the result, since a negated < is true
        // for equal keys and no valid ordering. Equal records keep their scan order in both
        // directions.
        std::stable_sort(hits.begin(), hits.end(),
                         [&](const EmailIndex* a, const EmailIndex* b) { return before(b, a); });
    } else {
        std::stable_sort(hits.begin(), hits.end(), before);
    }
    // Clamped in 64 bits before the cast, as size_t may be narrower. With 25 hits, offset 20 and
    // limit 10 give skip 20 and take 5; offset 40 gives skip 25 and an empty page.
    const std::size_t skip =
        static_cast<std::size_t>(std::min<std::uint64_t>(o.offset, hits.size()));
    std::size_t take = hits.size() - skip;
    if (o.limit && *o.limit < take) {
        take = static_cast<std::size_t>(*o.limit);
    }
    r.results.assign(hits.begin() + static_cast<std::ptrdiff_t>(skip),
                     hits.begin() + static_cast<std::ptrdiff_t>(skip + take));
    return r;
}

} // namespace plenx::cache
