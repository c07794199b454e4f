#include "commands/fs_util.hpp"

#include "common/error.hpp"
#include "platform/random.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plenx {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view temporary_suffix = ".tmp";
constexpr size_t temporary_hex_digits = 12;

fs::path temporary_beside(const fs::path& target) {
    return target.parent_path() /
           ("." + target.filename().string() + "." +
            platform::random_hex(temporary_hex_digits / 2) + std::string(temporary_suffix));
}

// "." name "." twelve hex digits ".tmp": the names temporary_beside makes.
bool is_temporary_name(std::string_view name) {
    size_t tail = temporary_hex_digits + temporary_suffix.size();
    if (name.size() < tail + 3 || name.front() != '.' || !name.ends_with(temporary_suffix)) {
        return false;
    }
    std::string_view digits = name.substr(name.size() - tail, temporary_hex_digits);
    if (name[name.size() - tail - 1] != '.') {
        return false;
    }
    return digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool same_file(int fd, const fs::path& path) {
    struct stat open_file {
    }, named{};
    return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// A new temporary file beside `target`, locked for as long as it is open, so that
// remove_abandoned_temporaries can tell a live writer's file from one left by a killed writer.
int open_locked_temporary(const fs::path& target, fs::path& temporary) {
    for (int attempt = 0;; ++attempt) {
        temporary = temporary_beside(target);
        int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            throw_os_error(errno);
        }
        // Between making the file and locking it, a starting instance may have taken the file
        // for abandoned and removed it; then it is made again under a new name.
        if (::flock(fd, LOCK_EX) == 0 && same_file(fd, temporary)) {
            return fd;
        }
        int error = errno;
        ::close(fd);
        if (attempt == 3) {
            throw_os_error(error != 0 ? error : EAGAIN);
        }
    }
}

} // namespace

int write_all(int fd, std::string_view data) {
    size_t written = 0;
    while (written < data.size()) {
        ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? errno : EIO;
        }
        written += static_cast<size_t>(n);
    }
    return 0;
}

void write_file_atomically(const fs::path& target, std::string_view data) {
    fs::path temporary;
    int fd = open_locked_temporary(target, temporary);
    // The lock is held until the file has its final name.
    auto fail = [&](int error) {
        ::unlink(temporary.c_str());
        ::close(fd);
        throw_os_error(error);
    };
    if (int error = write_all(fd, data); error != 0) {
        fail(error);
    }
    if (::fsync(fd) != 0) {
        fail(errno);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        fail(errno);
    }
    ::close(fd);
}

void remove_abandoned_temporaries(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        if (!is_temporary_name(path.filename().string())) {
            continue;
        }
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && same_file(fd, path)) {
            ::unlink(path.c_str());
        }
        ::close(fd);
    }
}

} // namespace plenx
