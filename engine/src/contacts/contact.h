// The contact record the interface exchanges with the contacts exports, its reader and writer,
// and the small rules the vCard builders share.
//
// A Contact is read strictly: a listed key given twice, a key of the wrong kind, or a TypedValue
// without `type` or `value` (an Address without `type`) makes the whole record unreadable.
// Optional keys may be missing or null; the reader keeps whether each one was given, because a
// rewrite of a stored card leaves alone every property the caller did not send.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plenx::contacts {

struct TypedValue {
    std::string type;
    std::string value;
};

struct Address {
    std::string type;
    std::optional<std::string> street, pobox, suite, city, state, zip, country;
};

struct Contact {
    std::optional<std::string> displayName;
    std::optional<std::string> firstName;
    std::optional<std::string> lastName;
    std::vector<TypedValue> emails;
    bool emailsGiven = false; // `emails` defaults to the empty list; this says it was sent
    std::optional<std::vector<TypedValue>> phones;
    std::optional<std::vector<Address>> addresses;
    std::optional<std::string> organization;
    std::optional<std::string> title;
    std::optional<std::string> notes;
    std::optional<std::string> birthday;
    std::optional<std::string> vcardUid;
    std::optional<std::string> uid;
    // What the contact editor shows beside the other fields; stored as ORG's unit and URL.
    std::optional<std::string> department;
    std::optional<std::string> website;
};

// Empty optional when the text is not a readable Contact.
std::optional<Contact> readContact(std::string_view json);

// Writes the record in declaration order, leaving out optional fields without a value.
std::string writeContact(const Contact& contact);

// `displayName` when not empty; else first and last name joined by a blank and trimmed; else the
// value of the first e-mail entry (even an empty one); else "".
std::string displayNameOf(const Contact& contact);

// The element name a type becomes: upper case, "" as "WORK", and for phones "CELL" as "MOBILE".
std::string typeWord(std::string_view type, bool phone);

// "YYYY-MM-DD" with every "-" removed.
std::string compactDate(std::string_view date);

// ASCII letters in upper or lower case; other bytes (UTF-8 included) stay as they are.
std::string upperAscii(std::string_view s);
std::string lowerAscii(std::string_view s);

// A random (version 4) UUID in lower-case hex from the host's secure random source.
std::string randomUuid();

} // namespace plenx::contacts

namespace plenx::json {
class Value;
}

namespace plenx::contacts {

// The card a new contact gets, as XML text.
std::string buildCardXml(const Contact& contact);
// A card element (generic JSON) as XML; "" when it has no text under `_tagName`.
std::string writeCardElement(const json::Value& element);

} // namespace plenx::contacts
