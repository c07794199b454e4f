// Untyped reading of protocol elements: the walking functions response processors use on the
// parsed JSON value (they never read elements into TelvoElement).
//
// A value that is not a JSON object has no keys here, and a key whose value is not of the expected
// kind counts as missing; for repeated keys the last one counts. Each function's truth table:
//
//   jsonTagName(v)          string under `_tagName`, else ""
//   jsonText(v)             string under `_text`, else ""
//   jsonChildren(v)         array under `_children`, else an empty list
//   jsonStrOrEmpty(v, k)    string under k, else "" (an empty string stays empty)
//   jsonStr(v, {k1, k2})    the first key whose value is a non-empty string, else ""
//   jsonStrOwned(v, k)      copy of the string under k, or nullopt (written as null); "" counts
//                           as present
//   jsonInt(v, k)           a JSON integer that fits int64, or a string that is a plain decimal
//                           integer ("+"/"-" optional, digits only, no blanks, no point, no
//                           overflow); anything else, a number with a fraction included, gives 0
//   jsonInt(v, {k1, k2})    the first key that gives a value by the rule above, else 0
//   jsonFloat(v, k)         any JSON number, or a string that reads as a decimal floating-point
//                           number; else 0
//   jsonFlag(v, k)          true for JSON true and the strings "yes", "YES" and "true" only
//   jsonFindByTag(list, t)  the first item of the list (top level only) whose `_tagName` is t
//
// Example, inside a processor (see processors/processor.h):
//   for (const json::Value& item : list) {
//       if (jsonTagName(item) != "directory") continue;
//       std::string_view name = jsonStr(item, {"name", "fileName"});
//       std::int64_t size = jsonInt(item, "size");
//   }
#pragma once

#include "utils/json.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace plenx {

std::string_view jsonTagName(const json::Value& v);
std::string_view jsonText(const json::Value& v);
const json::Array& jsonChildren(const json::Value& v);
std::string_view jsonStrOrEmpty(const json::Value& v, std::string_view key);
std::string_view jsonStr(const json::Value& v, std::initializer_list<std::string_view> keys);
std::optional<std::string> jsonStrOwned(const json::Value& v, std::string_view key);
std::int64_t jsonInt(const json::Value& v, std::string_view key);
std::int64_t jsonInt(const json::Value& v, std::initializer_list<std::string_view> keys);
double jsonFloat(const json::Value& v, std::string_view key);
bool jsonFlag(const json::Value& v, std::string_view key);
const json::Value* jsonFindByTag(const json::Array& list, std::string_view tag);

// The rules above applied to one value rather than a key (nullptr counts as missing).
std::optional<std::int64_t> jsonIntValue(const json::Value* v);
std::optional<double> jsonFloatValue(const json::Value* v);
bool jsonFlagValue(const json::Value* v);

// Text rules shared with other readers: a plain decimal integer ("+"/"-" optional, digits only,
// fits int64) and a decimal floating-point number (sign, digits with an optional point, optional
// exponent; no blanks, no "inf" or "nan").
std::optional<std::int64_t> parseDecimalInt(std::string_view s);
std::optional<double> parseDecimalFloat(std::string_view s);

} // namespace plenx
