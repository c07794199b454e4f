/*
 * Picks the node a response processor reads from a parsed list, and builds JSON records by plain
 * appending. Lookups hand back pointers or references into the caller's list, so that list must
 * outlive the result. A record starts from reservedObject or a null value and grows through
 * appendMember.
 */
#include "processors/walk.h"

#include <cstdlib>

namespace plenx::processors {

const json::Value& emptyObject() {
    static const json::Value empty = json::Value::object();
    return empty;
}

const json::Value* chooseNode(const json::Array& list, std::initializer_list<NodeChoice> choices) {
    // The order of the choices outranks the order of the elements: with byTag before firstElement,
    // a tagged third element beats the first one. A choice that finds nothing gives way to the
    // next.
    for (const NodeChoice& choice : choices) {
        switch (choice.by) {
        case NodeChoice::By::Tag:
            if (const json::Value* found = jsonFindByTag(list, choice.name)) {
                return found;
            }
            break;
        case NodeChoice::By::Key:
            for (const json::Value& item : list) {
                if (hasKey(item, choice.name)) {
                    return &item;
                }
            }
            break;
        case NodeChoice::By::First:
            if (!list.empty()) {
                return &list.front();
            }
            break;
        }
    }
    return nullptr;
}

const json::Value& chooseNodeOrEmpty(const json::Array& list,
                                     std::initializer_list<NodeChoice> choices) {
    const json::Value* node = chooseNode(list, choices);
    return node != nullptr ? *node : emptyObject();
}

void appendMember(json::Value& object, std::string_view key, json::Value value) {
    // A null value becomes an object on its first append.
    if (object.isNull()) {
        object = json::Value::object();
    }
    json::Object* members = object.asObject();
    if (members == nullptr) {
        std::abort(); // a caller bug, not bad input
    }
    members->push_back(json::Member{std::string(key), std::move(value)});
}

json::Value reservedObject(std::size_t fields) {
    json::Value object = json::Value::object();
    object.asObject()->reserve(fields);
    return object;
}

} // namespace plenx::processors
