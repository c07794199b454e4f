// The application: its web context and app URI scheme, its windows, the event loop, and the
// builder that puts them together.
#include "platform/app_impl.hpp"

#include "common/error.hpp"
#include "platform/folders.hpp"
#include "platform/random.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace plenx::platform {

namespace {

// Folds only A to Z, whatever the locale, so the bytes of UTF-8 text stay as they are.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
    return out;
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

// GLib carries one raw pointer, so the job is boxed and its ownership passes to the idle source.
// The destroy callback frees the box after the run, and also when the source is dropped before it
// ran.
void post_to_main(Job job) {
    auto boxed = std::make_unique<Job>(std::move(job));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // An exception must not unwind through GLib's C frames, so whatever the job throws
            // ends here unreported. A job that can fail has to pass on its own errors.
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
    // The timer also wakes the blocking iteration below, which could otherwise wait forever when
    // no event arrives.
    guint timer = g_timeout_add(
        static_cast<guint>(limit_ms),
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    // Asked before the first iteration, so a condition that already holds returns without
    // dispatching anything.
    bool result = done();
    while (!result && !expired) {
        g_main_context_iteration(nullptr, TRUE);
        result = done();
    }
    // A timer that fired has removed itself. One still pending holds the address of the local
    // `expired` and has to go before this function returns.
    if (!expired) {
        g_source_remove(timer);
    }
    return result;
}

// The map owns the window through a pointer, so the returned reference survives later insertions
// and stays valid until the entry is erased. The window enters the map only once it is built: a
// throwing constructor leaves no entry behind.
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

GtkWindow* App::Impl::any_window() const {
    // Goes in label order and passes over entries that have no GTK widget.
    for (const auto& [label, window] : windows_) {
        if (GtkWindow* gtk = window->gtk_window()) {
            return gtk;
        }
    }
    return nullptr;
}

// Until the queued job runs, the label stays taken and create_window refuses it. The label is
// captured by copy because the job outlives this call.
void App::Impl::window_destroyed(const std::string& label) {
    // The window object is dropped after GTK is done with the widget.
    post_to_main([this, alive = std::weak_ptr<int>(alive_), label] {
        if (alive.expired()) {
            return;
        }
        windows_.erase(label);
        // `running_` is set only around the gtk_main of run(). When a caller drives the loop
        // itself, closing the last window must not try to quit it.
        if (windows_.empty() && running_) {
            gtk_main_quit();
        }
    });
}

void App::Impl::serve(WebKitURISchemeRequest* request) const {
    const char* raw = webkit_uri_scheme_request_get_path(request);
    // A null, empty or "/" path ends up as "/index.html". Without an asset source every path is
    // answered with 404.
    std::string path = raw != nullptr && *raw != '\0' ? raw : "/";
    if (path == "/") {
        path = "/index.html";
    }
    std::optional<Asset> asset = assets_ ? assets_->load(path) : std::nullopt;
    int status = asset ? 200 : 404;
    if (!asset) {
        asset = Asset{"Not Found", "text/plain; charset=utf-8"};
    }
    // The bytes move to the heap so that GBytes can point at them without a copy and outlive this
    // call. The MIME type stays in `asset` for the headers below.
    auto body = std::make_unique<std::string>(std::move(asset->bytes));
    gsize size = body->size();
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), size,
        [](gpointer data) { std::unique_ptr<std::string>(static_cast<std::string*>(data)); },
        body.get());
    // GBytes now frees the string through its callback, so the unique_ptr must let go of it.
    body.release();
    GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    // The stream keeps its own reference, so this gives up only the local one.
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

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
// Windows hold a reference to the Impl, so they are destroyed while all its members still exist;
// left to the Impl's own destructor, `alive_` would be gone before them. A moved-from App has no
// Impl.
App::~App() {
    if (impl_) {
        impl_->windows_.clear();
    }
}

AppHandle& App::handle() {
    return *impl_;
}

// nullopt means success, also when there is no hook. A thrown std::exception becomes the same kind
// of error text that a hook can return, so callers handle one form of failure.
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

// The hook is queued, not called, so it runs inside gtk_main with `running_` already true and
// windows closed from then on can end the loop. The job holds `this`, so the App must not move
// before it has run.
int App::run() {
    post_to_main([this] {
        if (auto error = start()) {
            std::fprintf(stderr, "Failed to setup app: %s\n", error->c_str());
            // _Exit skips destructors and exit handlers and need not flush streams, so the message
            // is flushed first.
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

// Collects the parts until build() moves them out. The key is drawn when the State is made, so it
// exists before any plugin is added.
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

// A builder works once: the state is dropped below, so a second call, or one on a moved-from
// builder, throws. A display failure comes before anything is moved and leaves the state intact.
App Builder::build(AppConfig config) {
    if (!state_) {
        throw Error("the builder was already used");
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        throw Error("cannot open the display");
    }
    std::string plugin_scripts;
    // Scripts are joined in the order the plugins were added with nothing between them, so each
    // must end its own last statement.
    for (const Plugin& p : state_->plugins) {
        plugin_scripts += p.page_script;
    }
    auto impl = std::make_unique<App::Impl>(std::move(config),
                                            PageBridge(std::move(state_->key), plugin_scripts));
    impl->handler_ = std::move(state_->handler);
    impl->setup_ = std::move(state_->setup);
    impl->assets_ = std::move(state_->assets);
    impl->plugins_ = builtin_plugins();
    for (Plugin& p : state_->plugins) {
        impl->plugins_.push_back(std::move(p));
    }
    state_.reset();

    // Page storage (localStorage, IndexedDB) lives in the user's data folder and survives runs.
    auto data_base = user_data_dir().value_or(std::filesystem::path(".")) / "plenx";
    // When no cache folder can be determined, this is "./plenx", relative to the working
    // directory.
    auto cache_base = user_cache_dir().value_or(std::filesystem::path(".")) / "plenx";
    ensure_private_dir(data_base / "webdata");
    ensure_private_dir(cache_base / "webcache");
    GPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", (data_base / "webdata").c_str(), "base-cache-directory",
        (cache_base / "webcache").c_str(), nullptr));
    impl->context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
    // The callback keeps a raw pointer to the Impl. It stays valid when the App moves, since a
    // move hands on the unique_ptr and leaves the object where it is.
    webkit_web_context_register_uri_scheme(
        impl->context_.get(), std::string(app_scheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) {
            static_cast<const App::Impl*>(self)->serve(request);
        },
        impl.get(), nullptr);
    route_downloads(impl->context_.get(), *impl);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(app_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(app_scheme).c_str());
    // Local: pages of other origins can neither load nor link into the app, and the app's own
    // documents get the read access described in WindowImpl::make_view.
    webkit_security_manager_register_uri_scheme_as_local(security, std::string(app_scheme).c_str());
    return App(std::move(impl));
}

} // namespace plenx::platform
