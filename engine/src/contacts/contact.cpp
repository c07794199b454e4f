#include "contacts/contact.h"

#include "email/text.h"
#include "utils/host.h"
#include "utils/json.h"
#include "utils/json_record.h"

#include <array>
#include <cstdint>

namespace plenx::contacts {

namespace {

// An optional text: missing or null leave `out` empty; another kind fails the reader.
void optionalText(json::RecordReader& r, std::string_view key, std::optional<std::string>& out) {
    const json::Value* v = r.optional(key);
    if (v == nullptr || v->isNull()) {
        return;
    }
    if (const std::string* s = v->asString()) {
        out = *s;
    } else {
        r.fail("invalid type: `" + std::string(key) + "` must be a string");
    }
}

bool readTypedValues(json::RecordReader& r, const json::Value& list, std::string_view key,
                     std::vector<TypedValue>& out) {
    const json::Array* items = list.asArray();
    if (items == nullptr) {
        r.fail("invalid type: `" + std::string(key) + "` must be a list");
        return false;
    }
    for (const json::Value& item : *items) {
        json::RecordReader in(item);
        TypedValue tv;
        tv.type = std::string(in.text("type"));
        tv.value = std::string(in.text("value"));
        if (!in.ok()) {
            r.fail(in.error());
            return false;
        }
        out.push_back(std::move(tv));
    }
    return true;
}

bool readAddresses(json::RecordReader& r, const json::Value& list, std::vector<Address>& out) {
    const json::Array* items = list.asArray();
    if (items == nullptr) {
        r.fail("invalid type: `addresses` must be a list");
        return false;
    }
    for (const json::Value& item : *items) {
        json::RecordReader in(item);
        Address a;
        a.type = std::string(in.text("type"));
        optionalText(in, "street", a.street);
        optionalText(in, "pobox", a.pobox);
        optionalText(in, "suite", a.suite);
        optionalText(in, "city", a.city);
        optionalText(in, "state", a.state);
        optionalText(in, "zip", a.zip);
        optionalText(in, "country", a.country);
        if (!in.ok()) {
            r.fail(in.error());
            return false;
        }
        out.push_back(std::move(a));
    }
    return true;
}

void writeTypedValues(json::Writer& w, const std::vector<TypedValue>& list) {
    w.beginArray();
    for (const TypedValue& tv : list) {
        w.beginObject()
            .field("type", std::string_view(tv.type))
            .field("value", std::string_view(tv.value))
            .endObject();
    }
    w.endArray();
}

void optionalField(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
    if (v) {
        w.field(key, std::string_view(*v));
    }
}

} // namespace

std::optional<Contact> readContact(std::string_view text) {
    const json::Parsed parsed = json::parse(text);
    if (!parsed.ok()) {
        return std::nullopt;
    }
    json::RecordReader r(parsed.value);
    Contact c;
    optionalText(r, "displayName", c.displayName);
    optionalText(r, "firstName", c.firstName);
    optionalText(r, "lastName", c.lastName);
    if (const json::Value* v = r.optional("emails"); v != nullptr && !v->isNull()) {
        c.emailsGiven = readTypedValues(r, *v, "emails", c.emails);
    }
    if (const json::Value* v = r.optional("phones"); v != nullptr && !v->isNull()) {
        c.phones.emplace();
        readTypedValues(r, *v, "phones", *c.phones);
    }
    if (const json::Value* v = r.optional("addresses"); v != nullptr && !v->isNull()) {
        c.addresses.emplace();
        readAddresses(r, *v, *c.addresses);
    }
    optionalText(r, "organization", c.organization);
    optionalText(r, "title", c.title);
    optionalText(r, "notes", c.notes);
    optionalText(r, "birthday", c.birthday);
    optionalText(r, "vcardUid", c.vcardUid);
    optionalText(r, "uid", c.uid);
    optionalText(r, "department", c.department);
    optionalText(r, "website", c.website);
    if (!r.ok()) {
        return std::nullopt;
    }
    return c;
}

std::string writeContact(const Contact& c) {
    std::string out;
    json::Writer w(out);
    w.beginObject();
    optionalField(w, "displayName", c.displayName);
    optionalField(w, "firstName", c.firstName);
    optionalField(w, "lastName", c.lastName);
    w.key("emails");
    writeTypedValues(w, c.emails);
    if (c.phones) {
        w.key("phones");
        writeTypedValues(w, *c.phones);
    }
    if (c.addresses) {
        w.key("addresses").beginArray();
        for (const Address& a : *c.addresses) {
            w.beginObject().field("type", std::string_view(a.type));
            optionalField(w, "street", a.street);
            optionalField(w, "pobox", a.pobox);
            optionalField(w, "suite", a.suite);
            optionalField(w, "city", a.city);
            optionalField(w, "state", a.state);
            optionalField(w, "zip", a.zip);
            optionalField(w, "country", a.country);
            w.endObject();
        }
        w.endArray();
    }
    optionalField(w, "organization", c.organization);
    optionalField(w, "title", c.title);
    optionalField(w, "notes", c.notes);
    optionalField(w, "birthday", c.birthday);
    optionalField(w, "vcardUid", c.vcardUid);
    optionalField(w, "uid", c.uid);
    optionalField(w, "department", c.department);
    optionalField(w, "website", c.website);
    w.endObject();
    return w.ok() ? out : "{}";
}

std::string displayNameOf(const Contact& c) {
    if (c.displayName && !c.displayName->empty()) {
        return *c.displayName;
    }
    const std::string joined = c.firstName.value_or("") + " " + c.lastName.value_or("");
    const std::string_view name = mail::trim(joined);
    if (!name.empty()) {
        return std::string(name);
    }
    if (!c.emails.empty()) {
        return c.emails.front().value;
    }
    return {};
}

std::string typeWord(std::string_view type, bool phone) {
    if (type.empty()) {
        return "WORK";
    }
    std::string word;
    word.reserve(type.size());
    for (char ch : type) {
        word += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
    }
    if (phone && word == "CELL") {
        return "MOBILE";
    }
    return word;
}

std::string compactDate(std::string_view date) {
    std::string out;
    for (char ch : date) {
        if (ch != '-') {
            out += ch;
        }
    }
    return out;
}

std::string randomUuid() {
    std::array<std::uint8_t, 16> b{};
    host::secureRandom(b);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 0x0F];
    }
    return out;
}

} // namespace plenx::contacts
