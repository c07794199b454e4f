// The typed protocol element (TELVOElement) and its JSON reader and writer.
//
// A protocol reply element reaches the engine as a JSON object: `_tagName` (required string),
// `_text` (absent, null or a string), `_children` (absent, null or an array of elements) and one
// key per XML attribute. Readers that need the element as a whole (findNode, serializeXmlNode and
// the message, calendar and contact parsers) read it into TelvoElement; response processors do not
// and walk the JSON value directly with the functions of json_walk.h.
//
//   auto parsed = parseTelvoElementJson(text);     // reads the text, refusing trailing text
//   if (!parsed.ok()) { ... parsed.error ... }     // e.g. for the `_error` object template
//   const TelvoElement& e = parsed.element;
//   std::string_view uid = e.attributeText("UID"); // "" when absent or not a string
//
// Attributes are held in ascending byte order of their names (a repeated key ends with its last
// value), each with whatever JSON value it holds, so numbers stay numbers.
#pragma once

#include "utils/json.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plenx {

struct TelvoElement {
    std::string tagName;
    std::optional<std::string> text;                   // absent (or null in JSON): no text
    std::optional<std::vector<TelvoElement>> children; // absent (or null): no children list
    std::vector<json::Member> attributes;              // ascending byte order, unique names
    // The text as it stood, escaped, in the JSON it was read from, when it stood there exactly
    // as json::Writer writes it; empty otherwise. Set only by parseTelvoElementListJson when
    // asked to, and valid only as long as that text is.
    std::string_view textJson;

    bool hasText() const { return text.has_value() && !text->empty(); }
    bool hasChildren() const { return children.has_value() && !children->empty(); }
    // The children, or an empty list.
    const std::vector<TelvoElement>& childList() const;

    // The attribute's value; nullptr when there is no such attribute.
    const json::Value* attribute(std::string_view name) const;
    // The attribute's string; "" when absent or not a string.
    std::string_view attributeText(std::string_view name) const;
    // The first child with that tag name; nullptr when none.
    const TelvoElement* firstChild(std::string_view tag) const;
};

struct ElementParsed {
    TelvoElement element;
    std::string error; // empty on success
    bool ok() const { return error.empty(); }
};

// Reads one element from a JSON value. The value is consumed (its strings are moved out), so pass
// a value you no longer need; on failure `error` says why.
ElementParsed readTelvoElement(json::Value&& value);
// Reads JSON text as one element; nothing but white space may follow the value.
ElementParsed parseTelvoElementJson(std::string_view text);

// Reads JSON text that is a list of elements and calls each(element) for every item in order,
// the element for the callee to keep or drop. An item that is valid JSON but no element is passed
// over; false when the text is not a list or not valid JSON (items before the fault have been
// handed out by then). The same items as parsing the list and reading each item with
// readTelvoElement, without building the generic value of the whole list.
bool forEachTelvoElementJson(std::string_view text, const std::function<void(TelvoElement&)>& each);

// Reads JSON text that is a list of elements into `out`; false (with `out` undefined) when the
// text is not a JSON list or an item is no element. The same as parsing the list and reading
// each item with readTelvoElement. With `keepTextJson`, each element's textJson is set.
bool parseTelvoElementListJson(std::string_view text, std::vector<TelvoElement>& out,
                               bool keepTextJson);

// `_tagName`, `_text` (when present), `_children` (when present, [] when empty), then the
// attributes in ascending byte order. Empty optional only if a string is not valid UTF-8.
std::optional<std::string> writeTelvoElementJson(const TelvoElement& element);
bool writeTelvoElementJsonTo(const TelvoElement& element, std::string& out);

} // namespace plenx
