#include "commands/fs_util.hpp"

#include "common/error.hpp"
#include "platform/random.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace plenx {

void write_file_atomically(const std::filesystem::path& target, std::string_view data) {
    std::filesystem::path temporary =
        target.parent_path() /
        ("." + target.filename().string() + "." + platform::random_hex(6) + ".tmp");
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        throw_os_error(errno);
    }
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw_os_error(error);
    };
    size_t written = 0;
    while (written < data.size()) {
        ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail(n < 0 ? errno : EIO);
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        fail(errno);
    }
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throw_os_error(error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throw_os_error(error);
    }
}

} // namespace plenx
