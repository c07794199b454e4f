// Reading the address book from the server's replies: the members of a contact group, the
// entries of a contacts folder listing, and a contact from a search result.
#include "contacts/contact.h"
#include "exports.gen.h"
#include "utils/json.h"
#include "utils/json_walk.h"
#include "utils/telvo_element.h"

#include <algorithm>

namespace plenx::contacts {

namespace {

// Walks the tree depth first, so members come out in document order. A MEMBER ends the descent:
// nothing below it is searched for further members.
void collectMembers(const TelvoElement& e, std::vector<std::string>& out) {
    if (e.tagName == "MEMBER") {
        std::string_view address;
        bool found = false;
        for (const TelvoElement& child : e.childList()) {
            // The first VALUE child that has text wins; the member's own text counts only when
            // there is no such child.
            if (child.tagName == "VALUE" && child.hasText()) {
                address = *child.text;
                found = true;
                break;
            }
        }
        if (!found && e.hasText()) {
            address = *e.text;
        }
        // Leaves out a member whose text has no '@', which also covers one without any text, since
        // the address is then still empty.
        if (address.find('@') == std::string_view::npos) {
            return;
        }
        const std::string_view name = e.attributeText("CN");
        std::string entry = name.empty() ? std::string(address)
                                         : std::string(name) + " <" + std::string(address) + ">";
        // Compares the finished entry, not the address alone, so the same address under two names
        // is kept twice. Each member is checked against all earlier ones, so the cost grows with
        // the square of the group size.
        if (std::find(out.begin(), out.end(), entry) == out.end()) {
            out.push_back(std::move(entry));
        }
        return;
    }
    for (const TelvoElement& child : e.childList()) {
        collectMembers(child, out);
    }
}

// The text of the last direct child with exactly this tag ("" for one without text).
std::string_view lastChildText(const TelvoElement& e, std::string_view tag) {
    // The result is a view into the element's own text and holds only as long as the element does.
    std::string_view text;
    for (const TelvoElement& child : e.childList()) {
        if (child.tagName == tag) {
            text = child.text ? std::string_view(*child.text) : std::string_view();
        }
    }
    return text;
}

// The first non-empty text among the keys.
std::optional<std::string> firstText(const json::Value& v,
                                     std::initializer_list<std::string_view> keys) {
    const std::string_view s = jsonStr(v, keys);
    // Empty text becomes nullopt, so that writeContact leaves the key out instead of writing an
    // empty string.
    return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

} // namespace

} // namespace plenx::contacts

namespace plenx::exports {

std::string extractGroupMembers(std::string_view elementJson) {
    const ElementParsed parsed = parseTelvoElementJson(elementJson);
    // Unreadable input gives the same "[]" as a group without members, so a caller cannot tell the
    // two apart.
    if (!parsed.ok()) {
        return "[]";
    }
    std::vector<std::string> members;
    contacts::collectMembers(parsed.element, members);
    std::string out;
    json::Writer w(out);
    w.beginArray();
    for (const std::string& m : members) {
        w.string(m);
    }
    w.endArray();
    // The writer is asked once at the end; after a failure the partial text in `out` is dropped
    // for a valid empty list.
    if (!w.ok()) {
        return "[]";
    }
    return out;
}

std::string parseContactEntries(std::string_view itemsJson) {
    json::Parsed parsed = json::parse(itemsJson);
    // Taken before the parse result is checked, but used only once both tests below have passed.
    json::Array* items = parsed.value.asArray();
    if (!parsed.ok() || items == nullptr) {
        return "[]";
    }
    std::vector<TelvoElement> elements;
    elements.reserve(items->size());
    // Every item is converted before anything is written, so one unreadable item empties the whole
    // list. The move hands each value over, so `items` must not be read after this loop.
    for (json::Value& item : *items) {
        ElementParsed e = readTelvoElement(std::move(item));
        if (!e.ok()) {
            return "[]";
        }
        elements.push_back(std::move(e.element));
    }
    std::string out;
    json::Writer w(out);
    w.beginArray();
    for (const TelvoElement& e : elements) {
        const std::string_view uid = e.attributeText("UID");
        const std::string_view subject = contacts::lastChildText(e, "Subject");
        const std::string_view address = contacts::lastChildText(e, "E-To");
        // The exact address text "GROUP" marks a group. Its members are written as an empty list
        // and its count as 0, whatever the element holds.
        if (address == "GROUP") {
            w.beginObject()
                .field("email", "")
                .field("name", subject.empty() ? std::string_view("Group") : subject)
                .field("source", "group")
                .field("sourceIcon", "group")
                .field("isGroup", true);
            w.key("members").beginArray().endArray();
            w.key("memberCount").unsignedInteger(0);
            w.field("uid", uid).endObject();
            continue;
        }
        // Entries without an address are skipped, so the output can be shorter than the input and
        // positions in the two lists need not agree.
        if (address.empty()) {
            continue;
        }
        // A contact without a subject shows its address as its name.
        w.beginObject()
            .field("email", address)
            .field("name", subject.empty() ? address : subject)
            .field("source", "contact")
            .field("sourceIcon", "contact")
            .field("uid", uid)
            .endObject();
    }
    w.endArray();
    if (!w.ok()) {
        return "[]";
    }
    return out;
}

std::string parseContactFromSearch(std::string_view itemJson) {
    const json::Parsed parsed = json::parse(itemJson);
    if (!parsed.ok()) {
        return "{}";
    }
    const json::Value& item = parsed.value;
    contacts::Contact c;
    std::vector<contacts::TypedValue> phones;
    for (const json::Value& child : jsonChildren(item)) {
        const std::string_view tag = jsonTagName(child);
        const bool isEmail = tag == "email" || tag == "EMAIL";
        const bool isPhone = tag == "tel" || tag == "TEL";
        if (!isEmail && !isPhone) {
            continue;
        }
        std::string_view value;
        // A `_text` string wins even when it is empty: `value` is then not consulted and the child
        // is skipped below.
        if (const json::Value* t = child.find("_text"); t != nullptr && t->isString()) {
            value = *t->asString();
        } else {
            value = jsonStrOrEmpty(child, "value");
        }
        if (value.empty()) {
            continue;
        }
        const json::Value* typeValue = child.find("type");
        // "work" stands in for a type that is missing or not a string; an empty string is kept as
        // it is.
        const std::string type = typeValue != nullptr && typeValue->isString()
                                     ? *typeValue->asString()
                                     : std::string("work");
        (isEmail ? c.emails : phones).push_back({type, std::string(value)});
    }
    // Only when no email child gave an address is one cut out of the sender text, from between the
    // angle brackets.
    if (c.emails.empty()) {
        const std::string_view from = jsonStrOrEmpty(item, "E-From");
        const std::size_t open = from.find('<');
        const std::size_t close = from.find('>');
        // Requires at least one character between the brackets. "Ann <x>" has open 4 and close 6,
        // so 6 > 5 holds and "x" is taken; "Ann <>" has close 5 and gives nothing. A sender
        // without brackets gives nothing either.
        if (open != std::string_view::npos && close != std::string_view::npos && close > open + 1) {
            c.emails.push_back({"work", std::string(from.substr(open + 1, close - open - 1))});
        }
    }
    // Left unset when no phone was found, so the output has no "phones" key, whereas "emails" is
    // written even when empty.
    if (!phones.empty()) {
        c.phones = std::move(phones);
    }
    c.displayName = contacts::firstText(item, {"fn", "displayName", "Subject"});
    c.firstName = contacts::firstText(item, {"firstName"});
    c.lastName = contacts::firstText(item, {"lastName"});
    c.organization = contacts::firstText(item, {"org"});
    c.title = contacts::firstText(item, {"title"});
    c.notes = contacts::firstText(item, {"note"});
    c.uid = contacts::firstText(item, {"uid"});
    return contacts::writeContact(c);
}

} // namespace plenx::exports
