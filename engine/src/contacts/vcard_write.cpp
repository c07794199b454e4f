// Writing contact cards as XML: a new card from a Contact, and any card element (a vCard or a
// vCardGroup read from the server and perhaps rewritten) back to its XML text.
#include "contacts/contact.h"
#include "exports.gen.h"
#include "utils/json.h"
#include "utils/xml.h"

#include <algorithm>
#include <utility>

namespace plenx::contacts {

namespace {

// Only the value is escaped. The tag goes out as given, so callers must pass a valid element name.
// An empty value still gives a pair of tags, as in <POBOX></POBOX>.
void leaf(std::string& out, std::string_view tag, std::string_view value) {
    out += '<';
    out += tag;
    out += '>';
    appendCardEscaped(out, value);
    out += "</";
    out += tag;
    out += '>';
}

// A property holding its value in one inner element: <TITLE><VALUE>…</VALUE></TITLE>.
void property(std::string& out, std::string_view tag, std::string_view inner,
              std::string_view value) {
    out += '<';
    out += tag;
    out += '>';
    leaf(out, inner, value);
    out += "</";
    out += tag;
    out += '>';
}

// Writes one element per entry and skips entries without a value. The value appears twice, under
// the inner tag and under VALUE: a@x with EMAIL and USERID gives
// <USERID>a@x</USERID><VALUE>a@x</VALUE> inside <EMAIL>, after the type element.
void typedValues(std::string& out, const std::vector<TypedValue>& list, std::string_view tag,
                 std::string_view inner, bool phone) {
    for (const TypedValue& tv : list) {
        if (tv.value.empty()) {
            continue;
        }
        out += '<';
        out += tag;
        out += "><";
        // The type is itself an empty element, not an attribute, and is written unescaped, so
        // typeWord has to return a valid element name.
        out += typeWord(tv.type, phone);
        out += "/>";
        leaf(out, inner, tv.value);
        leaf(out, "VALUE", tv.value);
        out += "</";
        out += tag;
        out += '>';
    }
}

// Appends one element and, by calling itself, its whole subtree. A value that is no object or has
// no text under _tagName appends nothing, so such a child vanishes while its siblings are still
// written.
void writeElement(const json::Value& v, std::string& out) {
    const json::Object* members = v.asObject();
    if (members == nullptr) {
        return;
    }
    const json::Value* tagValue = v.find("_tagName");
    const std::string* tag = tagValue != nullptr ? tagValue->asString() : nullptr;
    if (tag == nullptr) {
        return;
    }
    out += '<';
    out += *tag;
    // Attributes in ascending byte order; a repeated key counts with its last value.
    std::vector<const json::Member*> attributes;
    for (const json::Member& m : *members) {
        if (m.key.empty() || m.key[0] == '_' || !m.value.isString()) {
            continue;
        }
        attributes.push_back(&m);
    }
    // Sorting puts repeated keys side by side, which the skip in the loop below depends on. The
    // pointers refer to members of v, so v must stay unchanged until the loop ends.
    std::stable_sort(attributes.begin(), attributes.end(),
                     [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        if (i + 1 < attributes.size() && attributes[i + 1]->key == attributes[i]->key) {
            continue;
        }
        // The sorted list holds text members only, so its last entry for a key may not be the
        // object's last. With a:"1" followed by a:2 the list has just "1", but the lookup meets 2
        // and the attribute is dropped.
        const json::Value* last = v.find(attributes[i]->key);
        if (last == nullptr || !last->isString()) {
            continue; // the last occurrence is not text: no attribute
        }
        out += ' ';
        out += attributes[i]->key;
        out += "=\"";
        appendCardEscaped(out, *last->asString());
        out += '"';
    }
    const json::Value* childrenValue = v.find("_children");
    const json::Array* children = childrenValue != nullptr ? childrenValue->asArray() : nullptr;
    const json::Value* textValue = v.find("_text");
    const std::string* text = textValue != nullptr ? textValue->asString() : nullptr;
    const bool hasChildren = children != nullptr && !children->empty();
    const bool hasText = text != nullptr && !text->empty();
    // An empty _text and an empty _children count as absent and give the short form <a/>. A
    // non-empty array whose children all write nothing still gives <a></a>.
    if (!hasChildren && !hasText) {
        out += "/>";
        return;
    }
    out += '>';
    if (hasText) {
        appendCardEscaped(out, *text);
    }
    if (hasChildren) {
        for (const json::Value& child : *children) {
            writeElement(child, out);
        }
    }
    out += "</";
    out += *tag;
    out += '>';
}

} // namespace

std::string buildCardXml(const Contact& c) {
    std::string out = "<vCard>";
    typedValues(out, c.emails, "EMAIL", "USERID", false);
    const std::string name = displayNameOf(c);
    if (!name.empty()) {
        property(out, "FN", "VALUE", name);
    }
    // Presence opens N, but only non-empty parts fill it: a firstName of "" without a lastName
    // gives <N></N>.
    if (c.firstName || c.lastName) {
        out += "<N>";
        if (c.lastName && !c.lastName->empty()) {
            leaf(out, "FAMILY", *c.lastName);
        }
        if (c.firstName && !c.firstName->empty()) {
            leaf(out, "GIVEN", *c.firstName);
        }
        out += "</N>";
    }
    if (c.phones) {
        typedValues(out, *c.phones, "TEL", "NUMBER", true);
    }
    // A card without a UID of its own gets a fresh random one: other clients and the server tell
    // cards apart by it, so a shared placeholder would make every new card the same card.
    property(out, "UID", "VALUE", c.vcardUid && !c.vcardUid->empty() ? *c.vcardUid : randomUuid());
    // Either part alone is enough for an ORG element, and the empty one leaves no tag inside it.
    const bool hasOrganization = c.organization && !c.organization->empty();
    const bool hasDepartment = c.department && !c.department->empty();
    if (hasOrganization || hasDepartment) {
        out += "<ORG>";
        if (hasOrganization) {
            leaf(out, "ORGNAME", *c.organization);
        }
        if (hasDepartment) {
            leaf(out, "ORGUNIT", *c.department);
        }
        out += "</ORG>";
    }
    if (c.addresses) {
        // Unlike the other fields, each address writes all seven parts, the missing ones as empty
        // elements. An address with only a city still has <POBOX></POBOX> and the rest around its
        // LOCALITY.
        for (const Address& a : *c.addresses) {
            out += "<ADR><";
            out += typeWord(a.type, false);
            out += "/>";
            leaf(out, "POBOX", a.pobox.value_or(""));
            leaf(out, "EXTADD", a.suite.value_or(""));
            leaf(out, "STREET", a.street.value_or(""));
            leaf(out, "LOCALITY", a.city.value_or(""));
            leaf(out, "REGION", a.state.value_or(""));
            leaf(out, "PCODE", a.zip.value_or(""));
            leaf(out, "CTRY", a.country.value_or(""));
            out += "</ADR>";
        }
    }
    if (c.title && !c.title->empty()) {
        property(out, "TITLE", "VALUE", *c.title);
    }
    if (c.notes && !c.notes->empty()) {
        property(out, "NOTE", "VALUE", *c.notes);
    }
    if (c.birthday && !c.birthday->empty()) {
        // The date stands directly inside BDAY, without the inner VALUE that TITLE, NOTE and URL
        // have.
        leaf(out, "BDAY", compactDate(*c.birthday));
    }
    if (c.website && !c.website->empty()) {
        property(out, "URL", "VALUE", *c.website);
    }
    out += "</vCard>";
    return out;
}

std::string writeCardElement(const json::Value& element) {
    std::string out;
    writeElement(element, out);
    return out;
}

} // namespace plenx::contacts

namespace plenx::exports {

// An empty string means that the contact could not be read. It cannot be mistaken for a card,
// since even a contact with no fields gives a vCard element with a UID.
std::string buildVCardXml(std::string_view contactJson) {
    const auto contact = contacts::readContact(contactJson);
    return contact ? contacts::buildCardXml(*contact) : std::string();
}

// The result is empty both for JSON that does not parse and for JSON that is no element, so
// callers cannot tell the two apart.
std::string serializeVCardToXml(std::string_view cardJson) {
    const json::Parsed parsed = json::parse(cardJson);
    if (!parsed.ok()) {
        return {};
    }
    return contacts::writeCardElement(parsed.value);
}

} // namespace plenx::exports
