#pragma once

#include <string>

namespace plenx::platform::keychain {

// Generic password items of the desktop's Secret Service, keyed by the attributes service and
// account. Every call blocks; run it off the main thread. Failures throw plenx::Error with the
// Secret Service's text, which never includes the secret.

// Adds the item, or replaces the secret of the item already stored under service and account.
void store(const std::string& service, const std::string& account, const std::string& secret);

// The secret, or "" when there is no such item.
std::string find(const std::string& service, const std::string& account);

// Removes the item; a missing item is no error.
void remove(const std::string& service, const std::string& account);

} // namespace plenx::platform::keychain
