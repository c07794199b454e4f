#pragma once

#include <string>

namespace plenx::platform {

// `count` bytes from the kernel's cryptographic random source, as lower-case hex.
std::string random_hex(size_t count);

} // namespace plenx::platform
