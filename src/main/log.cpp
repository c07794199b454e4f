#include "main/log.hpp"

#include "commands/command.hpp"
#include "commands/fs_util.hpp"
#include "common/error.hpp"
#include "platform/folders.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace plenx::log {

namespace {

// Line breaks written as the two characters "\r" and "\n": page text could otherwise start a
// line that looks like one of the shell's own.
void append_escaped(std::string& line, std::string_view text) {
    for (char c : text) {
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else {
            line += c;
        }
    }
}

} // namespace

std::string format_line(std::string_view level, std::string_view message, const timespec& now) {
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                  local.tm_sec, now.tv_nsec / 1000000);
    std::string line;
    line.reserve(level.size() + message.size() + 24);
    line += '[';
    line += clock;
    line += "] [";
    append_escaped(line, level);
    line += "] ";
    append_escaped(line, message);
    line += '\n';
    return line;
}

LogFile::LogFile(std::filesystem::path path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        throw_os_error(errno);
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw Error("the log file is not a regular file");
    }
    // A file left by an older version may be readable by others.
    ::fchmod(fd_, 0600);
}

LogFile::~LogFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void LogFile::write(std::string_view level, std::string_view message) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::string line = format_line(level, message, now);
    std::lock_guard lock(mutex_);
    // A line the log cannot take is lost; logging never fails its caller.
    (void)write_all(fd_, line);
}

std::filesystem::path log_file_path() {
    return platform::private_runtime_dir() / file_name;
}

namespace {

// Made once, by the first thread that logs; the others wait for it.
LogFile& run_log() {
    static std::unique_ptr<LogFile> file = [] {
        ::tzset();
        try {
            std::filesystem::path path = log_file_path();
            auto opened = std::make_unique<LogFile>(path);
            std::fprintf(stderr, "[plenx] JS log file: %s\n", path.c_str());
            return opened;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Failed to open log file: %s\n", e.what());
            std::fflush(stderr);
            std::_Exit(101);
        }
    }();
    return *file;
}

} // namespace

void write_log(std::string_view level, std::string_view message) {
    run_log().write(level, message);
}

void js_log_command(Services& services, platform::InvokeRequest& request) {
    run_blocking_command(
        services, request,
        [](ArgReader& a) {
            auto level = a.required("level");
            return std::pair{level, a.required("msg")};
        },
        [](const std::pair<std::string, std::string>& args) -> nlohmann::json {
            write_log(args.first, args.second);
            return nullptr;
        });
}

} // namespace plenx::log
