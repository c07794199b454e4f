#pragma once

#include "main/runtime.hpp"
#include "platform/app.hpp"

#include <optional>
#include <string>

namespace plenx {

// Start-up, in this order: the first log line, the builder with its per-run key, the link
// opener, the dispatcher and the set-up hook, the embedded resources, the configuration (built
// on a thread of its own), the application, and its event loop. Never returns: the process ends
// when the loop does.
[[noreturn]] void run_app();

// Builder steps shared by run_app and the tests that drive a real window.
void configure_builder(platform::Builder& builder, Services& services,
                       std::shared_ptr<const platform::AssetSource> assets);

// Creates the window "main" on index.html and logs that it exists.
std::optional<std::string> setup_app(platform::AppHandle& app);

} // namespace plenx
