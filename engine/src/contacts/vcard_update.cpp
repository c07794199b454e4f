// Rewriting a stored card with what the contact editor shows.
//
// The card is handled as a generic JSON value, so every object of the result has its keys in
// ascending byte order. A property the contact does not carry (its key missing or null) is left
// exactly as it was. A property it carries is rewritten, and the old elements are reused for the
// new values: an e-mail, phone or address whose value is unchanged keeps its element whole (its
// further type words such as PREF or INTERNET, its attributes, its other children), and a changed
// one takes the place of an old one of the same kind in order, so only what was edited changes.
// N and ORG keep the parts the editor does not show (middle name, prefix, suffix, further units);
// an existing X-FILE-AS, the user's own sort name, is kept.
//
// The result's children: FN, the untouched children in their old order, N, the e-mails, the
// phones, the addresses (an unchanged one with the label that followed it), ORG, TITLE, NOTE,
// BDAY, URL (when it is new), X-FILE-AS (when it is new).
#include "contacts/contact.h"
#include "email/text.h"
#include "exports.gen.h"
#include "utils/json.h"

#include <array>
#include <utility>

namespace plenx::contacts {

namespace {

using json::Value;

std::string_view tagOf(const Value& v) {
    const Value* t = v.find("_tagName");
    const std::string* s = t != nullptr ? t->asString() : nullptr;
    return s != nullptr ? std::string_view(*s) : std::string_view();
}

// The property's name in upper case or in lower case; a mixed-case name is another element.
bool isProperty(const Value& v, std::string_view upper) {
    const std::string_view tag = tagOf(v);
    return tag == upper || tag == lowerAscii(upper);
}

std::string_view textOf(const Value& v) {
    const Value* t = v.find("_text");
    const std::string* s = t != nullptr ? t->asString() : nullptr;
    return s != nullptr ? std::string_view(*s) : std::string_view();
}

json::Array* childrenOf(Value& v) {
    Value* c = v.find("_children");
    return c != nullptr ? c->asArray() : nullptr;
}

const json::Array* childrenOf(const Value& v) {
    const Value* c = v.find("_children");
    return c != nullptr ? c->asArray() : nullptr;
}

Value* childOf(Value& v, std::string_view upper) {
    if (json::Array* list = childrenOf(v)) {
        for (Value& c : *list) {
            if (isProperty(c, upper)) {
                return &c;
            }
        }
    }
    return nullptr;
}

const Value* childOf(const Value& v, std::string_view upper) {
    return childOf(const_cast<Value&>(v), upper);
}

void removeKey(Value& v, std::string_view key) {
    if (json::Object* members = v.asObject()) {
        std::erase_if(*members, [&](const json::Member& m) { return m.key == key; });
    }
}

Value element(std::string_view tag) {
    Value v = Value::object();
    v.set("_tagName", Value(tag));
    return v;
}

Value holding(std::string_view tag, std::string_view text) {
    Value v = element(tag);
    v.set("_text", Value(text));
    return v;
}

Value withChildren(std::string_view tag, json::Array children) {
    Value v = element(tag);
    v.set("_children", Value(std::move(children)));
    return v;
}

// A child's text, or the element's own: where a card keeps the value of a simple property.
std::string_view valueOf(const Value& v, std::string_view inner = "VALUE") {
    if (const Value* c = childOf(v, inner)) {
        return textOf(*c);
    }
    return textOf(v);
}

// Sets the value where the element keeps it: in its VALUE child when it has one, else as its
// own text when it has no children, else in a new VALUE child.
void setValue(Value& v, std::string_view text, std::string_view inner = "VALUE") {
    if (Value* c = childOf(v, inner)) {
        c->set("_text", Value(text));
        return;
    }
    json::Array* list = childrenOf(v);
    if (list == nullptr || list->empty()) {
        removeKey(v, "_children");
        v.set("_text", Value(text));
        return;
    }
    list->push_back(holding(inner, text));
}

// The type words a card may carry as empty child elements: a typed value has one of these.
constexpr std::array<std::string_view, 8> kKindWords = {"WORK", "HOME",  "MOBILE", "CELL",
                                                        "FAX",  "OTHER", "CAR",    "PAGER"};

bool isKindWord(std::string_view upper) {
    for (std::string_view w : kKindWords) {
        if (w == upper) {
            return true;
        }
    }
    return false;
}

bool isEmptyElement(const Value& v) {
    const json::Array* list = childrenOf(v);
    return textOf(v).empty() && (list == nullptr || list->empty());
}

bool sameKind(std::string_view have, std::string_view want) {
    return have == want || (want == "MOBILE" && have == "CELL");
}

// Gives a reused element the wanted type word, keeping every other word it carries. Addresses
// may name their type in a TYPE attribute instead, which is then updated in the same way.
void setKind(Value& v, const std::string& word) {
    for (std::string_view key : {"TYPE", "type"}) {
        if (Value* attr = v.find(key); attr != nullptr && attr->isString()) {
            if (!sameKind(upperAscii(*attr->asString()), word)) {
                *attr = Value(lowerAscii(word));
            }
            return;
        }
    }
    json::Array* list = childrenOf(v);
    if (list == nullptr) {
        return; // a bare text value: it never had a type to keep
    }
    std::size_t at = list->size();
    bool found = false;
    for (std::size_t i = 0; i < list->size();) {
        const Value& c = (*list)[i];
        const std::string tag = upperAscii(tagOf(c));
        if (isEmptyElement(c) && isKindWord(tag)) {
            if (sameKind(tag, word)) {
                found = true;
                ++i;
                continue;
            }
            at = std::min(at, i);
            list->erase(list->begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
    if (!found) {
        list->insert(list->begin() + static_cast<std::ptrdiff_t>(std::min(at, list->size())),
                     element(word));
    }
}

// Elements of a property taken out of the card, with the flag of being reused.
struct Pool {
    std::vector<Value> items;
    std::vector<bool> used;
    void add(Value v) {
        items.push_back(std::move(v));
        used.push_back(false);
    }
    // The first unused item the predicate accepts.
    template <class Pred> std::optional<std::size_t> take(Pred pred) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!used[i] && pred(items[i])) {
                used[i] = true;
                return i;
            }
        }
        return std::nullopt;
    }
};

// E-mails or phones: unchanged values keep their element, changed ones reuse the old elements
// left over, in order; only a value without an old element to reuse gets a new one.
void rewriteTypedValues(Pool& pool, const std::vector<TypedValue>& values, std::string_view tag,
                        std::string_view inner, bool phone, json::Array& out) {
    std::vector<const TypedValue*> wanted;
    for (const TypedValue& tv : values) {
        if (!tv.value.empty()) {
            wanted.push_back(&tv);
        }
    }
    auto valueOfItem = [&](const Value& v) {
        const std::string_view value = valueOf(v);
        return value.empty() ? valueOf(v, inner) : value;
    };
    std::vector<std::optional<std::size_t>> chosen(wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        chosen[i] = pool.take([&](const Value& v) {
            const std::string_view have = valueOfItem(v);
            return phone ? have == wanted[i]->value : mail::equalsNoCase(have, wanted[i]->value);
        });
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (!chosen[i]) {
            chosen[i] = pool.take([](const Value&) { return true; });
        }
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const std::string word = typeWord(wanted[i]->type, phone);
        const std::string& value = wanted[i]->value;
        if (!chosen[i]) {
            json::Array children;
            children.push_back(element(word));
            children.push_back(holding(inner, value));
            children.push_back(holding("VALUE", value));
            out.push_back(withChildren(tag, std::move(children)));
            continue;
        }
        Value v = std::move(pool.items[*chosen[i]]);
        const json::Array* list = childrenOf(v);
        if (list == nullptr || list->empty()) {
            // A value kept as bare text becomes the full form, which can carry its type.
            removeKey(v, "_text");
            json::Array children;
            children.push_back(element(word));
            children.push_back(holding(inner, value));
            children.push_back(holding("VALUE", value));
            v.set("_children", Value(std::move(children)));
        } else {
            if (Value* c = childOf(v, inner)) {
                c->set("_text", Value(value));
            }
            setValue(v, value);
            setKind(v, word);
        }
        out.push_back(std::move(v));
    }
}

struct AddressPart {
    std::string_view tag;
    std::optional<std::string> Address::*field;
};

constexpr std::array<AddressPart, 7> kAddressParts = {{
    {"POBOX", &Address::pobox},
    {"EXTADD", &Address::suite},
    {"STREET", &Address::street},
    {"LOCALITY", &Address::city},
    {"REGION", &Address::state},
    {"PCODE", &Address::zip},
    {"CTRY", &Address::country},
}};

bool sameAddress(const Value& v, const Address& a) {
    for (const AddressPart& part : kAddressParts) {
        const Value* c = childOf(v, part.tag);
        const std::string_view have = c != nullptr ? textOf(*c) : std::string_view();
        if (have != (a.*part.field).value_or("")) {
            return false;
        }
    }
    return true;
}

void setAddressParts(Value& v, const Address& a) {
    json::Array* list = childrenOf(v);
    if (list == nullptr) {
        removeKey(v, "_text");
        v.set("_children", Value::array());
        list = childrenOf(v);
    }
    for (const AddressPart& part : kAddressParts) {
        const std::string value = (a.*part.field).value_or("");
        if (Value* c = childOf(v, part.tag)) {
            c->set("_text", Value(value));
        } else {
            list->push_back(holding(part.tag, value));
        }
    }
}

Value newAddress(const Address& a) {
    json::Array children;
    children.push_back(element(typeWord(a.type, false)));
    for (const AddressPart& part : kAddressParts) {
        children.push_back(holding(part.tag, (a.*part.field).value_or("")));
    }
    return withChildren("ADR", std::move(children));
}

// Addresses, each followed by the label the card kept right after it while it stays unchanged;
// a changed address's label no longer describes it and is left out.
void rewriteAddresses(std::vector<std::pair<Value, std::optional<Value>>>& old,
                      const std::vector<Address>& addresses, json::Array& out) {
    Pool pool;
    for (auto& entry : old) {
        pool.add(std::move(entry.first));
    }
    std::vector<std::optional<std::size_t>> exact(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        exact[i] = pool.take([&](const Value& v) { return sameAddress(v, addresses[i]); });
    }
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::string word = typeWord(addresses[i].type, false);
        if (exact[i]) {
            Value v = std::move(pool.items[*exact[i]]);
            setKind(v, word);
            out.push_back(std::move(v));
            if (old[*exact[i]].second) {
                out.push_back(std::move(*old[*exact[i]].second));
            }
            continue;
        }
        if (auto reuse = pool.take([](const Value&) { return true; })) {
            Value v = std::move(pool.items[*reuse]);
            setAddressParts(v, addresses[i]);
            setKind(v, word);
            out.push_back(std::move(v));
            continue;
        }
        out.push_back(newAddress(addresses[i]));
    }
}

// A simple property given by the contact: the first old element holds the new value (or the
// property goes when the value is empty); further old elements of it are dropped.
void rewriteSimple(std::vector<Value>& old, std::string_view tag, const std::string& value,
                   bool asText, json::Array& out) {
    if (value.empty()) {
        return;
    }
    if (!old.empty()) {
        Value v = std::move(old.front());
        setValue(v, value);
        out.push_back(std::move(v));
        return;
    }
    if (asText) {
        out.push_back(holding(tag, value));
    } else {
        json::Array children;
        children.push_back(holding("VALUE", value));
        out.push_back(withChildren(tag, std::move(children)));
    }
}

Value rewriteName(std::vector<Value>& old, const Contact& c) {
    Value n = old.empty() ? withChildren("N", {}) : std::move(old.front());
    json::Array* list = childrenOf(n);
    if (list == nullptr) {
        removeKey(n, "_text");
        n.set("_children", Value::array());
        list = childrenOf(n);
    }
    std::optional<Value> family;
    std::optional<Value> given;
    json::Array rest;
    for (Value& part : *list) {
        if (isProperty(part, "FAMILY") && !family) {
            family = std::move(part);
        } else if (isProperty(part, "GIVEN") && !given) {
            given = std::move(part);
        } else if (!isProperty(part, "FAMILY") && !isProperty(part, "GIVEN")) {
            rest.push_back(std::move(part));
        }
    }
    if (c.lastName) {
        family = c.lastName->empty() ? std::nullopt : std::optional(holding("FAMILY", *c.lastName));
    }
    if (c.firstName) {
        given = c.firstName->empty() ? std::nullopt : std::optional(holding("GIVEN", *c.firstName));
    }
    json::Array children;
    if (family) {
        children.push_back(std::move(*family));
    }
    if (given) {
        children.push_back(std::move(*given));
    }
    for (Value& part : rest) {
        children.push_back(std::move(part));
    }
    n.set("_children", Value(std::move(children)));
    return n;
}

std::optional<Value> rewriteOrganization(std::vector<Value>& old, const Contact& c) {
    Value org = old.empty() ? withChildren("ORG", {}) : std::move(old.front());
    json::Array* list = childrenOf(org);
    if (list == nullptr) {
        removeKey(org, "_text");
        org.set("_children", Value::array());
        list = childrenOf(org);
    }
    std::optional<Value> name;
    std::optional<Value> unit;
    json::Array rest;
    for (Value& part : *list) {
        if (isProperty(part, "ORGNAME")) {
            if (!name) {
                name = std::move(part);
            }
        } else if (isProperty(part, "ORGUNIT") && !unit) {
            unit = std::move(part);
        } else {
            rest.push_back(std::move(part));
        }
    }
    if (c.organization) {
        name = c.organization->empty() ? std::nullopt
                                       : std::optional(holding("ORGNAME", *c.organization));
    }
    if (c.department) {
        unit =
            c.department->empty() ? std::nullopt : std::optional(holding("ORGUNIT", *c.department));
    }
    if (!name && !unit && rest.empty()) {
        return std::nullopt;
    }
    json::Array children;
    if (name) {
        children.push_back(std::move(*name));
    }
    if (unit) {
        children.push_back(std::move(*unit));
    }
    for (Value& part : rest) {
        children.push_back(std::move(part));
    }
    org.set("_children", Value(std::move(children)));
    return org;
}

std::optional<std::string> rewriteCard(Value card, const Contact& c) {
    if (!card.isObject()) {
        return std::nullopt;
    }
    Value* childrenValue = card.find("_children");
    if (childrenValue == nullptr || childrenValue->isNull()) {
        card.set("_children", Value::array());
        childrenValue = card.find("_children");
    }
    json::Array* children = childrenValue->asArray();
    if (children == nullptr) {
        return std::nullopt;
    }

    const std::string name = displayNameOf(c);
    const bool rewriteFn = !name.empty();
    const bool rewriteN = c.firstName.has_value() || c.lastName.has_value();
    const bool rewriteOrg = c.organization.has_value() || c.department.has_value();

    std::vector<Value> oldFn, oldN, oldOrg, oldTitle, oldNote, oldBday;
    Pool emails, phones;
    std::vector<std::pair<Value, std::optional<Value>>> addresses;
    bool hasFileAs = false;
    bool urlDone = false;
    json::Array kept;
    for (Value& child : *children) {
        if (rewriteFn && isProperty(child, "FN")) {
            oldFn.push_back(std::move(child));
        } else if (rewriteN && isProperty(child, "N")) {
            oldN.push_back(std::move(child));
        } else if (c.emailsGiven && isProperty(child, "EMAIL")) {
            emails.add(std::move(child));
        } else if (c.phones && isProperty(child, "TEL")) {
            phones.add(std::move(child));
        } else if (c.addresses && isProperty(child, "ADR")) {
            addresses.emplace_back(std::move(child), std::nullopt);
        } else if (c.addresses && isProperty(child, "LABEL")) {
            // A label describes the address before it.
            if (!addresses.empty() && !addresses.back().second) {
                addresses.back().second = std::move(child);
            }
        } else if (rewriteOrg && isProperty(child, "ORG")) {
            oldOrg.push_back(std::move(child));
        } else if (c.title && isProperty(child, "TITLE")) {
            oldTitle.push_back(std::move(child));
        } else if (c.notes && isProperty(child, "NOTE")) {
            oldNote.push_back(std::move(child));
        } else if (c.birthday && isProperty(child, "BDAY")) {
            oldBday.push_back(std::move(child));
        } else if (c.website && !urlDone && isProperty(child, "URL")) {
            // The editor shows the first web address; the others stay as they are.
            urlDone = true;
            if (!c.website->empty()) {
                setValue(child, *c.website);
                kept.push_back(std::move(child));
            }
        } else {
            if (isProperty(child, "X-FILE-AS")) {
                hasFileAs = true;
            }
            kept.push_back(std::move(child));
        }
    }

    json::Array out;
    if (rewriteFn) {
        Value fn = oldFn.empty() ? withChildren("FN", {}) : std::move(oldFn.front());
        fn.set("_tagName", Value("FN"));
        if (json::Array* list = childrenOf(fn); list != nullptr && list->empty()) {
            list->push_back(holding("VALUE", name));
        } else {
            setValue(fn, name);
        }
        out.push_back(std::move(fn));
    }
    for (Value& v : kept) {
        out.push_back(std::move(v));
    }
    if (rewriteN) {
        out.push_back(rewriteName(oldN, c));
    }
    if (c.emailsGiven) {
        rewriteTypedValues(emails, c.emails, "EMAIL", "USERID", false, out);
    }
    if (c.phones) {
        rewriteTypedValues(phones, *c.phones, "TEL", "NUMBER", true, out);
    }
    if (c.addresses) {
        rewriteAddresses(addresses, *c.addresses, out);
    }
    if (rewriteOrg) {
        if (auto org = rewriteOrganization(oldOrg, c)) {
            out.push_back(std::move(*org));
        }
    }
    if (c.title) {
        rewriteSimple(oldTitle, "TITLE", *c.title, false, out);
    }
    if (c.notes) {
        rewriteSimple(oldNote, "NOTE", *c.notes, false, out);
    }
    if (c.birthday) {
        rewriteSimple(oldBday, "BDAY", compactDate(*c.birthday), true, out);
    }
    if (c.website && !urlDone && !c.website->empty()) {
        json::Array url;
        url.push_back(holding("VALUE", *c.website));
        out.push_back(withChildren("URL", std::move(url)));
    }
    if (!hasFileAs && !name.empty()) {
        json::Array fileAs;
        fileAs.push_back(holding("VALUE", name));
        out.push_back(withChildren("X-FILE-AS", std::move(fileAs)));
    }
    *card.find("_children") = Value(std::move(out));
    return json::write(card);
}

} // namespace

} // namespace plenx::contacts

namespace plenx::exports {

std::string updateVCardWithFormData(std::string_view cardJson, std::string_view contactJson) {
    json::Parsed parsed = json::parse(cardJson);
    const auto contact = contacts::readContact(contactJson);
    if (!parsed.ok() || !contact) {
        return std::string(cardJson);
    }
    auto rewritten = contacts::rewriteCard(std::move(parsed.value), *contact);
    return rewritten ? std::move(*rewritten) : std::string(cardJson);
}

} // namespace plenx::exports
