#include "utils/telvo_element.h"

#include <algorithm>

namespace plenx {

const std::vector<TelvoElement>& TelvoElement::childList() const {
    static const std::vector<TelvoElement> none;
    return children ? *children : none;
}

const json::Value* TelvoElement::attribute(std::string_view name) const {
    auto it = std::lower_bound(attributes.begin(), attributes.end(), name,
                               [](const json::Member& m, std::string_view n) { return m.key < n; });
    if (it != attributes.end() && it->key == name) {
        return &it->value;
    }
    return nullptr;
}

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
        if (k.size() > 1 && k[0] == '_' &&
            (k == "_tagName" || k == "_text" || k == "_children")) {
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
    if (!haveTag) {
        error = "missing field `_tagName`";
        return false;
    }
    auto& attrs = e.attributes;
    bool sorted = true;
    for (std::size_t i = 1; i < attrs.size() && sorted; ++i) {
        sorted = attrs[i - 1].key < attrs[i].key;
    }
    if (!sorted) {
        std::stable_sort(attrs.begin(), attrs.end(),
                         [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
        // Keep the last of each run of equal names.
        std::size_t out = 0;
        for (std::size_t i = 0; i < attrs.size(); ++i) {
            if (i + 1 < attrs.size() && attrs[i].key == attrs[i + 1].key) {
                continue;
            }
            if (out != i) {
                attrs[out] = std::move(attrs[i]);
            }
            ++out;
        }
        attrs.resize(out);
    }
    return true;
}

} // namespace

ElementParsed readTelvoElement(json::Value&& value) {
    ElementParsed r;
    if (!readInto(std::move(value), r.element, r.error)) {
        r.element = TelvoElement{};
    }
    return r;
}

ElementParsed parseTelvoElementJson(std::string_view text) {
    json::Parsed parsed = json::parse(text);
    if (!parsed.ok()) {
        ElementParsed r;
        r.error = std::move(parsed.error);
        return r;
    }
    return readTelvoElement(std::move(parsed.value));
}

bool writeTelvoElementJsonTo(const TelvoElement& e, std::string& out) {
    bool ok = true;
    out += "{\"_tagName\":";
    ok = json::appendQuoted(out, e.tagName) && ok;
    if (e.text) {
        out += ",\"_text\":";
        ok = json::appendQuoted(out, *e.text) && ok;
    }
    if (e.children) {
        out += ",\"_children\":[";
        bool first = true;
        for (const TelvoElement& c : *e.children) {
            if (!first) {
                out += ',';
            }
            first = false;
            ok = writeTelvoElementJsonTo(c, out) && ok;
        }
        out += ']';
    }
    for (const json::Member& m : e.attributes) {
        out += ',';
        ok = json::appendQuoted(out, m.key) && ok;
        out += ':';
        ok = json::writeTo(m.value, out) && ok;
    }
    out += '}';
    return ok;
}

std::optional<std::string> writeTelvoElementJson(const TelvoElement& e) {
    std::string out;
    if (!writeTelvoElementJsonTo(e, out)) {
        return std::nullopt;
    }
    return out;
}

} // namespace plenx
