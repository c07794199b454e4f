#pragma once

#include "common/unique_function.hpp"
#include "platform/invoke.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Our stand-in for the window-shell framework: one GTK window per label holding a WebKit web
// view, the app URI scheme that serves the embedded resources, the page bridge that carries
// command calls, plugins with their permissions, and the event loop.
namespace plenx::platform {

// Pages of the app are served as plenx://localhost/<file>.
inline constexpr std::string_view app_scheme = "plenx";
inline constexpr std::string_view app_origin = "plenx://localhost";

// True for an address of the app's own pages (scheme and host compared without regard to case).
bool is_app_url(std::string_view url);

struct Asset {
    std::string bytes;
    std::string mime_type;
};

// Where the app scheme takes its answers from. nullopt means "not here" (404).
class AssetSource {
public:
    virtual ~AssetSource() = default;
    virtual std::optional<Asset> load(std::string_view path) const = 0;
};

// A set of framework commands ("plugin:<plugin>|<command>") that pages may call.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    bool local_pages_only = true;
    std::vector<std::string> commands;
};

// The configuration record the framework needs before the application is built.
struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    std::string window_icon_png;
    std::string description;
    std::string package_name;
    std::string package_version;
    std::optional<std::string> content_security_policy;
    std::vector<Capability> capabilities;
    // URL patterns per plugin ("*" matches any run of characters).
    std::map<std::string, std::vector<std::string>> plugin_scopes;
};

struct WindowConfig {
    std::string label;
    std::string page; // the app resource to open, e.g. "index.html"
    std::string title;
    int width = 800;
    int height = 600;
    // The colour the window shows before the page paints (CSS colour text); the page's first
    // colour, so no frame of another colour shows in between. Empty: the desktop theme's.
    std::string background;
};

class Window;

// What a plugin command gets besides its arguments.
struct PluginCall {
    const AppConfig& config;
    Window& window;
};

using PluginCommand = std::function<void(const nlohmann::json& args, PluginCall call, Resolver)>;

struct Plugin {
    std::string name;
    // Runs at document start in the top frame of the app's pages, after the page bridge and in
    // its script world, where window.__SORVI_INTERNALS__ is the bridge's own.
    std::string page_script;
    std::map<std::string, PluginCommand> commands;
};

// The link opener: its page script hands clicked web and mail links to "plugin:opener|open_url",
// which opens them with the system when they match the plugin's URL scope.
Plugin opener_plugin();

class AppHandle;

using InvokeHandler = std::function<bool(InvokeRequest&)>;
using SetupHook = std::function<std::optional<std::string>(AppHandle&)>;

// Where a script of the shell runs: with the page's own scripts, or beside the page bridge.
enum class ScriptWorld { Page, Bridge };

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual std::string uri() const = 0;
    virtual std::string title() const = 0;
    // Runs `function_body` as the body of an async function in the top frame and hands back its
    // result as JSON text, or the error text. Meant for tests that drive a page.
    virtual void evaluate(std::string function_body,
                          std::function<void(bool ok, std::string result)> done,
                          ScriptWorld world = ScriptWorld::Page) = 0;
    // Shows the app's page `page` ("index.html") whatever the window shows now. The shell's own
    // requests are never refused; a page's navigation into the app is.
    virtual void show_app_page(const std::string& page) = 0;
    virtual void close() = 0;
};

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Throws plenx::Error when the window cannot be made. There is at most one window per label.
    virtual Window& create_window(const WindowConfig& config) = 0;
    virtual Window* window(std::string_view label) = 0;
    virtual const AppConfig& config() const = 0;
};

class App {
public:
    class Impl;
    explicit App(std::unique_ptr<Impl> impl);
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;
    ~App();

    // Calls the set-up hook once the event loop is ready, then runs the loop until the last
    // window is closed. Returns the exit status. A set-up failure ends the process with
    // "Failed to setup app: " and the error.
    int run();

    // For tests: runs the set-up hook now and leaves the event loop to the caller.
    std::optional<std::string> start();
    AppHandle& handle();

private:
    std::unique_ptr<Impl> impl_;
};

class Builder {
public:
    // Makes the per-run key that every page-to-shell call must carry.
    Builder();
    Builder(Builder&&) noexcept;
    ~Builder();

    Builder& plugin(Plugin plugin);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);
    Builder& assets(std::shared_ptr<const AssetSource> source);

    // Opens the display and makes the web context. Throws plenx::Error on failure.
    App build(AppConfig config);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Queues `job` on the event loop; callable from any thread.
void post_to_main(Job job);

// For tests: runs the event loop until `done` is true or `limit_ms` have passed (the limit only
// guards against a hang). Returns the last value of `done`.
bool run_main_loop_until(const std::function<bool()>& done, int limit_ms);

} // namespace plenx::platform
