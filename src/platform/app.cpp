#include "platform/app.hpp"

#include "common/error.hpp"
#include "platform/folders.hpp"
#include "platform/gobject.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace plenx::platform {

using nlohmann::json;

namespace {

constexpr const char* message_handler_name = "sorvi";
constexpr const char* framework_version = "1.0.0";
constexpr std::string_view plugin_prefix = "plugin:";

// App pages may read answers of any web server even when it sends no CORS headers: the
// protocol client talks to the groupware server straight from the page. WebKit takes this list
// only when a web view is made, so pages of other origins get a web view of their own without it
// (see WindowImpl::on_decide_policy).
const char* const cors_allowlist[] = {"http://*/*", "https://*/*", nullptr};

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
    return out;
}

// "*" matches any run of characters, everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text) {
    size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

std::string to_json_text(const json& value) {
    // Invalid UTF-8 in a text (an error message of the system, say) must not turn an answer into
    // an exception.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Runs `job` on GLib's worker threads; used for the little blocking work the framework's own
// plugins do (starting the system opener).
void run_off_main(Job job) {
    GPtr<GTask> task(g_task_new(nullptr, nullptr, nullptr, nullptr));
    auto boxed = std::make_unique<Job>(std::move(job));
    g_task_set_task_data(task.get(), boxed.release(),
                         [](gpointer data) { std::unique_ptr<Job>(static_cast<Job*>(data)); });
    g_task_run_in_thread(task.get(), [](GTask*, gpointer, gpointer data, GCancellable*) {
        try {
            (*static_cast<Job*>(data))();
        } catch (...) {
        }
    });
}

std::string bridge_script(const std::string& key) {
    // The key lives only in this closure; pages of other origins and child frames never get
    // this script, so they cannot produce a call the shell accepts.
    return R"JS((() => {
  const key = ')JS" +
           key + R"JS(';
  const handler = window.webkit.messageHandlers.)JS" +
           message_handler_name + R"JS(;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const hasOwn = Object.prototype.hasOwnProperty;
  const P = Promise;
  const invoke = (cmd, args = {}) => new P((resolve, reject) => {
    let message;
    try {
      message = stringify({ key, cmd, args });
    } catch (e) {
      reject(String(e));
      return;
    }
    post(message).then((text) => {
      let reply;
      try {
        reply = parse(text);
      } catch (e) {
        reject('malformed reply from the shell');
        return;
      }
      if (reply !== null && hasOwn.call(reply, 'err')) reject(reply.err);
      else resolve(reply === null ? null : reply.ok);
    }, (e) => reject(String(e && e.message ? e.message : e)));
  });
  Object.defineProperty(window, '__SORVI_INTERNALS__', {
    value: Object.freeze({ invoke }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)JS";
}

const char* link_opener_script = R"JS((() => {
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  const invoke = window.__SORVI_INTERNALS__.invoke;
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find((el) => el && el.tagName === 'A');
    if (!anchor || !anchor.getAttribute('href')) return;
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(anchor.href);
    } catch (e) {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch((e) => console.error('[opener]', e));
  });
})();
)JS";

// Holds the page's pending reply until the call is answered on the main loop.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        if (!answered_) {
            answer(Reply{false, nullptr, "the call was dropped"});
        }
        webkit_script_message_reply_unref(reply_);
    }

    void answer(const Reply& reply) {
        if (answered_) {
            return;
        }
        answered_ = true;
        json envelope = reply.ok ? json{{"ok", reply.value}} : json{{"err", reply.error}};
        std::string text = to_json_text(envelope);
        GPtr<JSCValue> value(jsc_value_new_string(context_.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

private:
    WebKitScriptMessageReply* reply_;
    GPtr<JSCContext> context_;
    bool answered_ = false;
};

// Answers travel back to the main loop whatever thread gives them.
Resolver::Sink main_loop_sink(std::shared_ptr<PendingReply> pending) {
    return [pending = std::move(pending)](Reply reply) mutable {
        post_to_main([pending = std::move(pending), reply = std::move(reply)]() mutable {
            pending->answer(reply);
            pending.reset();
        });
    };
}

} // namespace

bool is_app_url(std::string_view url) {
    if (url.size() < app_origin.size() ||
        lower_ascii(url.substr(0, app_origin.size())) != app_origin) {
        return false;
    }
    if (url.size() == app_origin.size()) {
        return true;
    }
    char next = url[app_origin.size()];
    return next == '/' || next == '?' || next == '#';
}

void post_to_main(Job job) {
    auto boxed = std::make_unique<Job>(std::move(job));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<Job*>(data))();
            } catch (...) {
            }
            return G_SOURCE_REMOVE;
        },
        boxed.release(), [](gpointer data) { std::unique_ptr<Job>(static_cast<Job*>(data)); });
}

bool run_main_loop_until(const std::function<bool()>& done, int limit_ms) {
    bool expired = false;
    guint timer = g_timeout_add(
        static_cast<guint>(limit_ms),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    bool result = done();
    while (!result && !expired) {
        g_main_context_iteration(nullptr, TRUE);
        result = done();
    }
    if (!expired) {
        g_source_remove(timer);
    }
    return result;
}

class WindowImpl;

class App::Impl final : public AppHandle {
public:
    Window& create_window(const WindowConfig& config) override;
    Window* window(std::string_view label) override;
    const AppConfig& config() const override { return config_; }

    void handle_message(WindowImpl& window, JSCValue* value, WebKitScriptMessageReply* reply);
    void call_plugin(WindowImpl& window, const std::string& command, const json& args,
                     Resolver resolver);
    bool granted(WindowImpl& window, const std::string& command) const;
    void window_destroyed(const std::string& label);
    void serve(WebKitURISchemeRequest* request) const;

    AppConfig config_;
    std::string key_;
    std::string page_script_;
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

class WindowImpl final : public Window {
public:
    WindowImpl(App::Impl& app, const WindowConfig& config) : app_(app), label_(config.label) {
        content_.reset(webkit_user_content_manager_new());
        const char* const allow[] = {"plenx://localhost/*", nullptr};
        WebKitUserScript* script =
            webkit_user_script_new(app.page_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content_.get(), script);
        webkit_user_script_unref(script);
        g_signal_connect(content_.get(), "script-message-with-reply-received::sorvi",
                         G_CALLBACK(on_script_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content_.get(), message_handler_name, nullptr);

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
        set_icon(app.config_.window_icon_png);
        g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);

        view_ = make_view(true);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        std::string url = std::string(app_origin) + "/" + config.page;
        webkit_web_view_load_uri(view_, url.c_str());
    }

    ~WindowImpl() override {
        if (window_ != nullptr) {
            detach();
            GtkWidget* window = window_;
            window_ = nullptr;
            gtk_widget_destroy(window);
        }
        if (content_) {
            g_signal_handlers_disconnect_by_data(content_.get(), this);
            webkit_user_content_manager_unregister_script_message_handler(content_.get(),
                                                                          message_handler_name);
        }
    }

    const std::string& label() const override { return label_; }

    std::string uri() const override {
        const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
        return uri != nullptr ? uri : "";
    }

    std::string title() const override {
        const char* title =
            window_ != nullptr ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
        return title != nullptr ? title : "";
    }

    void evaluate(std::string function_body,
                  std::function<void(bool ok, std::string result)> done) override {
        if (view_ == nullptr) {
            done(false, "the window is closed");
            return;
        }
        using Done = std::function<void(bool, std::string)>;
        auto boxed = std::make_unique<Done>(std::move(done));
        webkit_web_view_call_async_javascript_function(
            view_, function_body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Done> done(static_cast<Done*>(data));
                GError* raw = nullptr;
                GPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &raw));
                GErrorPtr error(raw);
                if (error) {
                    (*done)(false, error->message != nullptr ? error->message : "failed");
                    return;
                }
                GCharPtr text(value ? jsc_value_to_json(value.get(), 0) : nullptr);
                (*done)(true, text ? text.get() : "null");
            },
            boxed.release());
    }

    void close() override {
        if (window_ != nullptr) {
            gtk_widget_destroy(window_);
        }
    }

    bool view_is_app() const { return view_is_app_; }

    // The address of the document the top frame shows now; a load that has only started does
    // not count.
    const std::string& committed_uri() const { return committed_uri_; }

private:
    WebKitWebView* make_view(bool app) {
        WebKitWebView* view = nullptr;
        if (app) {
            view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                app_.context_.get(), "user-content-manager",
                                                content_.get(), nullptr));
            webkit_web_view_set_cors_allowlist(view, cors_allowlist);
        } else {
            view = WEBKIT_WEB_VIEW(
                g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.context_.get(), nullptr));
        }
        view_is_app_ = app;
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        g_signal_connect(view, "create", G_CALLBACK(on_create), this);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
        committed_uri_.clear();
        return view;
    }

    // The top frame moves between the app's pages and pages of other origins in web views of
    // their own, so only app pages ever hold the page bridge or read answers without CORS.
    void replace_view(bool app, const std::string& url) {
        if (window_ == nullptr || view_ == nullptr) {
            return;
        }
        g_signal_handlers_disconnect_by_data(view_, this);
        gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        view_ = make_view(app);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show(GTK_WIDGET(view_));
        webkit_web_view_load_uri(view_, url.c_str());
    }

    void set_icon(const std::string& png) {
        if (png.empty()) {
            return;
        }
        GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
        bool loaded = gdk_pixbuf_loader_write(
            loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
        loaded = gdk_pixbuf_loader_close(loader.get(), nullptr) && loaded;
        GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
        if (pixbuf == nullptr) {
            return;
        }
        GPtr<GdkPixbuf> icon(gdk_pixbuf_scale_simple(pixbuf, 32, 32, GDK_INTERP_BILINEAR));
        gtk_window_set_icon(GTK_WINDOW(window_), icon.get());
    }

    void detach() {
        if (view_ != nullptr) {
            g_signal_handlers_disconnect_by_data(view_, this);
        }
        if (window_ != nullptr) {
            g_signal_handlers_disconnect_by_data(window_, this);
        }
    }

    static void on_window_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<WindowImpl*>(data);
        self->detach();
        self->window_ = nullptr;
        self->view_ = nullptr;
        self->app_.window_destroyed(self->label_);
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_COMMITTED) {
            const char* uri = webkit_web_view_get_uri(view);
            static_cast<WindowImpl*>(data)->committed_uri_ = uri != nullptr ? uri : "";
        }
    }

    // No second window, ever: window.open and links into new windows go nowhere.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
        return nullptr;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* self = static_cast<WindowImpl*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            return FALSE;
        }
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
            return FALSE;
        }
        const char* raw =
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        std::string url = raw != nullptr ? raw : "";
        bool app = is_app_url(url);
        if (app == self->view_is_app_) {
            return FALSE;
        }
        webkit_policy_decision_ignore(decision);
        // Not from inside the view's own signal: the view is about to be dropped.
        App::Impl* owner = &self->app_;
        std::weak_ptr<int> alive = owner->alive_;
        std::string label = self->label_;
        post_to_main([owner, alive, label, app, url] {
            if (alive.expired()) {
                return;
            }
            auto it = owner->windows_.find(label);
            if (it != owner->windows_.end()) {
                it->second->replace_view(app, url);
            }
        });
        return TRUE;
    }

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data) {
        auto* self = static_cast<WindowImpl*>(data);
        self->app_.handle_message(*self, value, reply);
        return TRUE;
    }

    App::Impl& app_;
    std::string label_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool view_is_app_ = true;
    std::string committed_uri_;
    GPtr<WebKitUserContentManager> content_;
};

Window& App::Impl::create_window(const WindowConfig& config) {
    if (windows_.count(config.label) != 0) {
        throw Error("a window labelled " + config.label + " already exists");
    }
    if (!context_) {
        throw Error("the application has no web context");
    }
    auto window = std::make_unique<WindowImpl>(*this, config);
    Window& ref = *window;
    windows_.emplace(config.label, std::move(window));
    return ref;
}

Window* App::Impl::window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

void App::Impl::window_destroyed(const std::string& label) {
    // The window object is dropped after GTK is done with the widget.
    post_to_main([this, alive = std::weak_ptr<int>(alive_), label] {
        if (alive.expired()) {
            return;
        }
        windows_.erase(label);
        if (windows_.empty() && running_) {
            gtk_main_quit();
        }
    });
}

void App::Impl::handle_message(WindowImpl& window, JSCValue* value,
                               WebKitScriptMessageReply* reply) {
    Resolver resolver(
        main_loop_sink(std::make_shared<PendingReply>(reply, jsc_value_get_context(value))));
    if (!jsc_value_is_string(value)) {
        resolver.reject("malformed call");
        return;
    }
    GCharPtr text(jsc_value_to_string(value));
    json message = json::parse(text ? text.get() : "", nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        resolver.reject("malformed call");
        return;
    }
    auto key = message.find("key");
    if (key == message.end() || !key->is_string() ||
        !constant_time_equal(key->get_ref<const std::string&>(), key_)) {
        resolver.reject("call refused: invalid key");
        return;
    }
    if (!window.view_is_app() || !is_app_url(window.committed_uri())) {
        resolver.reject("call refused: not an app page");
        return;
    }
    auto command = message.find("cmd");
    if (command == message.end() || !command->is_string()) {
        resolver.reject("malformed call");
        return;
    }
    const std::string& name = command->get_ref<const std::string&>();
    json args = json::object();
    if (auto a = message.find("args"); a != message.end()) {
        args = std::move(*a);
    }
    if (name.rfind(plugin_prefix, 0) == 0) {
        call_plugin(window, name, args, std::move(resolver));
        return;
    }
    InvokeRequest request{name, std::move(args), std::move(resolver), window.label()};
    if (!handler_ || !handler_(request)) {
        request.resolver.reject("Command " + name + " not found");
    }
}

bool App::Impl::granted(WindowImpl& window, const std::string& command) const {
    for (const Capability& capability : config_.capabilities) {
        bool for_window = std::find(capability.windows.begin(), capability.windows.end(),
                                    window.label()) != capability.windows.end();
        if (!for_window || (capability.local_pages_only && !is_app_url(window.committed_uri()))) {
            continue;
        }
        if (std::find(capability.commands.begin(), capability.commands.end(), command) !=
            capability.commands.end()) {
            return true;
        }
    }
    return false;
}

void App::Impl::call_plugin(WindowImpl& window, const std::string& command, const json& args,
                            Resolver resolver) {
    if (!granted(window, command)) {
        resolver.reject(command + " not allowed");
        return;
    }
    size_t bar = command.find('|');
    std::string plugin = command.substr(plugin_prefix.size(), bar - plugin_prefix.size());
    std::string name = bar == std::string::npos ? std::string() : command.substr(bar + 1);
    for (const Plugin& p : plugins_) {
        if (p.name != plugin) {
            continue;
        }
        if (auto it = p.commands.find(name); it != p.commands.end()) {
            it->second(args, PluginCall{config_, window}, std::move(resolver));
            return;
        }
    }
    resolver.reject(command + " is not supported by this shell");
}

void App::Impl::serve(WebKitURISchemeRequest* request) const {
    const char* raw = webkit_uri_scheme_request_get_path(request);
    std::string path = raw != nullptr && *raw != '\0' ? raw : "/";
    if (path == "/") {
        path = "/index.html";
    }
    std::optional<Asset> asset = assets_ ? assets_->load(path) : std::nullopt;
    int status = asset ? 200 : 404;
    if (!asset) {
        asset = Asset{"Not Found", "text/plain; charset=utf-8"};
    }
    auto body = std::make_unique<std::string>(std::move(asset->bytes));
    gsize size = body->size();
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), size,
        [](gpointer data) { std::unique_ptr<std::string>(static_cast<std::string*>(data)); },
        body.get());
    body.release();
    GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status),
                                          status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response.get(), asset->mime_type.c_str());
    // The type also as a header, so the page's fetch() sees it; the response takes the headers.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

namespace {

std::optional<std::string> text_arg(const json& args, const char* key) {
    if (!args.is_object()) {
        return std::nullopt;
    }
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

Plugin app_plugin() {
    Plugin p{"app", "", {}};
    auto value = [](std::string AppConfig::*field) {
        return [field](const json&, PluginCall call, Resolver resolver) {
            resolver.resolve(call.config.*field);
        };
    };
    p.commands["name"] = value(&AppConfig::product_name);
    p.commands["version"] = value(&AppConfig::version);
    p.commands["identifier"] = value(&AppConfig::identifier);
    p.commands["sorvi_version"] = [](const json&, PluginCall, Resolver resolver) {
        resolver.resolve(framework_version);
    };
    p.commands["bundle_type"] = [](const json&, PluginCall, Resolver resolver) {
        resolver.resolve(nullptr);
    };
    return p;
}

Plugin window_plugin() {
    Plugin p{"window", "", {}};
    p.commands["title"] = [](const json&, PluginCall call, Resolver resolver) {
        resolver.resolve(call.window.title());
    };
    p.commands["get_all_windows"] = [](const json&, PluginCall call, Resolver resolver) {
        resolver.resolve(json::array({call.window.label()}));
    };
    return p;
}

Plugin webview_plugin() {
    Plugin p{"webview", "", {}};
    p.commands["get_all_webviews"] = [](const json&, PluginCall call, Resolver resolver) {
        resolver.resolve(json::array(
            {json{{"label", call.window.label()}, {"windowLabel", call.window.label()}}}));
    };
    return p;
}

} // namespace

Plugin opener_plugin() {
    Plugin p{"opener", link_opener_script, {}};
    p.commands["open_url"] = [](const json& args, PluginCall call, Resolver resolver) {
        auto url = text_arg(args, "url");
        if (!url) {
            resolver.reject("command plugin:opener|open_url missing required key url");
            return;
        }
        auto scope = call.config.plugin_scopes.find("opener");
        bool allowed =
            scope != call.config.plugin_scopes.end() &&
            std::any_of(scope->second.begin(), scope->second.end(),
                        [&](const std::string& pattern) { return glob_match(pattern, *url); });
        // Every pattern of the scope begins with a scheme, so an allowed URL never starts with
        // "-" and cannot reach the opener as an option.
        if (!allowed || url->empty() || (*url)[0] == '-') {
            resolver.reject("Not allowed to open this URL: it is outside the opener's scope");
            return;
        }
        auto work = [url = *url, resolver = std::move(resolver)]() mutable {
            try {
                spawn_detached({system_opener, url}, temp_dir(), ChildOutput::Discard);
                resolver.resolve(nullptr);
            } catch (const std::exception& e) {
                resolver.reject(std::string(system_opener) + " failed: " + e.what());
            }
        };
        run_off_main(std::move(work));
    };
    p.commands["reveal_item_in_dir"] = [](const json&, PluginCall, Resolver resolver) {
        resolver.reject("plugin:opener|reveal_item_in_dir is not supported by this shell");
    };
    return p;
}

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() {
    if (impl_) {
        impl_->windows_.clear();
    }
}

AppHandle& App::handle() {
    return *impl_;
}

std::optional<std::string> App::start() {
    if (!impl_->setup_) {
        return std::nullopt;
    }
    try {
        return impl_->setup_(*impl_);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

int App::run() {
    post_to_main([this] {
        if (auto error = start()) {
            std::fprintf(stderr, "Failed to setup app: %s\n", error->c_str());
            std::fflush(stderr);
            std::_Exit(101);
        }
    });
    impl_->running_ = true;
    gtk_main();
    impl_->running_ = false;
    impl_->windows_.clear();
    return 0;
}

struct Builder::State {
    std::string key = random_hex(32);
    std::vector<Plugin> plugins;
    InvokeHandler handler;
    SetupHook setup;
    std::shared_ptr<const AssetSource> assets;
};

Builder::Builder() : state_(std::make_unique<State>()) {}
Builder::Builder(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::plugin(Plugin plugin) {
    state_->plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    state_->handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    state_->setup = std::move(hook);
    return *this;
}

Builder& Builder::assets(std::shared_ptr<const AssetSource> source) {
    state_->assets = std::move(source);
    return *this;
}

App Builder::build(AppConfig config) {
    if (!state_) {
        throw Error("the builder was already used");
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        throw Error("cannot open the display");
    }
    auto impl = std::make_unique<App::Impl>();
    impl->config_ = std::move(config);
    impl->key_ = std::move(state_->key);
    impl->handler_ = std::move(state_->handler);
    impl->setup_ = std::move(state_->setup);
    impl->assets_ = std::move(state_->assets);
    impl->plugins_ = {app_plugin(), window_plugin(), webview_plugin()};
    impl->page_script_ = bridge_script(impl->key_);
    for (Plugin& p : state_->plugins) {
        if (!p.page_script.empty()) {
            impl->page_script_ += p.page_script;
        }
        impl->plugins_.push_back(std::move(p));
    }
    state_.reset();

    // Page storage (localStorage, IndexedDB) lives in the user's data folder and survives runs.
    auto data_base = user_data_dir().value_or(std::filesystem::path(".")) / "plenx";
    auto cache_base = user_cache_dir().value_or(std::filesystem::path(".")) / "plenx";
    ensure_private_dir(data_base / "webdata");
    ensure_private_dir(cache_base / "webcache");
    GPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", (data_base / "webdata").c_str(), "base-cache-directory",
        (cache_base / "webcache").c_str(), nullptr));
    impl->context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
    webkit_web_context_register_uri_scheme(
        impl->context_.get(), std::string(app_scheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) {
            static_cast<const App::Impl*>(self)->serve(request);
        },
        impl.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(app_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(app_scheme).c_str());
    return App(std::move(impl));
}

} // namespace plenx::platform
