#pragma once

#include <stdexcept>
#include <string>

namespace plenx {

// A failure whose what() is the text a caller may show: it never holds a secret, a request body,
// a cookie or the query of a URL.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The display text of an operating-system error number, in the form callers of the shell have
// always seen: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

[[noreturn]] void throw_os_error(int error_number);

} // namespace plenx
