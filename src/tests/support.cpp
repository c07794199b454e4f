/*
 * Builds the private world the tests run in and gives them a few helpers to work with it. The
 * first call of prepare_environment makes one temporary tree, writes the desktop entries and
 * points the environment variables into it; nearly everything else here starts from the paths it
 * returns. Commands run against one shared runtime, and call turns their asynchronous answer into
 * a plain return value. Stub programs talk to the tests through small files in the stub folder:
 * one for the arguments, one for the release, one for the end of a run.
 */
#include "tests/support.hpp"

#include "main/dispatcher.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace plenx::test {

// mkdtemp replaces the six X characters in place, so it needs a writable buffer ending in NUL. An
// empty TMPDIR counts as unset. Once the environment is prepared, TMPDIR lies inside the test
// root, so folders made later disappear with it.
fs::path make_temp_dir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return fs::path(buffer.data());
}

// A file that cannot be opened reads as an empty string, so callers can poll for one that is not
// there yet.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// lstat describes a symbolic link itself, not its target. The mask keeps the permission bits with
// setuid, setgid and sticky, and drops the file type.
unsigned file_mode(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// The paths stay cached after this, and the tree is not made again, so call it last.
void remove_environment() {
    fs::remove_all(prepare_environment().root);
}

const TestEnvironment& prepare_environment() {
    // Built once, on the first call. The root must be made before TMPDIR is changed below, because
    // it belongs in the machine's own temporary folder.
    static TestEnvironment env = [] {
        TestEnvironment e;
        e.root = make_temp_dir("plenx-shell-test-");
        e.temp = e.root / "tmp";
        e.data = e.root / "home" / ".local" / "share";
        e.runtime = e.root / "run";
        e.stubs = e.root / "bin";
        fs::create_directories(e.temp);
        fs::create_directories(e.data / "applications");
        fs::create_directories(e.stubs);
        fs::create_directory(e.runtime);
        fs::permissions(e.runtime, fs::perms::owner_all);
        struct Entry {
            const char* id;
            const char* stub;
            const char* field;
        };
        // The entry for "viewer" gets an Exec line of the stub's full path followed by " %f". The
        // stub itself need not exist yet; Stubs::install writes it later.
        for (const Entry& app : {Entry{"plenx-test-viewer", "viewer", " %f"},
                                 Entry{"plenx-test-pair-viewer", "pair-viewer", " %f"},
                                 Entry{"microsoft-edge", "edge", " %U"},
                                 Entry{"plenx-test-interpreter", "interpreter", ""}}) {
            write_file(e.data / "applications" / (std::string(app.id) + ".desktop"),
                       "[Desktop Entry]\nType=Application\nName=" + std::string(app.id) +
                           "\nExec=" + (e.stubs / app.stub).string() + app.field + "\n");
        }
        ::setenv("TMPDIR", e.temp.c_str(), 1);
        ::setenv("HOME", (e.root / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", e.data.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (e.root / "home" / ".cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", e.runtime.c_str(), 1);
        ::setenv("PLENX_STUB_DIR", e.stubs.c_str(), 1);
        const char* path = std::getenv("PATH");
        // Copied into a string of its own before PATH is set, since setenv may invalidate what
        // getenv returned.
        std::string search = e.stubs.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
        ::setenv("PATH", search.c_str(), 1);
        // Loopback exchanges never go through a proxy the machine may name.
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        return e;
    }();
    return env;
}

// The runtime is constructed on the first call, after the environment is in place, and every later
// call shares it.
Services& services() {
    prepare_environment();
    static Runtime runtime;
    return runtime.services();
}

platform::Reply call(const std::string& command, nlohmann::json args) {
    // Shared with the resolver, so an answer that comes after the wait has given up still finds a
    // live promise. A second answer would make set_value throw.
    auto promise = std::make_shared<std::promise<platform::Reply>>();
    auto future = promise->get_future();
    platform::InvokeRequest request{command, std::move(args),
                                    platform::Resolver([promise](platform::Reply reply) {
                                        promise->set_value(std::move(reply));
                                    }),
                                    "main"};
    if (!invoke_handler(services(), request)) {
        request.resolver.reject("Command " + command + " not found");
    }
    if (future.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
        return platform::Reply{false, nullptr, "no answer"};
    }
    return future.get();
}

namespace {

fs::path stub_file(const std::string& name, const char* suffix) {
    return prepare_environment().stubs / (name + suffix);
}

// Each arming of a stub is a run of its own: a run released by the test before may still be
// about to note that it finished, and must not mark the new one finished.
std::map<std::string, int>& stub_generations() {
    // A name not seen before starts at 0, so its first install makes it 1 and its end marker
    // ".done.1".
    static std::map<std::string, int> generations;
    return generations;
}

std::string done_suffix(const std::string& name) {
    return ".done." + std::to_string(stub_generations()[name]);
}

} // namespace

void Stubs::install(const std::string& name) {
    // Raised before the script is written, because the number becomes part of it. After a second
    // install, finished looks for ".done.2", and a late first run can only leave ".done.1".
    int generation = ++stub_generations()[name];
    // Without this, arguments would return the previous run's list and the new run would not wait
    // for its release.
    for (const char* suffix : {".args", ".release"}) {
        fs::remove(stub_file(name, suffix));
    }
    // The script writes its arguments to a file named by process id and then moves it into place,
    // so a reader sees the whole list or nothing. It waits at most 600 rounds of 0.1 seconds,
    // about a minute, if no release comes.
    fs::path program = prepare_environment().stubs / name;
    fs::path fresh = prepare_environment().stubs / (name + ".new");
    // Only shell built-ins and absolute paths: a test may leave the stub folder alone on PATH.
    write_file(fresh, R"SH(#!/bin/sh
dir="$PLENX_STUB_DIR"
name="${0##*/}"
: > "$dir/$name.args.$$"
for a in "$@"; do printf '%s\n' "$a" >> "$dir/$name.args.$$"; done
/bin/mv "$dir/$name.args.$$" "$dir/$name.args"
i=0
while [ -d "$dir" ] && [ ! -e "$dir/$name.release" ] && [ $i -lt 600 ]; do /bin/sleep 0.1; i=$((i+1)); done
[ -d "$dir" ] && : > "$dir/$name.done.)SH" +
                          std::to_string(generation) + "\"\n");
    fs::permissions(fresh, fs::perms::owner_all);
    // A new file rather than the old one rewritten: a shell still running the old one reads
    // its script as it goes.
    fs::rename(fresh, program);
}

// Polls every 20 ms until the record appears or the limit passes. Each line is one entry, so an
// argument holding a line break comes back as several, and a run without arguments looks the same
// as no run.
std::vector<std::string> Stubs::arguments(const std::string& name, int limit_ms) {
    fs::path file = stub_file(name, ".args");
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::string> args;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        args.push_back(line);
    }
    return args;
}

bool Stubs::ran(const std::string& name) {
    return fs::exists(stub_file(name, ".args"));
}
bool Stubs::finished(const std::string& name) {
    return fs::exists(stub_file(name, done_suffix(name).c_str()));
}
// Only the file's existence counts. It stays until the next install, so a release given before the
// program starts still holds.
void Stubs::release(const std::string& name) {
    write_file(stub_file(name, ".release"), "");
}
// Takes away the program only; its records stay, so ran and arguments still answer for the earlier
// run.
void Stubs::remove(const std::string& name) {
    fs::remove(prepare_environment().stubs / name);
}

} // namespace plenx::test
