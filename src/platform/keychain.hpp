#pragma once

#include <optional>
#include <string>

namespace plenx::platform::keychain {

// Generic password items of the desktop's Secret Service. Every item has the attributes service
// and account; a saved sign-in password also has the server and the user it belongs to, so the
// password of one server or user is never found for another. Every call blocks; run it off the
// main thread. Failures throw plenx::Error with the Secret Service's text, which never includes
// the secret.
struct Item {
    std::string service;
    std::string account;
    std::optional<std::string> server;
    std::optional<std::string> user;
};

// Adds the item, or replaces the secret of the item already stored with these attributes.
void store(const Item& item, const std::string& secret);

// The secret of the item with these attributes, or "" when there is none.
std::string find(const Item& item);

// Removes every item that has these attributes; a server or user not given matches any. A
// missing item is no error.
void remove(const Item& item);

} // namespace plenx::platform::keychain
