#pragma once

#include "main/runtime.hpp"
#include "platform/invoke.hpp"

#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

// The log file of a run: "sorvi-jslog.txt", emptied at every start.
namespace plenx::log {

inline constexpr const char* file_name = "sorvi-jslog.txt";

// "[" time "] [" level "] " message "\n", the time local, as "%H:%M:%S" and milliseconds. A CR
// or LF in level or message is written as "\r" or "\n", so every entry is one line.
std::string format_line(std::string_view level, std::string_view message, const timespec& now);

class LogFile {
public:
    // Creates or empties the file (mode 0600, never through a symbolic link). Throws
    // plenx::Error with the system's text.
    explicit LogFile(std::filesystem::path path);
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile();

    // One whole line under the lock; a failed write loses the line and nothing else.
    void write(std::string_view level, std::string_view message);
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::mutex mutex_;
};

// The log file's place: in the user's private folder (platform::private_runtime_dir).
std::filesystem::path log_file_path();

// Appends a line to the run's log file, opening it on first use (from whichever thread). If it
// cannot be opened the program stops with "Failed to open log file".
void write_log(std::string_view level, std::string_view message);

void js_log_command(Services& services, platform::InvokeRequest& request);

} // namespace plenx::log
