#pragma once

#include "main/runtime.hpp"
#include "platform/invoke.hpp"

// Keychain entries of the desktop client, under one fixed service name. The account is the
// command's `key`; `server` and `username` name the server and user a password belongs to and
// become attributes of its item. Storing and reading need both, so a password saved for one
// server or user is never handed out for another; deleting without them removes the account's
// entries for every server and user.
namespace plenx::credentials {

inline constexpr const char* service = "plenx-desktop";

// A store the keychain refuses also removes what was stored for the same server and user
// before: that password may be the one the user just changed.
void store_credential_command(Services& services, platform::InvokeRequest& request);
void get_credential_command(Services& services, platform::InvokeRequest& request);
void delete_credential_command(Services& services, platform::InvokeRequest& request);

} // namespace plenx::credentials
