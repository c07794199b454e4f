#pragma once

#include "main/runtime.hpp"
#include "platform/invoke.hpp"

#include <string_view>
#include <vector>

namespace plenx {

// The fourteen native commands by name.
std::vector<std::string_view> command_names();

// Starts the named command as a task and returns true, having taken the request; returns false
// and leaves the request alone for an unknown name (compared exactly, byte for byte), which the
// page bridge then rejects as "Command <name> not found". Never blocks.
bool invoke_handler(Services& services, platform::InvokeRequest& request);

} // namespace plenx
