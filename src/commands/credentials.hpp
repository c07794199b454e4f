#pragma once

#include "main/runtime.hpp"
#include "platform/invoke.hpp"

// Keychain entries of the desktop client, under one fixed service name.
namespace plenx::credentials {

inline constexpr const char* service = "plenx-desktop";

void store_credential_command(Services& services, platform::InvokeRequest& request);
void get_credential_command(Services& services, platform::InvokeRequest& request);
void delete_credential_command(Services& services, platform::InvokeRequest& request);

} // namespace plenx::credentials
