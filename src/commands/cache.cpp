/*
 * Keeps cache files for the page in one folder below the user's data directory. The page first
 * asks for the path of a user's file, which also makes the folder, and later hands that path back
 * to read, write or delete the file. Because the path comes back as plain text, each of those
 * calls puts it through checked_path before touching the disk. A whole save goes through
 * write_file_atomically, a save in pieces through a partial file that is renamed at the end. The
 * command functions parse the arguments and run this work on the blocking pool.
 */
#include "commands/cache.hpp"

#include "commands/command.hpp"
#include "commands/fs_util.hpp"
#include "commands/text_decode.hpp"
#include "common/error.hpp"
#include "platform/folders.hpp"

#include <cerrno>
#include <clocale>
#include <cwctype>
#include <fcntl.h>
#include <locale.h>
#include <optional>
#include <tuple>
#include <unistd.h>

namespace plenx::cache {
namespace fs = std::filesystem;

namespace {

// Unicode character classes come from the C library's UTF-8 tables, whatever locale the process
// was started in.
locale_t unicode_locale() {
    // Made on the first call and kept for the life of the process; the static initialiser runs
    // once even when several threads arrive together. It stays null when the C library cannot
    // supply the locale.
    static locale_t locale = [] {
        locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return locale;
}

// ASCII is decided by range alone and does not depend on the locale. Without the locale, every
// character from 0x80 up is refused here, and sanitise_user_name turns it into "_".
bool is_letter_or_digit(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    locale_t l = unicode_locale();
    return l != static_cast<locale_t>(nullptr) && ::iswalnum_l(static_cast<wint_t>(c), l) != 0;
}

// Reads one character of well-formed UTF-8 (the JSON reader guarantees that), or a lone byte.
char32_t next_char(std::string_view s, size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    // A sequence cut off by the end of the text uses up the rest and yields U+FFFD, so nothing is
    // read past the end and the index still moves forward.
    if (i + extra >= s.size()) {
        i = extra == 0 ? i + 1 : s.size();
        return extra == 0 ? b : 0xFFFD;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // following bytes. For C3 A9 that leaves 3, and 3 << 6 | 0x29 gives U+00E9.
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
        c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += extra + 1;
    return c;
}

// The path made absolute, with "." and ".." resolved, when it names something inside the cache
// folder; otherwise the call is refused.
fs::path checked_path(std::string_view file_path) {
    // The system calls stop at the first NUL, so a name holding one would be checked as one path
    // and opened as another.
    if (file_path.find('\0') != std::string_view::npos) {
        throw Error("file name contained an unexpected NUL byte");
    }
    if (file_path.empty()) {
        throw Error("refusing a path outside the cache folder");
    }
    fs::path folder = fs::absolute(cache_folder()).lexically_normal();
    // Both sides are normalised before the comparison, or "Cache/../x" would seem to lie inside.
    // This works on the text of the path, so a file that does not exist yet can be checked too.
    fs::path path = fs::absolute(fs::path(file_path)).lexically_normal();
    auto f = folder.begin();
    auto p = path.begin();
    // Whole components are compared, so a neighbouring folder "Cache2" does not match "Cache" as
    // it would by string prefix.
    for (; f != folder.end() && p != path.end(); ++f, ++p) {
        if (f->empty()) {
            break; // the trailing "" of a folder path ending in "/"
        }
        if (*f != *p) {
            break;
        }
    }
    // The folder's components must be used up while the path still has a real one left:
    // "Cache/a.json" passes, "Cache" and "Cache/" do not.
    bool inside = (f == folder.end() || f->empty()) && p != path.end() && !p->empty();
    if (!inside) {
        throw Error("refusing a path outside the cache folder");
    }
    return path;
}

// A cache folder removed while the program runs is made again.
void create_parent_folders(const fs::path& path) {
    platform::ensure_private_dir(path.parent_path());
}

// A save in pieces grows in a file of its own beside the cache file and takes the cache file's
// place only with its last piece: until then, and after a save that was broken off, the cache
// file holds the last whole save. The interface runs one save at a time, each piece after the
// one before has been answered.
fs::path partial_beside(const fs::path& path) {
    // "bob_cache.json" gives ".bob_cache.json.partial". Staying in the same folder lets the final
    // rename replace the cache file in one step.
    return path.parent_path() / ("." + path.filename().string() + ".partial");
}

// Takes over the descriptor and closes it on success and failure alike. The error is held in a
// local because close may overwrite errno.
void write_all_or_throw(int fd, std::string_view content, bool sync) {
    int error = write_all(fd, content);
    if (error == 0 && sync && ::fsync(fd) != 0) {
        error = errno;
    }
    ::close(fd);
    if (error != 0) {
        throw_os_error(error);
    }
}

} // namespace

fs::path cache_folder() {
    auto base = platform::user_data_dir();
    return (base ? *base : fs::path(".")) / "plenx" / "Cache";
}

std::string sanitise_user_name(std::string_view user_name) {
    std::string out;
    out.reserve(user_name.size());
    for (size_t i = 0; i < user_name.size();) {
        size_t start = i;
        char32_t c = next_char(user_name, i);
        if (is_letter_or_digit(c) || c == '-' || c == '.' || c == '@') {
            // The character's own bytes are copied, so a kept character is never encoded again.
            out.append(user_name.substr(start, i - start));
        } else {
            out.push_back('_');
        }
    }
    return out;
}

// As "/" becomes "_", the name stays a single component, and the suffix keeps a user name of ".."
// from meaning the parent folder: it gives ".._cache.json".
std::string get_cache_file_path(std::string_view user_name) {
    fs::path folder = cache_folder();
    platform::ensure_private_dir(folder);
    return (folder / (sanitise_user_name(user_name) + "_cache.json")).string();
}

std::string read_cache_file(std::string_view file_path) {
    fs::path path = checked_path(file_path);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A cache file that does not exist yet reads as empty text, not as an error.
        if (errno == ENOENT) {
            return {};
        }
        throw_os_error(errno);
    }
    std::string content;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            int error = errno;
            ::close(fd);
            throw_os_error(error);
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // Checked once the whole file is in memory, because a single read may end in the middle of a
    // character.
    if (!text::is_valid_utf8(content)) {
        throw Error("stream did not contain valid UTF-8");
    }
    return content;
}

void write_cache_file(std::string_view file_path, std::string_view content) {
    fs::path path = checked_path(file_path);
    create_parent_folders(path);
    write_file_atomically(path, content);
}

CachePart read_cache_part(std::string_view part) {
    if (part == "first") {
        return CachePart::first;
    }
    if (part == "next") {
        return CachePart::next;
    }
    if (part == "last") {
        return CachePart::last;
    }
    throw Error("invalid args `part` for command `write_cache_file`: expected \"first\", "
                "\"next\" or \"last\"");
}

void write_cache_file_part(std::string_view file_path, std::string_view content, CachePart part) {
    fs::path path = checked_path(file_path);
    fs::path partial = partial_beside(path);
    int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
    // Only the first piece may create the partial file, and it empties one left by a broken-off
    // save. Later pieces open it without O_CREAT, so a piece with no first one before it fails
    // with ENOENT.
    if (part == CachePart::first) {
        create_parent_folders(path);
        flags |= O_CREAT | O_TRUNC;
    } else {
        flags |= O_APPEND;
    }
    int fd = ::open(partial.c_str(), flags, 0600);
    if (fd < 0) {
        if (errno == ENOENT && part != CachePart::first) {
            throw Error("no save of this cache file is under way");
        }
        throw_os_error(errno);
    }
    // Only the last piece is synced; fsync covers the whole file, earlier pieces included. It has
    // to come before the rename, or a crash could leave the cache file's name on incomplete data.
    write_all_or_throw(fd, content, part == CachePart::last);
    if (part == CachePart::last && ::rename(partial.c_str(), path.c_str()) != 0) {
        throw_os_error(errno);
    }
}

void delete_cache_file(std::string_view file_path) {
    fs::path path = checked_path(file_path);
    // A file that is already gone counts as deleted.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw_os_error(errno);
    }
}

void get_cache_file_path_command(Services& services, platform::InvokeRequest& request) {
    run_blocking_command(
        services, request, [](ArgReader& a) { return a.required("username"); },
        [](const std::string& user) -> nlohmann::json { return get_cache_file_path(user); });
}

void read_cache_file_command(Services& services, platform::InvokeRequest& request) {
    run_blocking_command(
        services, request, [](ArgReader& a) { return a.required("filePath"); },
        [](const std::string& path) -> nlohmann::json { return read_cache_file(path); });
}

void write_cache_file_command(Services& services, platform::InvokeRequest& request) {
    run_blocking_command(
        services, request,
        [](ArgReader& a) {
            auto path = a.required("filePath");
            auto content = a.required("content");
            // The word is checked while the arguments are parsed, so an unknown one rejects the
            // call before any file is touched.
            auto part = a.optional("part");
            return std::tuple{path, content,
                              part ? std::optional(read_cache_part(*part)) : std::nullopt};
        },
        [](const std::tuple<std::string, std::string, std::optional<CachePart>>& args)
            -> nlohmann::json {
            const auto& [path, content, part] = args;
            if (part) {
                write_cache_file_part(path, content, *part);
            } else {
                write_cache_file(path, content);
            }
            return nullptr;
        });
}

void delete_cache_file_command(Services& services, platform::InvokeRequest& request) {
    run_blocking_command(
        services, request, [](ArgReader& a) { return a.required("filePath"); },
        [](const std::string& path) -> nlohmann::json {
            delete_cache_file(path);
            return nullptr;
        });
}

} // namespace plenx::cache
