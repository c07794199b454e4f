/*
 * Finds a desktop entry by id or by executable and launches it on one file through GIO. Each call
 * with a usable name reads the list of entries anew, searches it in two passes and launches the
 * match while the list still owns it. The helpers work on borrowed GAppInfo pointers, which must
 * not be used once that list is freed.
 */
#include "platform/applications.hpp"

#include "common/error.hpp"
#include "platform/gobject.hpp"

#include <filesystem>
#include <gio/gio.h>
#include <optional>

namespace plenx::platform {
namespace fs = std::filesystem;

namespace {

// The caller of g_app_info_get_all owns both the nodes and one reference per entry, so both are
// released.
struct AppListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using AppList = std::unique_ptr<GList, AppListFree>;

std::optional<fs::path> resolved_executable(GAppInfo* app) {
    const char* executable = g_app_info_get_executable(app);
    if (executable == nullptr || *executable == '\0') {
        return std::nullopt;
    }
    // An entry may name a bare command, so PATH supplies its folder. The result is only compared,
    // not started.
    GCharPtr found(g_find_program_in_path(executable));
    if (!found) {
        return std::nullopt;
    }
    std::error_code ignored;
    return fs::weakly_canonical(fs::path(found.get()), ignored);
}

bool id_matches(GAppInfo* app, std::string_view name) {
    const char* id = g_app_info_get_id(app);
    if (id == nullptr) {
        return false;
    }
    std::string_view have(id);
    // 8 is the length of ".desktop": "org.gnome.Evince" has 16 characters and matches an id of 24.
    return have == name ||
           (have.size() == name.size() + 8 && have.starts_with(name) && have.ends_with(".desktop"));
}

bool executable_matches(GAppInfo* app, std::string_view name) {
    // A slash makes the name a path. A relative one is refused; an absolute one is compared after
    // links are resolved on both sides.
    if (name.find('/') != std::string_view::npos) {
        if (name.front() != '/') {
            return false;
        }
        std::error_code ignored;
        fs::path wanted = fs::weakly_canonical(fs::path(name), ignored);
        auto have = resolved_executable(app);
        return have && *have == wanted;
    }
    const char* executable = g_app_info_get_executable(app);
    return executable != nullptr && fs::path(executable).filename() == name;
}

bool opens_files(GAppInfo* app) {
    return g_app_info_supports_files(app) || g_app_info_supports_uris(app);
}

// The first application that opens files, by id, else by executable.
GAppInfo* find_application(GList* apps, std::string_view name) {
    // Ids get the whole list first, so an id match near the end beats an executable match at the
    // start.
    for (auto matches : {id_matches, executable_matches}) {
        for (GList* item = apps; item != nullptr; item = item->next) {
            auto* app = static_cast<GAppInfo*>(item->data);
            if (matches(app, name) && opens_files(app)) {
                return app;
            }
        }
    }
    return nullptr;
}

} // namespace

void launch_registered_application(std::string_view name, const std::string& path) {
    std::string shown(name);
    if (name.empty() || name.find('\0') != std::string_view::npos) {
        throw Error("no application named \"" + shown + "\" is registered with the desktop");
    }
    AppList apps(g_app_info_get_all());
    GAppInfo* app = find_application(apps.get(), name);
    if (app == nullptr) {
        throw Error("no application named \"" + shown +
                    "\" that opens files is registered with the desktop");
    }
    GPtr<GFile> file(g_file_new_for_path(path.c_str()));
    // A single node on the stack will do, since the launch only borrows the list and `file` keeps
    // the reference.
    GList files{file.get(), nullptr, nullptr};
    GError* raw_error = nullptr;
    gboolean started = g_app_info_launch(app, &files, nullptr, &raw_error);
    GErrorPtr error(raw_error);
    if (!started) {
        throw Error(shown + " could not be started: " +
                    (error && error->message ? error->message : "unknown failure"));
    }
}

} // namespace plenx::platform
