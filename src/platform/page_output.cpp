// What a page sends out of the web view: print jobs, downloads, and the windows it opens with
// window.open. Tests set PLENX_PRINT_TO_FILE (a PDF file to print into) and PLENX_DOWNLOAD_DIR
// (the folder downloads go to) where a person would answer a dialog.
#include "platform/app_impl.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtk/gtk.h>

namespace plenx::platform {

namespace {

// A variable that is set but empty counts as not set. The pointer belongs to the environment and
// must not be freed.
const char* env_path(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// For a widget that is in no window GTK returns the topmost widget, possibly the widget itself, so
// the type is checked before the cast. Null means a dialog without a parent.
GtkWindow* toplevel_of(GtkWidget* widget) {
    GtkWidget* top = widget != nullptr ? gtk_widget_get_toplevel(widget) : nullptr;
    return top != nullptr && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer) {
    if (const char* file = env_path("PLENX_PRINT_TO_FILE")) {
        GPtr<GtkPrintSettings> settings(gtk_print_settings_new());
        gtk_print_settings_set_printer(settings.get(), "Print to File");
        // g_filename_to_uri takes absolute paths only, so PLENX_PRINT_TO_FILE has to hold one.
        GCharPtr uri(g_filename_to_uri(file, nullptr, nullptr));
        gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
        gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        webkit_print_operation_set_print_settings(operation, settings.get());
        // Prints at once with the settings above and shows no dialog. TRUE, here and below, keeps
        // WebKit from starting its own print handling as well.
        webkit_print_operation_print(operation);
        return TRUE;
    }
    webkit_print_operation_run_dialog(operation, toplevel_of(GTK_WIDGET(view)));
    return TRUE;
}

// A file name as the page suggested it, without any folder part.
std::string plain_name(const char* suggested) {
    // "../../a.pdf" becomes "a.pdf". "docs/" has no file name after the slash and ".." is kept by
    // filename(), so both fall through to the check below and become "download".
    std::string name =
        suggested != nullptr ? std::filesystem::path(suggested).filename().string() : std::string();
    if (name.empty() || name == "." || name == "..") {
        name = "download";
    }
    return name;
}

// A path in `folder` for `name` that names no file yet: "report.pdf", "report (1).pdf", ...
std::filesystem::path free_path(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::path base(name);
    // Only the last extension is split off: a second "a.tar.gz" is saved as "a.tar (1).gz".
    std::string stem = base.stem().string(), extension = base.extension().string();
    std::filesystem::path candidate = folder / name;
    for (int n = 1; std::filesystem::exists(candidate); ++n) {
        candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    }
    return candidate;
}

// Chooses where a download goes, or cancels it. Each path returns TRUE, because the decision has
// been made here and WebKit must not apply its default.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* app = static_cast<App::Impl*>(data);
    std::string name = plain_name(suggested);
    if (const char* folder = env_path("PLENX_DOWNLOAD_DIR")) {
        // Overwriting is not switched on here, so the path has to be one that does not exist yet,
        // which is what free_path looks for.
        webkit_download_set_destination(download, free_path(folder, name).c_str());
        return TRUE;
    }
    GtkWindow* parent = app->any_window();
    GPtr<GtkFileChooserNative> chooser(gtk_file_chooser_native_new(
        "Save File", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel"));
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser.get());
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    gtk_file_chooser_set_current_name(files, name.c_str());
    // The folder is null when the desktop has no download directory configured; the chooser then
    // keeps its own starting folder.
    if (const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
        gtk_file_chooser_set_current_folder(files, downloads);
    }
    // Runs a nested main loop until the dialog is answered, so other events are handled while this
    // function waits.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser.get())) == GTK_RESPONSE_ACCEPT) {
        GCharPtr path(gtk_file_chooser_get_filename(files));
        if (path) {
            // The dialog has already asked about replacing an existing file, so WebKit may
            // overwrite it.
            webkit_download_set_allow_overwrite(download, TRUE);
            webkit_download_set_destination(download, path.get());
            return TRUE;
        }
    }
    // Reached when the dialog was dismissed, and also when the chosen place has no local path.
    webkit_download_cancel(download);
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer app) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), app);
}

// A window opened by a page with window.open: a web view of its own in the opener's web
// process, so the opener can write into a blank one (a printable page). It never shows the
// app's pages and has neither the page bridge nor the app pages' read access.
class PageWindow {
public:
    explicit PageWindow(WebKitWebView* opener) {
        GPtr<WebKitSettings> settings(webkit_settings_new());
        // Keeps scripts in the new view from opening further windows without an action of the
        // user.
        webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
        // A related view shares the opener's user content, whose scripts stand down outside
        // the app's pages.
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener,
                                             "settings", settings.get(), nullptr));
        connect_page_signals(view_);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_policy), nullptr);
        g_signal_connect(view_, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
        g_signal_connect(view_, "close", G_CALLBACK(on_close), this);
        g_signal_connect(view_, "notify::title", G_CALLBACK(on_title), this);
        // Until it is shown, the view belongs to this object.
        g_object_ref_sink(view_);
    }
    PageWindow(const PageWindow&) = delete;
    PageWindow& operator=(const PageWindow&) = delete;

    WebKitWebView* view() const { return view_; }

private:
    // Private, so the object can live only on the heap and is deleted by its own callbacks. This
    // gives back the reference taken in the constructor, which is held besides the one the
    // window's container takes.
    ~PageWindow() { g_object_unref(view_); }

    static void on_ready_to_show(WebKitWebView* view, gpointer data) {
        auto* self = static_cast<PageWindow*>(data);
        // A repeated signal must not build a second window around the same view.
        if (self->window_ != nullptr) {
            return;
        }
        self->window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GdkRectangle geometry{0, 0, 0, 0};
        webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view),
                                              &geometry);
        // Width and height fall back separately: a page that asked for a width of 400 and no
        // height gets 400 by 700.
        gtk_window_set_default_size(GTK_WINDOW(self->window_),
                                    geometry.width > 0 ? geometry.width : 900,
                                    geometry.height > 0 ? geometry.height : 700);
        g_signal_connect(self->window_, "destroy", G_CALLBACK(on_window_destroy), self);
        gtk_container_add(GTK_CONTAINER(self->window_), GTK_WIDGET(view));
        // A title that arrived before the window existed was skipped by on_title, so it is applied
        // by hand now.
        on_title(view, nullptr, self);
        gtk_widget_show_all(self->window_);
    }

    static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                              WebKitPolicyDecisionType type, gpointer) {
        // The type is tested first because leads_into_app casts to a navigation decision, which a
        // response decision is not. App addresses are refused since this view has no page bridge.
        if ((type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && leads_into_app(decision)) ||
            type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return download_instead(decision, type);
    }

    static void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
        auto* self = static_cast<PageWindow*>(data);
        const char* title = webkit_web_view_get_title(view);
        if (self->window_ != nullptr) {
            gtk_window_set_title(GTK_WINDOW(self->window_),
                                 title != nullptr && *title != '\0' ? title : "plenx");
        }
    }

    // Destroying the window runs on_window_destroy, which deletes this object, so self must not be
    // used after that call. A view closed before it was shown has no window to trigger this, so
    // the object is deleted directly.
    static void on_close(WebKitWebView*, gpointer data) {
        auto* self = static_cast<PageWindow*>(data);
        if (self->window_ != nullptr) {
            gtk_widget_destroy(self->window_);
        } else {
            delete self;
        }
    }

    static void on_window_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<PageWindow*>(data);
        // The view can outlive this object if something else still holds a reference, so its
        // handlers are cut off before the pointer they carry becomes invalid.
        g_signal_handlers_disconnect_by_data(self->view_, self);
        delete self;
    }

    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
};

// Returning null refuses the window. Otherwise WebKit gets the new view, and the PageWindow is
// stored nowhere: it frees itself in on_close or on_window_destroy.
GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer) {
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The app has one window; its pages never open in another.
    if (target != nullptr && is_app_url(target)) {
        return nullptr;
    }
    auto* window = new PageWindow(opener);
    return GTK_WIDGET(window->view());
}

} // namespace

// The decision has to be of a navigation type; callers test that before they call.
bool leads_into_app(WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    return target != nullptr && is_app_url(target);
}

// Returns true when it has turned the response into a download, and false when the decision is
// still open. A PDF sent as "attachment" is downloaded even if the view could show it; a type the
// view cannot show is downloaded without any such header.
bool download_instead(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return false;
    }
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    bool attachment = false;
    // A response that did not come over HTTP may have no headers; then only the MIME type decides.
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(
            webkit_response_policy_decision_get_response(response))) {
        char* disposition = nullptr;
        attachment = soup_message_headers_get_content_disposition(headers, &disposition, nullptr) &&
                     disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0;
        g_free(disposition);
    }
    if (!attachment && webkit_response_policy_decision_is_mime_type_supported(response)) {
        return false;
    }
    webkit_policy_decision_download(decision);
    return true;
}

void connect_page_signals(WebKitWebView* view) {
    g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

// Connected on the context, so it covers downloads of all the views that use it. The app pointer
// is kept by the handlers and has to stay valid as long as downloads can start.
void route_downloads(WebKitWebContext* context, App::Impl& app) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &app);
}

} // namespace plenx::platform
