#include "common/error.hpp"

#include <cstring>

namespace plenx {

std::string os_error_text(int error_number) {
    char buffer[256] = {};
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

void throw_os_error(int error_number) {
    throw Error(os_error_text(error_number));
}

} // namespace plenx
