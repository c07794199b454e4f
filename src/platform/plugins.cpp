// The framework's own plugins, and the link opener with its URL scope.
#include "common/mailto.hpp"
#include "platform/app_impl.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/scripts.hpp"

#include <algorithm>

namespace plenx::platform {

using nlohmann::json;

namespace {

// The version of the window-shell framework this stand-in answers for.
constexpr const char* framework_version = "1.0.0";

// "*" matches any run of characters, everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text) {
    // star is the place of the last "*" seen, and resume is where the text after its run begins.
    // On a mismatch the run grows by one character and matching restarts behind the star. For
    // "a*bc" and "abxbc", "b" matches at 1, "x" fails against "c", and the retries from 2 and 3
    // end in a match.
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
    // The text is used up, so what is left of the pattern may only be stars, which match nothing.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

} // namespace

// Runs the job on a GLib worker thread. The job is moved to the heap because a task carries only a
// raw pointer; the task owns it from then on and deletes it through the given function. The
// running task holds its own reference, so dropping ours at the end is fine.
void run_off_main(Job job) {
    GPtr<GTask> task(g_task_new(nullptr, nullptr, nullptr, nullptr));
    auto boxed = std::make_unique<Job>(std::move(job));
    g_task_set_task_data(task.get(), boxed.release(),
                         [](gpointer data) { std::unique_ptr<Job>(static_cast<Job*>(data)); });
    g_task_run_in_thread(task.get(), [](GTask*, gpointer, gpointer data, GCancellable*) {
        // An exception must not pass through GLib's C code, so it ends here and a job has to
        // report its failures itself. A Resolver the job still holds rejects the call when the job
        // is deleted.
        try {
            (*static_cast<Job*>(data))();
        } catch (...) {
        }
    });
}

namespace {

// A missing key, a value that is not a string and args that are not an object all give nullopt, so
// callers have a single case to reject.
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
    // Makes a handler from a pointer to a config field. The field is read from the config at each
    // call, not when the plugin is built.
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
    // Only the calling window is reported, so the answer is a list of one label, such as ["main"]
    // for a window labelled "main".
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

std::vector<Plugin> builtin_plugins() {
    return {app_plugin(), window_plugin(), webview_plugin()};
}

Plugin opener_plugin() {
    Plugin p{"opener", std::string(scripts::link_opener), {}};
    p.commands["open_url"] = [](const json& args, PluginCall call, Resolver resolver) {
        auto url = text_arg(args, "url");
        if (!url) {
            resolver.reject("command plugin:opener|open_url missing required key url");
            return;
        }
        // Without a scope entry, or with an empty list, nothing may be opened. A pattern has to
        // match the whole URL: "mailto:*" accepts any text after the scheme, while "mailto:" alone
        // would accept just that.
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
        // The job runs after this handler has returned, so it takes a copy of the URL and the
        // Resolver itself instead of references to args.
        auto work = [url = *url, resolver = std::move(resolver)]() mutable {
            try {
                spawn_detached({system_opener, without_mailto_attachments(url)}, temp_dir(),
                               ChildOutput::Discard);
                // Sent once the opener has been started without an exception; null is the whole
                // answer.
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

} // namespace plenx::platform
