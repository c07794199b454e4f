/*
 * Reads JSON elements into a tree of tag, text, children and attributes, and writes such trees
 * back as JSON. One reader consumes an already parsed value; the other parses text directly,
 * sharing scratch stacks between nesting levels to build exactly sized lists. Both end each
 * element by sorting its attributes, which the binary search in attribute lookup depends on. The
 * text parser serves three entry points: a single element, a list that skips items that are not
 * elements, and a list that fails on the first of them.
 */
#include "utils/telvo_element.h"

#include "utils/json_internal.h"

#include <algorithm>
#include <cstring>

namespace plenx {

const std::vector<TelvoElement>& TelvoElement::childList() const {
    static const std::vector<TelvoElement> none;
    return children ? *children : none;
}

// Binary search, so attributes must be in ascending byte order with no repeats. Both readers
// establish this; code that adds or renames attributes has to keep it, or lookups miss entries
// that are there.
const json::Value* TelvoElement::attribute(std::string_view name) const {
    auto it = std::lower_bound(attributes.begin(), attributes.end(), name,
                               [](const json::Member& m, std::string_view n) { return m.key < n; });
    if (it != attributes.end() && it->key == name) {
        return &it->value;
    }
    return nullptr;
}

// An attribute that is absent, not a string or an empty string gives the same empty view; use
// attribute() to tell them apart. The view points into this element.
std::string_view TelvoElement::attributeText(std::string_view name) const {
    const json::Value* v = attribute(name);
    if (v == nullptr) {
        return {};
    }
    const std::string* s = v->asString();
    return s ? std::string_view(*s) : std::string_view();
}

const TelvoElement* TelvoElement::firstChild(std::string_view tag) const {
    for (const TelvoElement& c : childList()) {
        if (c.tagName == tag) {
            return &c;
        }
    }
    return nullptr;
}

namespace {

// Ascending byte order of names; of a repeated name the last value stays.
void sortAttributes(std::vector<json::Member>& attrs) {
    // The comparison is strict, so a repeated name also counts as unsorted and reaches the removal
    // below. Input already in order costs just this one pass.
    bool sorted = true;
    for (std::size_t i = 1; i < attrs.size() && sorted; ++i) {
        sorted = attrs[i - 1].key < attrs[i].key;
    }
    if (sorted) {
        return;
    }
    // Stability keeps equal names in input order, which is what makes the last of them the latest
    // value: b=1, a=2, b=3 sorts to a=2, b=1, b=3 and is then reduced to a=2, b=3.
    std::stable_sort(attrs.begin(), attrs.end(),
                     [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
    std::size_t out = 0;
    for (std::size_t i = 0; i < attrs.size(); ++i) {
        if (i + 1 < attrs.size() && attrs[i].key == attrs[i + 1].key) {
            continue;
        }
        // Until the first dropped entry both indexes are equal, and an element must not be moved
        // onto itself.
        if (out != i) {
            attrs[out] = std::move(attrs[i]);
        }
        ++out;
    }
    attrs.resize(out);
}

// Moves strings and attribute values out of the parsed value, so the caller must not use it
// afterwards, even on failure. On false, e may be partly filled.
bool readInto(json::Value&& value, TelvoElement& e, std::string& error) {
    json::Object* members = value.asObject();
    if (members == nullptr) {
        error = "invalid type: an element must be a JSON object";
        return false;
    }
    bool haveTag = false;
    bool haveText = false;
    bool haveChildren = false;
    e.attributes.reserve(members->size());
    for (json::Member& m : *members) {
        const std::string& k = m.key;
        // The cheap tests on length and first byte spare ordinary keys three string comparisons.
        // Other names with a leading underscore are kept as attributes.
        if (k.size() > 1 && k[0] == '_' && (k == "_tagName" || k == "_text" || k == "_children")) {
            if (k == "_tagName") {
                if (haveTag) {
                    error = "duplicate field `_tagName`";
                    return false;
                }
                haveTag = true;
                std::string* s = m.value.asString();
                if (s == nullptr) {
                    error = "invalid type: `_tagName` must be a string";
                    return false;
                }
                e.tagName = std::move(*s);
            } else if (k == "_text") {
                if (haveText) {
                    error = "duplicate field `_text`";
                    return false;
                }
                haveText = true;
                if (std::string* s = m.value.asString()) {
                    e.text = std::move(*s);
                } else if (!m.value.isNull()) {
                    error = "invalid type: `_text` must be a string or null";
                    return false;
                }
            } else {
                if (haveChildren) {
                    error = "duplicate field `_children`";
                    return false;
                }
                haveChildren = true;
                if (json::Array* items = m.value.asArray()) {
                    // Creating the list before looking at the items keeps an empty array distinct
                    // from null or a missing key, and the writer preserves that difference.
                    e.children.emplace();
                    e.children->resize(items->size());
                    for (std::size_t i = 0; i < items->size(); ++i) {
                        if (!readInto(std::move((*items)[i]), (*e.children)[i], error)) {
                            return false;
                        }
                    }
                } else if (!m.value.isNull()) {
                    error = "invalid type: `_children` must be an array or null";
                    return false;
                }
            }
            continue;
        }
        e.attributes.push_back(std::move(m));
    }
    // Checked after the loop because the tag may stand anywhere among the members.
    if (!haveTag) {
        error = "missing field `_tagName`";
        return false;
    }
    sortAttributes(e.attributes);
    return true;
}

} // namespace

ElementParsed readTelvoElement(json::Value&& value) {
    ElementParsed r;
    if (!readInto(std::move(value), r.element, r.error)) {
        // An error deep in the tree leaves the parts read before it, so the caller gets an empty
        // element together with the message.
        r.element = TelvoElement{};
    }
    return r;
}

namespace {

// Reads an element straight from the text, without building the generic value first: the
// reserved keys go into their fields, every other key into the attributes. Nesting is counted as
// the generic reader counts it (an element object and a children array are one level each).
class ElementParser : public json::detail::Parser {
public:
    using Parser::Parser;

    // The element is handed over only if error_ is still empty at the end; text after a complete
    // element therefore discards that element too.
    ElementParsed read() {
        ElementParsed r;
        skipSpace();
        if (p_ == end_) {
            fail("EOF while parsing a value", p_);
        } else if (parseElement(kRoot)) {
            skipSpace();
            if (p_ != end_) {
                fail("trailing characters", p_);
            }
        }
        if (error_.empty()) {
            r.element = std::move(root_);
        } else {
            r.error = std::move(error_);
        }
        return r;
    }

    // Items reach the callback as they are read, so a false result can follow calls already made
    // for earlier items. False means the text as a whole is not one valid JSON array.
    bool readList(const std::function<void(TelvoElement&)>& each) {
        locateFaults_ = false;
        skipSpace();
        if (p_ == end_ || *p_ != '[') {
            return false;
        }
        const bool ok = eachItem([&] {
            const char* start = p_;
            const int depth = depth_;
            // A fresh root for each item keeps fields of the previous one from leaking in and lets
            // the callback move the element away.
            root_ = TelvoElement{};
            if (parseElement(kRoot)) {
                each(root_);
                return true;
            }
            // No element: read the item again as any value, which only valid JSON is.
            p_ = start;
            depth_ = depth;
            // The failed attempt may have left an error and half-read entries on both stacks.
            // Clearing them gives the next item a clean start; a valid item such as 5 is then
            // passed over without a callback.
            error_.clear();
            children_.clear();
            attributes_.clear();
            json::Value ignored;
            return parseValue(ignored);
        });
        skipSpace();
        return ok && p_ == end_;
    }

    // Elements are appended to whatever out already holds, and those read before a failing item
    // remain there when the result is false.
    bool readStrictList(std::vector<TelvoElement>& out, bool keepTextJson) {
        locateFaults_ = false;
        keepTextJson_ = keepTextJson;
        skipSpace();
        if (p_ == end_ || *p_ != '[') {
            return false;
        }
        const bool ok = eachItem([&] {
            // The root was moved from for the previous item, so it is reset before being filled
            // again.
            root_ = TelvoElement{};
            if (!parseElement(kRoot)) {
                return false;
            }
            out.push_back(std::move(root_));
            return true;
        });
        skipSpace();
        return ok && error_.empty() && p_ == end_;
    }

private:
    // Compares with a literal of known length, which the compiler turns into a few loads.
    static bool is(std::string_view key, std::string_view word) {
        return key.size() == word.size() && std::memcmp(key.data(), word.data(), word.size()) == 0;
    }

    bool parseNull() {
        json::Value ignored;
        return literal("null", ignored, json::Value());
    }

    // Elements are addressed by their slot: the root, or an index into the children stack, which
    // may move while the element's own children are read.
    static constexpr std::size_t kRoot = static_cast<std::size_t>(-1);
    // Look the element up again after anything that may grow children_; a reference kept across
    // that would dangle.
    TelvoElement& element(std::size_t slot) { return slot == kRoot ? root_ : children_[slot]; }

    bool parseElement(std::size_t slot) {
        if (*p_ != '{') {
            fail("invalid type: an element must be a JSON object", p_);
            return false;
        }
        // The attribute stack is shared by all levels, and this element owns the entries from base
        // up. If a parent has read one attribute before its children, a child with two starts at
        // base 1, takes entries 1 and 2, and cuts the stack back to 1.
        const std::size_t base = attributes_.size();
        bool haveTag = false;
        bool haveText = false;
        bool haveChildren = false;
        // key_ is passed to eachMember at every depth, so the key is compared or copied before a
        // nested value is read and not looked at afterwards.
        const bool read = eachMember(key_, [&](std::string_view key) {
            // The shortest reserved name, `_text`, has five bytes, so a shorter key goes straight
            // to the attributes.
            const bool reserved = key.size() >= 5 && key[0] == '_';
            if (reserved && is(key, "_tagName")) {
                if (haveTag) {
                    fail("duplicate field `_tagName`", p_);
                    return false;
                }
                haveTag = true;
                if (*p_ != '"') {
                    fail("invalid type: `_tagName` must be a string", p_);
                    return false;
                }
                ++p_;
                if (!parseString(element(slot).tagName)) {
                    return false;
                }
            } else if (reserved && is(key, "_text")) {
                if (haveText) {
                    fail("duplicate field `_text`", p_);
                    return false;
                }
                haveText = true;
                if (*p_ == '"') {
                    ++p_;
                    const char* start = p_;
                    // Set before the string is parsed and tested after it; the raw span is kept
                    // only if the flag is still true by then.
                    writerForm_ = true;
                    std::string& text = element(slot).text.emplace();
                    if (!parseString(text)) {
                        return false;
                    }
                    if (keepTextJson_ && writerForm_) {
                        // start is just behind the opening quote and p_ just behind the closing
                        // one, hence the minus one: for "hi" the span is the two bytes between the
                        // quotes. It points into the input text, which must outlive the element.
                        element(slot).textJson =
                            std::string_view(start, static_cast<std::size_t>(p_ - 1 - start));
                    }
                } else if (*p_ == 'n') {
                    if (!parseNull()) {
                        return false;
                    }
                } else {
                    fail("invalid type: `_text` must be a string or null", p_);
                    return false;
                }
            } else if (reserved && is(key, "_children")) {
                if (haveChildren) {
                    fail("duplicate field `_children`", p_);
                    return false;
                }
                haveChildren = true;
                if (*p_ == '[') {
                    if (!parseChildren(slot)) {
                        return false;
                    }
                } else if (*p_ == 'n') {
                    if (!parseNull()) {
                        return false;
                    }
                } else {
                    fail("invalid type: `_children` must be an array or null", p_);
                    return false;
                }
            } else {
                // Attribute values are generic values: reading them never touches the
                // element scratch stacks, so the slot stays in place.
                json::Member& m = attributes_.emplace_back(json::Member{std::string(key), {}});
                if (!parseValue(m.value)) {
                    return false;
                }
            }
            return true;
        });
        if (!read) {
            return false;
        }
        if (!haveTag) {
            fail("missing field `_tagName`", p_);
            return false;
        }
        // Attributes move only when the object has closed and their number is known, so the list
        // is reserved once at its exact size before duplicates are dropped.
        const std::size_t count = attributes_.size() - base;
        if (count > 0) {
            TelvoElement& e = element(slot);
            e.attributes.reserve(count);
            for (std::size_t i = base; i < attributes_.size(); ++i) {
                e.attributes.push_back(std::move(attributes_[i]));
            }
            attributes_.resize(base);
            sortAttributes(e.attributes);
        }
        return true;
    }

    bool parseChildren(std::size_t slot) {
        element(slot).children.emplace();
        // For a root with children A and B, where A has A1 and A2, A takes index 0 and its
        // children 1 and 2. Closing A's list cuts the stack back to one entry, B takes index 1,
        // and the root then collects 0 and 1.
        const std::size_t base = children_.size();
        // Children collect on a scratch stack shared by all levels and move into an exactly
        // sized list when it closes. A child's own children are pushed above its slot and taken
        // off before it is done, so its index stays valid.
        const bool ok = eachItem([&] {
            children_.emplace_back();
            return parseElement(children_.size() - 1);
        });
        if (!ok) {
            return false;
        }
        if (children_.size() > base) {
            std::vector<TelvoElement> items;
            items.reserve(children_.size() - base);
            for (std::size_t i = base; i < children_.size(); ++i) {
                items.push_back(std::move(children_[i]));
            }
            // The parent's slot is either the root or an index below base, so it survives this cut
            // and can be looked up again for the assignment.
            children_.resize(base);
            *element(slot).children = std::move(items);
        }
        return true;
    }

    std::string key_;
    bool keepTextJson_ = false;
    TelvoElement root_;
    std::vector<TelvoElement> children_;
    std::vector<json::Member> attributes_;
};

} // namespace

ElementParsed parseTelvoElementJson(std::string_view text) {
    return ElementParser(text).read();
}

bool parseTelvoElementListJson(std::string_view text, std::vector<TelvoElement>& out,
                               bool keepTextJson) {
    return ElementParser(text).readStrictList(out, keepTextJson);
}

bool forEachTelvoElementJson(std::string_view text,
                             const std::function<void(TelvoElement&)>& each) {
    return ElementParser(text).readList(each);
}

namespace {

// Key order is fixed: tag, text, children, then attributes in their stored order. Reading and
// writing back can therefore reorder the members of an object.
bool writeElement(const TelvoElement& e, json::detail::OutBuffer& out) {
    bool ok = true;
    out.put("{\"_tagName\":");
    // The call stands left of && so that it still runs after an earlier failure; swapping the
    // operands would leave gaps in the output, such as a key without its value.
    ok = json::detail::quoteInto(out, e.tagName) && ok;
    if (e.text) {
        out.put(",\"_text\":");
        ok = json::detail::quoteInto(out, *e.text) && ok;
    }
    if (e.children) {
        out.put(",\"_children\":[");
        bool first = true;
        for (const TelvoElement& c : *e.children) {
            if (!first) {
                out.put(',');
            }
            first = false;
            ok = writeElement(c, out) && ok;
        }
        out.put(']');
    }
    for (const json::Member& m : e.attributes) {
        out.put(',');
        ok = json::detail::quoteInto(out, m.key) && ok;
        out.put(':');
        ok = json::detail::writeValue(m.value, out) && ok;
    }
    out.put('}');
    return ok;
}

} // namespace

bool writeTelvoElementJsonTo(const TelvoElement& e, std::string& out) {
    json::detail::OutBuffer buffer(out);
    return writeElement(e, buffer);
}

// Text produced before a failure is dropped with the local string, so the caller gets either the
// full result or nullopt.
std::optional<std::string> writeTelvoElementJson(const TelvoElement& e) {
    std::string out;
    if (!writeTelvoElementJsonTo(e, out)) {
        return std::nullopt;
    }
    return out;
}

} // namespace plenx
