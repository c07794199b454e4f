#pragma once

// Internals of the window-shell stand-in, shared by its parts: the application (app.cpp), its
// windows (window.cpp), the page bridge (page_bridge.cpp) and the built-in plugins
// (plugins.cpp). Nothing outside src/platform/ includes this header.

#include "platform/app.hpp"
#include "platform/gobject.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace plenx::platform {

class WindowImpl;

// The script world of the page bridge and of the plugins' page scripts.
inline constexpr const char* bridge_world = "plenx-bridge";

// The framework's own plugins ("app", "window", "webview"), which every application has.
std::vector<Plugin> builtin_plugins();

// What pages send out of the web view (page_output.cpp). Every web view of the application gets
// the page signals: printing, and windows opened with window.open.
void connect_page_signals(WebKitWebView* view);
// Downloads of every view go where the user chooses.
void route_downloads(WebKitWebContext* context, App::Impl& app);
// True for a navigation whose target is one of the app's pages.
bool leads_into_app(WebKitPolicyDecision* decision);
// Turns a response the view cannot show, or one sent as an attachment, into a download; true
// when it did.
bool download_instead(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

// Runs `job` on GLib's worker threads; used for the little blocking work the framework's own
// plugins do (starting the system opener).
void run_off_main(Job job);

// The page bridge: the document-start scripts of the app's pages and the shell's end of the
// calls they make.
class PageBridge {
public:
    PageBridge(std::string key, std::string plugin_scripts);

    // Gives the app's pages of `content` the bridge and routes their calls to `window`.
    void attach(WebKitUserContentManager* content, WindowImpl& window) const;
    void detach(WebKitUserContentManager* content, WindowImpl& window) const;

    // One call from a page: checked, then handed to a plugin or the invoke handler.
    void handle_message(App::Impl& app, WindowImpl& window, JSCValue* value,
                        WebKitScriptMessageReply* reply) const;

private:
    std::string key_;
    std::string page_script_;
};

class App::Impl final : public AppHandle {
public:
    Impl(AppConfig config, PageBridge bridge)
        : config_(std::move(config)), bridge_(std::move(bridge)) {}

    Window& create_window(const WindowConfig& config) override;
    Window* window(std::string_view label) override;
    const AppConfig& config() const override { return config_; }

    void call_plugin(WindowImpl& window, const std::string& command, const nlohmann::json& args,
                     Resolver resolver);
    bool granted(const WindowImpl& window, const std::string& command) const;
    void window_destroyed(const std::string& label);
    void serve(WebKitURISchemeRequest* request) const;
    // A window to put a dialog on, when there is one.
    GtkWindow* any_window() const;

    AppConfig config_;
    PageBridge bridge_;
    std::vector<Plugin> plugins_;
    InvokeHandler handler_;
    SetupHook setup_;
    std::shared_ptr<const AssetSource> assets_;
    GPtr<WebKitWebContext> context_;
    std::map<std::string, std::unique_ptr<WindowImpl>, std::less<>> windows_;
    bool running_ = false;
    // Jobs queued on the main loop check this before they touch the application.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// One GTK window holding one web view. The top frame moves between the app's pages and pages of
// other origins in web views of their own, so only app pages ever hold the page bridge or read
// answers without CORS.
class WindowImpl final : public Window {
public:
    WindowImpl(App::Impl& app, const WindowConfig& config);
    ~WindowImpl() override;

    const std::string& label() const override { return label_; }
    std::string uri() const override;
    std::string title() const override;
    void evaluate(std::string function_body, std::function<void(bool ok, std::string result)> done,
                  ScriptWorld world) override;
    void show_app_page(const std::string& page) override;
    void close() override;

    bool view_is_app() const { return view_is_app_; }

    // The address of the document the top frame shows now; a load that has only started does
    // not count.
    const std::string& committed_uri() const { return committed_uri_; }

    App::Impl& app() { return app_; }
    GtkWindow* gtk_window() const { return window_ != nullptr ? GTK_WINDOW(window_) : nullptr; }

private:
    WebKitWebView* make_view(bool app);
    void replace_view(bool app, const std::string& url);
    void set_icon(const std::string& png);
    void set_background(WebKitWebView* view);
    void detach();

    static void on_window_destroy(GtkWidget*, gpointer data);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);

    App::Impl& app_;
    std::string label_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool view_is_app_ = true;
    std::string background_;
    std::string committed_uri_;
    GPtr<WebKitUserContentManager> content_;
};

} // namespace plenx::platform
