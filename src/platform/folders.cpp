/*
 * Works out per-user folders from environment variables, with the password database as the last
 * source for the home folder, and makes folders private. The lookups only compute paths; folders
 * are created solely through ensure_private_dir, which private_runtime_dir applies to the path it
 * picked. A folder that cannot be determined travels up as nullopt until a caller falls back or
 * throws.
 */
#include "platform/folders.hpp"

#include "common/error.hpp"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plenx::platform {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

// A relative value counts as unset: XDG_CACHE_HOME=cache with HOME=/home/u gives /home/u/.cache.
std::optional<fs::path> xdg_dir(const char* variable, const char* fallback_below_home) {
    if (auto value = env(variable); value && fs::path(*value).is_absolute()) {
        return fs::path(*value);
    }
    auto home = home_dir();
    if (!home) {
        return std::nullopt;
    }
    return *home / fallback_below_home;
}

// XDG_RUNTIME_DIR only when it names an existing folder of this user: a value inherited from
// another user's session (after su, say) is passed over.
std::optional<fs::path> usable_runtime_dir() {
    auto value = env("XDG_RUNTIME_DIR");
    if (!value || !fs::path(*value).is_absolute()) {
        return std::nullopt;
    }
    struct stat info {};
    if (::stat(value->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        return std::nullopt;
    }
    return fs::path(*value);
}

// Climbs to the parent only on ENOENT, then tries again. EEXIST passes even for a plain file, so
// the caller must check what is there.
void make_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) {
        return;
    }
    if (errno == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
        make_dir(dir.parent_path());
        if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
            return;
        }
    }
    if (errno != EEXIST) {
        throw Error(os_error_text(errno));
    }
}

} // namespace

fs::path temp_dir() {
    if (auto value = env("TMPDIR")) {
        return fs::path(*value);
    }
    return fs::path("/tmp");
}

std::optional<fs::path> home_dir() {
    if (auto value = env("HOME")) {
        return fs::path(*value);
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry yields 0 with a null `found`, so both are tested. pw_dir points into
    // `buffer` and is copied before that goes away.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<fs::path> user_data_dir() {
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

std::optional<fs::path> user_cache_dir() {
    return xdg_dir("XDG_CACHE_HOME", ".cache");
}

void ensure_private_dir(const fs::path& dir) {
    make_dir(dir);
    struct stat info {};
    // lstat, unlike stat, reports a symbolic link as itself, so the next check can refuse it.
    if (::lstat(dir.c_str(), &info) != 0) {
        throw Error(os_error_text(errno));
    }
    if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) {
        throw Error("refusing to use " + dir.string() + ": not a plain folder");
    }
    if (info.st_uid != ::geteuid()) {
        throw Error("refusing to use " + dir.string() + ": owned by another user");
    }
    // Mode 0755 leaves 0055 under the mask and is reset to 0700; a folder already at 0700 is not
    // touched.
    if ((info.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        throw Error(os_error_text(errno));
    }
}

// The choice is final: if "plenx" in the runtime folder fails the checks, the error goes out and
// the cache folder is not tried.
fs::path private_runtime_dir() {
    fs::path dir;
    if (auto runtime = usable_runtime_dir()) {
        dir = *runtime / "plenx";
    } else if (auto cache = user_cache_dir()) {
        dir = *cache / "plenx";
    } else {
        throw Error("there is no runtime folder and no home folder for private files");
    }
    ensure_private_dir(dir);
    return dir;
}

} // namespace plenx::platform
