/*
 * Fills a buffer from the kernel's getrandom call, looping because one call may deliver fewer
 * bytes than asked, then writes each byte as two digits, high half first: a count of 8 gives 16
 * characters.
 */
#include "platform/random.hpp"

#include "common/error.hpp"

#include <cerrno>
#include <sys/random.h>
#include <vector>

namespace plenx::platform {

std::string random_hex(size_t count) {
    std::vector<unsigned char> bytes(count);
    size_t filled = 0;
    while (filled < count) {
        ssize_t got = ::getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0) {
            // A signal interrupted the call before any byte came; filled is unchanged, so the same
            // request is repeated.
            if (errno == EINTR) {
                continue;
            }
            throw_os_error(errno);
        }
        filled += static_cast<size_t>(got);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(count * 2);
    for (unsigned char b : bytes) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 0x0f]);
    }
    return hex;
}

} // namespace plenx::platform
