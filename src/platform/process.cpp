#include "platform/process.hpp"

#include "common/error.hpp"

#include <gio/gio.h>
#include <memory>

namespace plenx::platform {

void spawn_detached(const std::vector<std::string>& argv, const std::filesystem::path& working_dir,
                    ChildOutput output) {
    if (argv.empty()) {
        throw Error("no program to start");
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib forks an intermediate child that exits at once, so
    // the program is adopted by init and never left as a zombie of ours.
    auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL);
    if (output == ChildOutput::Discard) {
        flags = static_cast<GSpawnFlags>(flags | G_SPAWN_STDOUT_TO_DEV_NULL |
                                         G_SPAWN_STDERR_TO_DEV_NULL);
    }
    GError* raw_error = nullptr;
    std::string dir = working_dir.string();
    gboolean started = g_spawn_async(dir.empty() ? nullptr : dir.c_str(), args.data(), nullptr,
                                     flags, nullptr, nullptr, nullptr, &raw_error);
    std::unique_ptr<GError, decltype(&g_error_free)> error(raw_error, &g_error_free);
    if (!started) {
        throw Error(error ? error->message : "the program could not be started");
    }
}

} // namespace plenx::platform
