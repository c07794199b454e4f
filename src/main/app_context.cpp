/*
 * Assembles the configuration run_app gives to the application builder: product identity, icons
 * and one capability for the window. The permission table groups commands by plugin, and
 * build_app_context flattens it into a single list of strings. Nothing is cached, so each call
 * builds a fresh value from constants and the embedded resources. run_app has it called on a
 * separate thread, where an exception leaves the result empty and the process then exits with
 * status 101.
 */
#include "main/app_context.hpp"

#include "common/version.hpp"
#include "resources/resource_table.hpp"

namespace plenx {
namespace {

// An initializer_list refers to its elements without owning them. That works here because the
// table is a namespace-scope constant whose lists live as long as it does; a grant copied out of a
// temporary would dangle.
struct PluginGrant {
    const char* plugin;
    std::initializer_list<const char*> commands;
};

// The framework commands the window "main" may call from the app's own pages: the default
// permission sets of the core plugins and of the link opener.
const PluginGrant main_window_grant[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "sorvi_version",
      "version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "theme",
      "title"}},
};

// Unpacks the logo from the embedded resources; if there is no such entry the icon is an empty
// string and start-up goes on.
std::string window_icon() {
    if (const resources::Entry* logo = resources::find("/logo.png")) {
        return resources::decompress(*logo);
    }
    return {};
}

} // namespace

platform::AppConfig build_app_context() {
    platform::AppConfig config;
    config.product_name = std::string(product::name);
    config.version = std::string(product::version);
    config.identifier = "com.morvane-software.plenx";
    config.frontend_dist = "../WebContent";
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};
    config.window_icon_png = window_icon();
    config.description = "plenx Desktop — Cross-platform email client";
    config.package_name = "plenx-desktop";
    // The same constant as config.version, so the two cannot drift apart.
    config.package_version = std::string(product::version);
    // The app's page carries its policy itself (a meta element the interface's build writes into
    // index.html), so the window and a browser enforce the same one.
    config.content_security_policy = std::nullopt;

    platform::Capability capability;
    capability.identifier = "default";
    // Must match the label setup_app gives the window it creates; after a rename in one place
    // only, the capability would no longer name that window.
    capability.windows = {"main"};
    capability.local_pages_only = true;
    for (const PluginGrant& grant : main_window_grant) {
        for (const char* command : grant.commands) {
            // Plugin and command are joined by '|': "window" and "title" give
            // "plugin:window|title". The app's native commands carry no such prefix and are listed
            // in the dispatcher's table instead.
            capability.commands.push_back(std::string("plugin:") + grant.plugin + "|" + command);
        }
    }
    // Moved only once the loop has filled it; the local must not be read after this.
    config.capabilities.push_back(std::move(capability));
    // The key is the plugin's name as spelled in the grant table. The grant lists opener commands,
    // while this lists URL patterns for the schemes mailto, tel, http and https.
    config.plugin_scopes["opener"] = {"mailto:*", "tel:*", "http://*", "https://*"};
    return config;
}

} // namespace plenx
