/*
 * Maps the name in a request from the page to the function that carries it out, using one constant
 * table. configure_builder installs invoke_handler as the builder's handler, and command_names
 * reads the same table, so an added entry shows up in both. The handler's result says only whether
 * a command was found, because the command functions return nothing themselves.
 */
#include "main/dispatcher.hpp"

#include "commands/cache.hpp"
#include "commands/credentials.hpp"
#include "commands/files.hpp"
#include "commands/proxy.hpp"
#include "main/log.hpp"

namespace plenx {
namespace {

using Command = void (*)(Services&, platform::InvokeRequest&);

struct Entry {
    std::string_view name;
    Command run;
};

constexpr Entry commands[] = {
    {"js_log", log::js_log_command},
    {"get_cache_file_path", cache::get_cache_file_path_command},
    {"read_cache_file", cache::read_cache_file_command},
    {"write_cache_file", cache::write_cache_file_command},
    {"delete_cache_file", cache::delete_cache_file_command},
    {"save_to_temp_and_open", files::save_to_temp_and_open_command},
    {"download_file_base64", files::download_file_base64_command},
    {"download_and_open", files::download_and_open_command},
    {"open_url", files::open_url_command},
    {"store_credential", credentials::store_credential_command},
    {"get_credential", credentials::get_credential_command},
    {"delete_credential", credentials::delete_credential_command},
    {"proxy_fetch", proxy::proxy_fetch_command},
    {"proxy_fetch_base64", proxy::proxy_fetch_base64_command},
};

// The names are 6 to 21 bytes long; anything else is refused without a search.
constexpr size_t shortest = 6;
// The bounds come from "js_log" (6) and "save_to_temp_and_open" (21). A new name outside them
// needs the bounds changed too, or it is refused although it is in the table.
constexpr size_t longest = 21;

} // namespace

// In table order. The views point at string literals, so they stay valid after the vector is gone.
std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    for (const Entry& e : commands) {
        names.push_back(e.name);
    }
    return names;
}

bool invoke_handler(Services& services, platform::InvokeRequest& request) {
    // A reference into the request, which the command may take over, so it must not be read once
    // run has been called.
    const std::string& name = request.command;
    if (name.size() < shortest || name.size() > longest) {
        return false;
    }
    for (const Entry& e : commands) {
        if (e.name == name) {
            e.run(services, request);
            return true;
        }
    }
    return false;
}

} // namespace plenx
