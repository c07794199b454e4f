// Small reading helpers shared by the response processors, built on the JSON walking functions.
#pragma once

#include "utils/json.h"
#include "utils/json_walk.h"

#include <initializer_list>
#include <string_view>

namespace plenx::processors {

// One way of choosing the node a single-record processor reads: the first top-level element with
// a tag, the first having a key (of any kind), or the first element whatever it is.
struct NodeChoice {
    enum class By { Tag, Key, First };
    By by;
    std::string_view name;
};
constexpr NodeChoice byTag(std::string_view tag) {
    return {NodeChoice::By::Tag, tag};
}
constexpr NodeChoice byKey(std::string_view key) {
    return {NodeChoice::By::Key, key};
}
constexpr NodeChoice firstElement() {
    return {NodeChoice::By::First, {}};
}

// The node of the first choice that finds one, tried in order; nullptr when none does.
const json::Value* chooseNode(const json::Array& list, std::initializer_list<NodeChoice> choices);
// As chooseNode, with an empty object when no choice finds a node.
const json::Value& chooseNodeOrEmpty(const json::Array& list,
                                     std::initializer_list<NodeChoice> choices);

// An empty JSON object, for a missing node.
const json::Value& emptyObject();

// Whether the value is an object carrying the key, whatever its value.
inline bool hasKey(const json::Value& v, std::string_view key) {
    return v.find(key) != nullptr;
}

// The first child (of `_children`) with the tag, or nullptr.
inline const json::Value* firstChild(const json::Value& v, std::string_view tag) {
    return jsonFindByTag(jsonChildren(v), tag);
}

// Appends a member without looking for an earlier one of the same key: the processor wrapper
// writes every object as a generic map, in which a later member of a key replaces an earlier
// one. This keeps "a later element replaces the earlier" linear on long replies.
void appendMember(json::Value& object, std::string_view key, json::Value value);

// An empty object with room for `fields` members, for records built with appendMember in
// ascending key order (the fast path of long listings: no lookups, no regrowth, no sorting).
json::Value reservedObject(std::size_t fields);

} // namespace plenx::processors
