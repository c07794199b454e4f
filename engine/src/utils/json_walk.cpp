/*
 * Looks up keys in a parsed JSON value and turns what it finds into text, numbers, flags or child
 * lists, giving an empty or zero result instead of an error. Text lookups share one helper that
 * treats an absent key and a non-string alike. Number and flag lookups pass the found pointer,
 * null included, to the per-value functions, which send numeric strings to the two decimal
 * parsers. Apart from the empty fallbacks, returned views, references and pointers lead into the
 * caller's value and last only while it stays unchanged.
 */
#include "utils/json_walk.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace plenx {

namespace {

const std::string* stringAt(const json::Value& v, std::string_view key) {
    const json::Value* found = v.find(key);
    return found ? found->asString() : nullptr;
}

} // namespace

std::string_view jsonTagName(const json::Value& v) {
    return jsonStrOrEmpty(v, "_tagName");
}

std::string_view jsonText(const json::Value& v) {
    return jsonStrOrEmpty(v, "_text");
}

const json::Array& jsonChildren(const json::Value& v) {
    // One static empty list serves every miss, so the returned reference stays valid after the
    // call.
    static const json::Array none;
    const json::Value* found = v.find("_children");
    const json::Array* a = found ? found->asArray() : nullptr;
    return a ? *a : none;
}

std::string_view jsonStrOrEmpty(const json::Value& v, std::string_view key) {
    const std::string* s = stringAt(v, key);
    return s ? std::string_view(*s) : std::string_view();
}

std::string_view jsonStr(const json::Value& v, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        const std::string* s = stringAt(v, key);
        // An empty string does not end the search: with "" under the first key and "a.txt" under
        // the second, the result is "a.txt".
        if (s != nullptr && !s->empty()) {
            return *s;
        }
    }
    return {};
}

std::optional<std::string> jsonStrOwned(const json::Value& v, std::string_view key) {
    const std::string* s = stringAt(v, key);
    if (s == nullptr) {
        return std::nullopt;
    }
    return *s;
}

std::optional<std::int64_t> parseDecimalInt(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // Empty text or a lone sign stops here; the loop below would run zero times and report 0.
    if (i == s.size()) {
        return std::nullopt;
    }
    // Accumulate as a negative number so that the minimum int64 fits.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int d = c - '0';
        // The test comes before the multiplication because signed overflow is undefined. Division
        // truncates toward zero, so the bound is the lowest value that still has room for d: after
        // the digits 922337203685477580 an 8 passes and gives the minimum, while a 9 is refused.
        if (value < (kMin + d) / 10) {
            return std::nullopt;
        }
        value = value * 10 - d;
    }
    if (!negative) {
        // The minimum has no positive counterpart in int64: "9223372036854775808" is refused, the
        // same digits after a minus are accepted.
        if (value == kMin) {
            return std::nullopt;
        }
        value = -value;
    }
    return value;
}

// The whole text is matched by hand before strtod runs, since strtod alone would also take leading
// blanks, hexadecimal, "inf" and "nan", and would stop quietly at trailing text.
std::optional<double> parseDecimalFloat(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        ++i;
    }
    // Digits on both sides of the point share one count, so "5." and ".5" pass and "." does not.
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        std::size_t expDigits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0) {
            return std::nullopt;
        }
    }
    if (i != s.size()) {
        return std::nullopt;
    }
    char small[64];
    std::string large;
    const char* text = small;
    // strtod needs a terminating NUL, which a view does not promise. Up to 63 characters fit the
    // stack buffer with it; longer text is copied to a string.
    if (s.size() < sizeof small) {
        std::memcpy(small, s.data(), s.size());
        small[s.size()] = '\0';
    } else {
        large.assign(s);
        text = large.c_str();
    }
    return std::strtod(text, nullptr);
}

std::optional<std::int64_t> jsonIntValue(const json::Value* v) {
    if (v == nullptr) {
        return std::nullopt;
    }
    if (const std::string* s = v->asString()) {
        return parseDecimalInt(*s);
    }
    return v->asInt64();
}

std::optional<double> jsonFloatValue(const json::Value* v) {
    if (v == nullptr) {
        return std::nullopt;
    }
    if (const std::string* s = v->asString()) {
        return parseDecimalFloat(*s);
    }
    return v->asDouble();
}

bool jsonFlagValue(const json::Value* v) {
    if (v == nullptr) {
        return false;
    }
    if (const bool* b = v->asBool()) {
        return *b;
    }
    if (const std::string* s = v->asString()) {
        return *s == "yes" || *s == "YES" || *s == "true";
    }
    return false;
}

std::int64_t jsonInt(const json::Value& v, std::string_view key) {
    return jsonIntValue(v.find(key)).value_or(0);
}

std::int64_t jsonInt(const json::Value& v, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        // A value of 0 counts as found and ends the search, unlike the empty string in jsonStr.
        if (auto n = jsonIntValue(v.find(key))) {
            return *n;
        }
    }
    return 0;
}

double jsonFloat(const json::Value& v, std::string_view key) {
    return jsonFloatValue(v.find(key)).value_or(0.0);
}

bool jsonFlag(const json::Value& v, std::string_view key) {
    return jsonFlagValue(v.find(key));
}

const json::Value* jsonFindByTag(const json::Array& list, std::string_view tag) {
    for (const json::Value& item : list) {
        const std::string* s = stringAt(item, "_tagName");
        if (s != nullptr && *s == tag) {
            return &item;
        }
    }
    return nullptr;
}

} // namespace plenx
