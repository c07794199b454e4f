// Start-up benchmark: whole processes, from fork to the first paint of the sign-in view, for the
// shell and, side by side in the same run, for a bare WebKitGTK window painting a static page.
// Both children detect their first paint the same way (the page's element exists and two
// animation frames have passed), so the ratio compares like with like. Needs a display
// (scripts/bench.sh provides one). This bench is the one program outside src/platform/ that
// uses WebKitGTK directly: its baseline is WebKitGTK itself.

#include "main/app.hpp"
#include "main/app_context.hpp"
#include "main/runtime.hpp"
#include "resources/resource_table.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtk/gtk.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <webkit2/webkit2.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int runs = 7;
constexpr double target_ratio = 1.3;
constexpr const char* painted_probe = R"(
    if (!document.querySelector('#login-username')) return false;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return true;)";

// Tells the parent, through the pipe it gave, that the page has painted.
void report_painted() {
    if (const char* fd = std::getenv("PLENX_BENCH_FD")) {
        ssize_t ignored = ::write(std::atoi(fd), "p", 1);
        (void)ignored;
    }
    std::_Exit(0);
}

// Asks `view` every few milliseconds whether the page has painted.
void poll_until_painted(WebKitWebView* view) {
    g_timeout_add(
        5,
        [](gpointer data) -> gboolean {
            auto* view = static_cast<WebKitWebView*>(data);
            static bool asking = false;
            if (asking) {
                return G_SOURCE_CONTINUE;
            }
            asking = true;
            webkit_web_view_call_async_javascript_function(
                view, painted_probe, -1, nullptr, nullptr, nullptr, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer) {
                    asking = false;
                    GError* error = nullptr;
                    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                        WEBKIT_WEB_VIEW(source), result, &error);
                    if (error != nullptr) {
                        g_error_free(error);
                        return;
                    }
                    bool painted = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
                    g_object_unref(value);
                    if (painted) {
                        report_painted();
                    }
                },
                nullptr);
            return G_SOURCE_CONTINUE;
        },
        view);
}

WebKitWebView* find_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        return WEBKIT_WEB_VIEW(widget);
    }
    if (GTK_IS_BIN(widget)) {
        return find_view(gtk_bin_get_child(GTK_BIN(widget)));
    }
    return nullptr;
}

int bare_child() {
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view,
                              "<!doctype html><html><body style=\"background:#000\">"
                              "<input id=\"login-username\"></body></html>",
                              "http://localhost/");
    poll_until_painted(view);
    gtk_main();
    return 1;
}

// The shell's own start-up steps, as run_app takes them, then the wait for the sign-in view.
int shell_child() {
    static plenx::Runtime runtime;
    plenx::platform::Builder builder;
    plenx::configure_builder(builder, runtime.services(),
                             std::make_shared<plenx::resources::EmbeddedAssets>());
    plenx::platform::App app = builder.build(plenx::build_app_context());
    if (app.start()) {
        return 1;
    }
    GList* toplevels = gtk_window_list_toplevels();
    WebKitWebView* view = nullptr;
    for (GList* item = toplevels; item != nullptr && view == nullptr; item = item->next) {
        view = find_view(GTK_WIDGET(item->data));
    }
    g_list_free(toplevels);
    if (view == nullptr) {
        return 1;
    }
    poll_until_painted(view);
    gtk_main();
    return 1;
}

// One whole process: milliseconds from fork to its report, or a negative value on failure.
double time_child(const char* kind) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    auto started = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        ::setenv("PLENX_BENCH_FD", fd.c_str(), 1);
        ::execl("/proc/self/exe", "startup_bench", "--child", kind, nullptr);
        ::_exit(127);
    }
    ::close(fds[1]);
    char mark = 0;
    double ms = -1;
    if (::read(fds[0], &mark, 1) == 1) {
        ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    }
    ::close(fds[0]);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return ms;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
        return std::strcmp(argv[2], "bare") == 0 ? bare_child() : shell_child();
    }
    // Fresh folders, so page storage and caches of earlier runs do not count.
    fs::path root =
        fs::temp_directory_path() / ("plenx-startup-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);

    std::vector<double> shell, bare;
    for (int i = 0; i < runs; ++i) {
        double b = time_child("bare"), s = time_child("shell");
        if (b < 0 || s < 0) {
            std::fprintf(stderr, "startup_bench: a run did not paint (bare %.0f, shell %.0f)\n", b,
                         s);
            fs::remove_all(root);
            return 1;
        }
        bare.push_back(b);
        shell.push_back(s);
    }
    fs::remove_all(root);
    double ratio = median(shell) / median(bare);
    std::printf("startup: shell to the painted sign-in view %.0f ms, bare WebKitGTK window %.0f ms "
                "(medians of %d runs): %.2f x (target <= %.1f x) %s\n",
                median(shell), median(bare), runs, ratio, target_ratio,
                ratio <= target_ratio ? "ok" : "OVER TARGET");
    return 0;
}
