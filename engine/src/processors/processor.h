// The processor wrapper: every response processor (an export named process...) runs inside it.
//
//   1. The argument text is read as a JSON array of elements. Any text that is not a JSON array
//      (unparsable text, an object, trailing characters after the array) counts as an empty
//      array; no error is reported.
//   2. The processor runs on the array and builds its result as a json::Value.
//   3. The value is written as compact JSON with the keys of every object in ascending byte
//      order (so build objects in any order with Value::set). If writing fails, the processor's
//      empty form is returned instead ("[]", "{}", "null" or its own text).
//
// A processor is one export line in engine/exports.table and one function, for example:
//
//   // exports.table:   processMailboxNames(elements: text) -> text
//   namespace plenx::exports {
//   std::string processMailboxNames(std::string_view elements) {
//       return processors::wrapList(elements, "[]", [](const json::Array& list) {
//           json::Value names = json::Value::array();
//           for (const json::Value& item : list) {
//               std::string_view name = jsonStr(item, {"mailbox", "_text"});
//               if (!name.empty()) names.push(name);
//           }
//           return names;
//       });
//   }
//   }
//
// Further arguments (such as the key of processDatasetGet) are captured by the lambda.
// wrapValue is the form for the two processors that take one JSON value (unparsable text counts
// as null); wrapListText the form for the plain-text processors, whose result is returned as is;
// wrapListWritten the form for a long result written straight.
#pragma once

#include "utils/json.h"
#include "utils/json_walk.h"

#include <string>
#include <string_view>
#include <utility>

namespace plenx::processors {

// The argument read as a list: its items, or an empty list for anything that is not an array.
json::Array readList(std::string_view argument);
// The argument read as one value: null for unparsable text.
json::Value readValue(std::string_view argument);
// Writes a processor's result (keys sorted); `emptyForm` when writing fails.
std::string writeResult(const json::Value& result, std::string_view emptyForm);

template <class Fn>
std::string wrapList(std::string_view argument, std::string_view emptyForm, Fn&& fn) {
    const json::Array list = readList(argument);
    const json::Value result = std::forward<Fn>(fn)(list);
    return writeResult(result, emptyForm);
}

template <class Fn>
std::string wrapValue(std::string_view argument, std::string_view emptyForm, Fn&& fn) {
    const json::Value value = readValue(argument);
    const json::Value result = std::forward<Fn>(fn)(value);
    return writeResult(result, emptyForm);
}

// The form for a processor whose result is large and plain enough to write straight, without
// building the value first: fn(list, writer) writes it, every object's keys in ascending byte
// order and none twice (the form writeResult would give).
template <class Fn>
std::string wrapListWritten(std::string_view argument, std::string_view emptyForm, Fn&& fn) {
    const json::Array list = readList(argument);
    std::string out;
    json::Writer writer(out);
    std::forward<Fn>(fn)(list, writer);
    if (!writer.ok()) {
        return std::string(emptyForm);
    }
    return out;
}

template <class Fn> std::string wrapListText(std::string_view argument, Fn&& fn) {
    const json::Array list = readList(argument);
    return std::string(std::forward<Fn>(fn)(list));
}

} // namespace plenx::processors
