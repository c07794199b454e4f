/*
 * Converts contacts between JSON text and Contact records, and derives display names, type words,
 * compact dates and ids for them. Reading is all or nothing: the first member that cannot be read
 * makes readContact give up the whole contact. Writing leaves out optional fields that are unset.
 * The small helpers at the end share no state and can be called in any order; of them only
 * randomUuid depends on the host, for its random bytes.
 */
#include "contacts/contact.h"

#include "email/text.h"
#include "utils/host.h"
#include "utils/json.h"
#include "utils/json_record.h"

#include <array>
#include <cstdint>

namespace plenx::contacts {

namespace {

// A list of {type, value} records; false when it is no list or an item is unreadable.
bool readTypedValues(const json::Value& list, std::vector<TypedValue>& out) {
    const json::Array* items = list.asArray();
    if (items == nullptr) {
        return false;
    }
    for (const json::Value& item : *items) {
        json::RecordReader in(item, {"type", "value"});
        TypedValue tv;
        if (!in.text("type", tv.type) || !in.text("value", tv.value)) {
            // Items read before the bad one stay in `out`; this does no harm because readContact
            // then drops the whole contact.
            return false;
        }
        out.push_back(std::move(tv));
    }
    return true;
}

bool readAddresses(const json::Value& list, std::vector<Address>& out) {
    const json::Array* items = list.asArray();
    if (items == nullptr) {
        return false;
    }
    for (const json::Value& item : *items) {
        json::RecordReader in(
            item, {"type", "street", "pobox", "suite", "city", "state", "zip", "country"});
        Address a;
        // Only the type is required of an address; a missing street or city stays unset. The chain
        // stops at the first member that fails.
        if (!(in.text("type", a.type) && in.optionalText("street", a.street) &&
              in.optionalText("pobox", a.pobox) && in.optionalText("suite", a.suite) &&
              in.optionalText("city", a.city) && in.optionalText("state", a.state) &&
              in.optionalText("zip", a.zip) && in.optionalText("country", a.country))) {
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
    // Tests whether the value is set, not whether it has text: a set but empty string is written
    // as "", so unset and empty stay distinct in the output.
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
    json::RecordReader r(parsed.value, {"displayName", "firstName", "lastName", "emails", "phones",
                                        "addresses", "organization", "title", "notes", "birthday",
                                        "vcardUid", "uid", "department", "website"});
    Contact c;
    // The lists are optional too: missing or null leave them out.
    const auto given = [&](std::string_view key) {
        const json::Value* v = r.get(key);
        return v != nullptr && !v->isNull() ? v : nullptr;
    };
    bool ok = r.optionalText("displayName", c.displayName) &&
              r.optionalText("firstName", c.firstName) && r.optionalText("lastName", c.lastName);
    // Once `ok` is false this condition yields null, so the remaining lists are not read and the
    // failure lasts to the end. The same pattern guards phones and addresses.
    if (const json::Value* v = ok ? given("emails") : nullptr) {
        // The emails are a plain vector, which looks the same for a missing list and an empty one;
        // this flag records that a list was given.
        c.emailsGiven = readTypedValues(*v, c.emails);
        ok = c.emailsGiven;
    }
    if (const json::Value* v = ok ? given("phones") : nullptr) {
        // The list is created before it is read, so an empty one in the input ends up present with
        // no items, unlike a missing one.
        ok = readTypedValues(*v, c.phones.emplace());
    }
    if (const json::Value* v = ok ? given("addresses") : nullptr) {
        ok = readAddresses(*v, c.addresses.emplace());
    }
    // Starts with `ok` so that a later success cannot cover up an earlier failure in a list.
    ok = ok && r.optionalText("organization", c.organization) && r.optionalText("title", c.title) &&
         r.optionalText("notes", c.notes) && r.optionalText("birthday", c.birthday) &&
         r.optionalText("vcardUid", c.vcardUid) && r.optionalText("uid", c.uid) &&
         r.optionalText("department", c.department) && r.optionalText("website", c.website);
    if (!ok) {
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
    // Written without a condition, so a contact read without emails goes out with an empty list;
    // emailsGiven is not part of the output.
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
    // A failed writer may leave broken JSON in `out`, so an empty object is returned in its place.
    if (!w.ok()) {
        return "{}";
    }
    return out;
}

std::string displayNameOf(const Contact& c) {
    // Tries the display name, then first and last name, then the first email, and ends with empty
    // text. A display name is returned untrimmed, so one of spaces alone still counts.
    if (c.displayName && !c.displayName->empty()) {
        return *c.displayName;
    }
    // The space goes in even when a part is missing and the trim takes it off again: no first name
    // and "Lee" give " Lee", then "Lee". `joined` has to stay a named variable because `name` is a
    // view of it.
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

std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
        // Only the letters a to z change, so the bytes of multi-byte UTF-8 characters pass through
        // intact and the length stays the same.
        if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 32);
        }
    }
    return out;
}

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
        ch = mail::asciiLower(ch);
    }
    return out;
}

std::string typeWord(std::string_view type, bool phone) {
    if (type.empty()) {
        return "WORK";
    }
    std::string word = upperAscii(type);
    // Compared after upper-casing, so "cell" matches in any case. The rename is for phones only:
    // an email of type "cell" stays "CELL".
    if (phone && word == "CELL") {
        return "MOBILE";
    }
    return word;
}

// Drops hyphens wherever they stand and checks nothing else: ten characters in year-month-day form
// become eight, and a text without hyphens comes back unchanged.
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
    // Has to come before the two masks below, which overwrite some of the random bits with fixed
    // ones.
    host::secureRandom(b);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Hyphens go before these bytes, which gives groups of 8, 4, 4, 4 and 12 digits: 32 digits
        // and 4 hyphens fill the 36 characters reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        // The high half goes first, so 0x4B is written as "4b".
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 0x0F];
    }
    return out;
}

} // namespace plenx::contacts
