// Long replies of flat elements (a folder listing of ten thousand files) read for the few keys a
// processor needs, without building the generic value of the whole list.
//
//   constexpr std::array<std::string_view, 2> keys{"fileName", "size"};
//   bool ok = processors::readListFields(elements, keys, [&](std::span<json::Value* const> v) {
//       std::string_view name = processors::fieldText(v[0]); // v[i]: keys[i]'s value or nullptr
//   });
//
// Every item is read as the walk functions of utils/json_walk.h see it in the parsed list: of a
// repeated key the last value counts, an item that is not an object has none of the keys. The
// values handed to the callee are its to move from. False, with the callee perhaps called for the
// items before the fault, when the text is not a JSON list (what processors::readList reads as
// the empty list); the caller then answers as for the empty list.
#pragma once

#include "utils/json.h"

#include <span>
#include <string_view>
#include <type_traits>

namespace plenx::processors {

// Calls each(context, values) per item; the form readListFields calls.
using FieldsCallback = void (*)(void* context, std::span<json::Value* const> values);
bool readListFieldsWith(std::string_view argument, std::span<const std::string_view> keys,
                        FieldsCallback each, void* context);

template <class F>
bool readListFields(std::string_view argument, std::span<const std::string_view> keys, F&& each) {
    using Callee = std::remove_reference_t<F>;
    return readListFieldsWith(
        argument, keys,
        [](void* callee, std::span<json::Value* const> values) {
            (*static_cast<Callee*>(callee))(values);
        },
        const_cast<void*>(static_cast<const void*>(&each)));
}

// The string of a field, "" when it is missing or of another kind (as jsonStrOrEmpty).
std::string_view fieldText(const json::Value* v);

} // namespace plenx::processors
