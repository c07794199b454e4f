#pragma once

// The scripts the shell injects into pages. Each is a file in platform/scripts/, compiled into
// the executable by the build (cmake/embed_text.cmake).
#include <string_view>

namespace plenx::platform::scripts {

// The page bridge in its own script world; "@KEY@" stands for the run's key.
extern const std::string_view page_bridge;
// window.__SORVI_INTERNALS__ in the page's world, which reaches the bridge without the key.
extern const std::string_view page_shim;
// The link opener plugin's page script.
extern const std::string_view link_opener;

} // namespace plenx::platform::scripts
