#pragma once

#include "main/runtime.hpp"
#include "platform/invoke.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace plenx::test {

namespace fs = std::filesystem;

fs::path make_temp_dir(const std::string& prefix);
std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view data);
unsigned file_mode(const fs::path& path);

// The folders the shell works in during a test run, all under one fresh temporary folder, set
// in the environment before any thread starts: TMPDIR, HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
// XDG_RUNTIME_DIR, and PATH with the stub programs first.
//
// The desktop's application list (desktop entries in XDG_DATA_HOME) holds, before anything reads
// it, these stubs: "plenx-test-viewer" running the stub "viewer" with a file (and
// "plenx-test-pair-viewer" running "pair-viewer" the same way), "microsoft-edge"
// running "edge" with a URI, and "plenx-test-interpreter" running "interpreter" with no file in
// its command line.
struct TestEnvironment {
    fs::path root;
    fs::path temp;
    fs::path data;
    fs::path runtime;
    fs::path stubs;
};
const TestEnvironment& prepare_environment();
// Removes the folder again; waiting stub programs then end on their own.
void remove_environment();

// The shell's runtime for the whole test program.
Services& services();

// Calls a command through the dispatcher and waits for its one answer. An unknown name answers
// as the page bridge does.
platform::Reply call(const std::string& command, nlohmann::json args);

// Stub programs on PATH. Each records its argument list, then waits until the test releases it,
// so a command that waited for the program to end would never answer first.
class Stubs {
public:
    // Makes (or re-arms) the stub `name`.
    static void install(const std::string& name);
    // The recorded arguments (argv[1] on), once the stub has run; empty when it never did.
    static std::vector<std::string> arguments(const std::string& name, int limit_ms = 20000);
    static bool ran(const std::string& name);
    static bool finished(const std::string& name);
    static void release(const std::string& name);
    static void remove(const std::string& name);
};

} // namespace plenx::test
