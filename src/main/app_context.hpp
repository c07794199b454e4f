#pragma once

#include "platform/app.hpp"

namespace plenx {

// The configuration and permission grant of the application, fixed when the program is built.
platform::AppConfig build_app_context();

} // namespace plenx
