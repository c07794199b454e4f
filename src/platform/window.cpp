/*
 * Drives one top-level GTK window around a WebKit view that shows either the app's own pages or a
 * page of another origin. The two kinds need differently built views, since only app views get the
 * content manager the bridge is attached to. When a main document's response belongs to the other
 * kind, on_decide_policy refuses it and queues replace_view, which builds a fitting view and loads
 * the address there. Once GTK has destroyed the window, window_ and view_ are null, and uri,
 * title, evaluate and close test for that first.
 */
#include "platform/app_impl.hpp"

namespace plenx::platform {

WindowImpl::WindowImpl(App::Impl& app, const WindowConfig& config)
    : app_(app), label_(config.label), background_(config.background) {
    // This has to come before make_view(true), which passes the content manager to the view as a
    // construction property.
    content_.reset(webkit_user_content_manager_new());
    app.bridge_.attach(content_.get(), *this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
    set_icon(app.config_.window_icon_png);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);

    view_ = make_view(true);
    set_background(nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    std::string url = std::string(app_origin) + "/" + config.page;
    webkit_web_view_load_uri(view_, url.c_str());
}

WindowImpl::~WindowImpl() {
    if (window_ != nullptr) {
        // Disconnecting first keeps on_window_destroy from running on an object that is being
        // destructed and from reporting to the app. If GTK already destroyed the window, window_
        // is null and only the bridge is left to detach.
        detach();
        GtkWidget* window = window_;
        window_ = nullptr;
        gtk_widget_destroy(window);
    }
    if (content_) {
        app_.bridge_.detach(content_.get(), *this);
    }
}

std::string WindowImpl::uri() const {
    const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    return uri != nullptr ? uri : "";
}

std::string WindowImpl::title() const {
    const char* title = window_ != nullptr ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
    return title != nullptr ? title : "";
}

void WindowImpl::evaluate(std::string function_body,
                          std::function<void(bool ok, std::string result)> done,
                          ScriptWorld world) {
    // On this path done runs before evaluate returns; otherwise it runs later, from the main loop,
    // so callers must cope with both.
    if (view_ == nullptr) {
        done(false, "the window is closed");
        return;
    }
    using Done = std::function<void(bool, std::string)>;
    // The C callback carries a single pointer, so the function object moves to the heap. release()
    // below hands it to the callback, whose unique_ptr takes it back and frees it on both the
    // error and the success path.
    auto boxed = std::make_unique<Done>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view_, function_body.c_str(), -1, nullptr,
        world == ScriptWorld::Bridge ? bridge_world : nullptr, nullptr, nullptr,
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
            // A missing value, or one without a JSON form such as undefined, gives no text here
            // and is reported as success with the JSON text "null".
            GCharPtr text(value ? jsc_value_to_json(value.get(), 0) : nullptr);
            (*done)(true, text ? text.get() : "null");
        },
        boxed.release());
}

void WindowImpl::show_app_page(const std::string& page) {
    std::string url = std::string(app_origin) + "/" + page;
    // A view built for another origin lacks the bridge, so it cannot simply load an app page and
    // is replaced. An app view is kept and only navigated.
    if (!view_is_app_) {
        replace_view(true, url);
    } else if (view_ != nullptr) {
        webkit_web_view_load_uri(view_, url.c_str());
    }
}

void WindowImpl::close() {
    if (window_ != nullptr) {
        // The destroy signal runs on_window_destroy within this call, which clears both widget
        // pointers and tells the app, so nothing of this object is used afterwards.
        gtk_widget_destroy(window_);
    }
}

WebKitWebView* WindowImpl::make_view(bool app) {
    WebKitWebView* view = nullptr;
    if (app) {
        view =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.context_.get(),
                                         "user-content-manager", content_.get(), nullptr));
        // App pages may read answers of any web server even when it sends no CORS headers: the
        // protocol client talks to the groupware server straight from the page. The app scheme
        // is registered as local, so this grants that to documents of the app's own origin only;
        // frames of other origins inside an app page (an office editor) read under the usual
        // rules. (WebKit's CORS allow-list would exempt every frame of the view.) The page's
        // policy keeps its connections to web addresses.
        webkit_settings_set_allow_universal_access_from_file_urls(
            webkit_web_view_get_settings(view), TRUE);
    } else {
        // Without a "user-content-manager" property WebKit gives the view one of its own, so pages
        // of other origins do not share the one the bridge is attached to.
        view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.context_.get(), nullptr));
    }
    // on_decide_policy compares each main document with this flag, so it must describe the new
    // view before anything is loaded into it.
    view_is_app_ = app;
    if (app) {
        set_background(view);
    }
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    connect_page_signals(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    // The new view has committed nothing yet, and the address of the view before it must not
    // linger.
    committed_uri_.clear();
    return view;
}

void WindowImpl::replace_view(bool app, const std::string& url) {
    if (window_ == nullptr || view_ == nullptr) {
        return;
    }
    // The handlers go first so that the old view cannot call back while it is torn down. Removing
    // it drops the container's reference, so view_ must not be used again until make_view assigns
    // the new one.
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    view_ = make_view(app);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The constructor's gtk_widget_show_all reached only the first view; a later one starts hidden
    // and has to be shown itself.
    gtk_widget_show(GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, url.c_str());
}

// The window itself when `view` is null, else the view, before either paints anything else.
void WindowImpl::set_background(WebKitWebView* view) {
    GdkRGBA colour;
    // An empty or unreadable colour leaves the default look. Text that does not parse as a colour
    // thus never gets into the CSS rule built below.
    if (background_.empty() || !gdk_rgba_parse(&colour, background_.c_str())) {
        return;
    }
    if (view != nullptr) {
        webkit_web_view_set_background_color(view, &colour);
        return;
    }
    GPtr<GtkCssProvider> css(gtk_css_provider_new());
    std::string rule = "window { background-color: " + background_ + "; }";
    if (gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr)) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(window_),
                                       GTK_STYLE_PROVIDER(css.get()),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
}

void WindowImpl::set_icon(const std::string& png) {
    if (png.empty()) {
        return;
    }
    GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    bool loaded = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                          png.size(), nullptr);
    // The loader has to be closed even after a failed write, so the close call stands left of the
    // &&. The image counts as loaded only if both succeeded.
    loaded = gdk_pixbuf_loader_close(loader.get(), nullptr) && loaded;
    GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (pixbuf == nullptr) {
        return;
    }
    // The loader owns pixbuf, whereas the scaled copy is ours; the window takes its own reference,
    // so the copy can be released on return.
    GPtr<GdkPixbuf> icon(gdk_pixbuf_scale_simple(pixbuf, 32, 32, GDK_INTERP_BILINEAR));
    gtk_window_set_icon(GTK_WINDOW(window_), icon.get());
}

void WindowImpl::detach() {
    if (view_ != nullptr) {
        // Matching by data removes every handler that was connected with this object as its
        // argument, so a newly connected signal needs no extra line here.
        g_signal_handlers_disconnect_by_data(view_, this);
    }
    if (window_ != nullptr) {
        g_signal_handlers_disconnect_by_data(window_, this);
    }
}

void WindowImpl::on_window_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WindowImpl*>(data);
    // GTK destroys the view along with its window, so both pointers are dropped here. The app is
    // told last, when the object no longer refers to any widget.
    self->detach();
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->app_.window_destroyed(self->label_);
}

void WindowImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // Waiting for the commit means that an address merely requested, or one that redirects
    // elsewhere, is not recorded as the page shown.
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        static_cast<WindowImpl*>(data)->committed_uri_ = uri != nullptr ? uri : "";
    }
}

// Returning TRUE tells WebKit that the decision has been dealt with here; FALSE leaves it to
// WebKit's default handling.
gboolean WindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<WindowImpl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        // A page of another origin shown in the window must not lead it into the app: an
        // address of the app carries the sign-in's server and the route the app acts on. Only
        // the shell itself brings the app back (show_app_page).
        if (!self->view_is_app_ && leads_into_app(decision)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    if (download_instead(decision, type)) {
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Only the main document decides which kind of view is needed; frames and subresources of
    // another origin load in the current one.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        return FALSE;
    }
    const char* raw =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    std::string url = raw != nullptr ? raw : "";
    bool app = is_app_url(url);
    // For example, an app view receiving a main document from an outside web address has app false
    // and view_is_app_ true, so the response is refused and replace_view(false, url) is queued.
    if (app == self->view_is_app_) {
        return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    // Not from inside the view's own signal: the view is about to be dropped.
    App::Impl* owner = &self->app_;
    // The queued function may run after the app or the window is gone. The weak pointer guards the
    // raw owner pointer, and the window is looked up again by label instead of capturing self.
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

} // namespace plenx::platform
