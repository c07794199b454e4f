/*
 * Saves data the page supplies or names by URL, and hands files and URLs to other programs on the
 * desktop. File data arrives as base64 or from an HTTP download, is written under a checked name
 * into the view-files folder, and is then opened by the path that write returned. URLs take a
 * separate way through a scheme check and a list of launchers. Commands that download chain a
 * task, the HTTP client and a second task, passing the resolver along; the others use
 * run_blocking_command.
 */
#include "commands/files.hpp"

#include "commands/base64.hpp"
#include "commands/command.hpp"
#include "commands/fs_util.hpp"
#include "commands/http_client.hpp"
#include "common/error.hpp"
#include "common/mailto.hpp"
#include "platform/applications.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

#include <array>

namespace plenx::files {
namespace fs = std::filesystem;

namespace {

// Programs tried when the system opener cannot be started. macOS's "open" is left out: on Linux
// that name belongs to openvt, which would run the URL as a command.
constexpr const char* browser_launchers[] = {"firefox", "google-chrome", "chromium-browser",
                                             "chromium"};

// The error names the opener, since its text is what the page is answered with.
void open_with_system(const std::string& path) {
    try {
        platform::spawn_detached({platform::system_opener, path}, platform::temp_dir(),
                                 platform::ChildOutput::Inherit);
    } catch (const std::exception& e) {
        throw Error(std::string(platform::system_opener) + " failed: " + e.what());
    }
}

// The browsers the desktop settings name, and the applications that stand for them on this
// desktop, tried in turn. Any other name is looked up as it stands.
struct BrowserAlias {
    std::string_view setting;
    // Tried from left to right; an empty entry ends a list shorter than four.
    std::array<std::string_view, 4> applications;
};
constexpr BrowserAlias browser_aliases[] = {
    {"chrome", {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"}},
    {"msedge", {"microsoft-edge", "microsoft-edge-stable", "microsoft-edge-beta", {}}},
    {"firefox", {"firefox", "firefox-esr", {}, {}}},
};

// A name from the alias table is tried only through its listed applications: "firefox" means
// firefox, then firefox-esr, then an error. For a name outside the table, the error of the single
// lookup goes straight to the caller.
void open_with_application(const std::string& path, const std::string& program) {
    for (const BrowserAlias& alias : browser_aliases) {
        if (alias.setting != program) {
            continue;
        }
        for (std::string_view application : alias.applications) {
            if (application.empty()) {
                break;
            }
            try {
                // An Error here moves on to the next candidate; the first application that
                // launches ends the search.
                platform::launch_registered_application(application, path);
                return;
            } catch (const Error&) {
            }
        }
        throw Error("no application for \"" + program + "\" is registered with the desktop");
    }
    platform::launch_registered_application(program, path);
}

// Throws on any other scheme, so callers build the request inside the try block that rejects the
// call. The 120 seconds limit the whole transfer.
HttpRequest download_request(const std::string& url) {
    if (!is_http_url(url)) {
        throw Error("only http and https URLs can be downloaded");
    }
    HttpRequest request;
    request.url = url;
    request.total_timeout = std::chrono::seconds(120);
    return request;
}

} // namespace

fs::path view_files_folder() {
    return platform::private_runtime_dir() / "ViewFiles";
}

std::string view_file_name(std::string_view filename) {
    if (filename.find('\0') != std::string_view::npos) {
        throw Error("the file name holds a NUL byte");
    }
    // Folders in the name are dropped, not followed: "a/b/report.pdf" and "../report.pdf" both
    // give "report.pdf", while "a/" leaves nothing and is refused.
    auto slash = filename.rfind('/');
    std::string_view last = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") {
        throw Error("the file name has no last component to save under");
    }
    return std::string(last);
}

std::string write_view_file(std::string_view filename, std::string_view bytes) {
    std::string name = view_file_name(filename);
    fs::path folder = view_files_folder();
    // The folder has to exist before the write, because the temporary file is made beside the
    // target.
    platform::ensure_private_dir(folder);
    fs::path target = folder / name;
    write_file_atomically(target, bytes);
    return target.string();
}

void open_saved_file(const std::string& path, const std::optional<std::string>& program) {
    // The path is absolute, so it never reaches the program as an option.
    if (!program || *program == "system") {
        open_with_system(path);
        return;
    }
    open_with_application(path, *program);
}

bool is_openable_url(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    std::string scheme;
    // The scheme must start with a letter and may go on with letters, digits, "+", "-" or ".". An
    // accepted URL therefore never starts with "-", which a launched program could take for an
    // option.
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!alpha && (i == 0 || !other)) {
            return false;
        }
        // Upper case is folded by adding 32, so "HTTPS:" becomes "https" and matches below.
        scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    }
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

std::string open_url(std::string_view url) {
    if (!is_openable_url(url)) {
        throw Error("only http, https, mailto and tel URLs are opened");
    }
    // The scheme is checked first, and this one cleaned target then goes to the system opener and
    // to every fallback browser alike.
    std::string target = without_mailto_attachments(url);
    try {
        platform::spawn_detached({platform::system_opener, target}, platform::temp_dir(),
                                 platform::ChildOutput::Discard);
        // This says only that the opener was started; nothing waits for it or looks at how it
        // ends.
        return "opened";
    } catch (const std::exception&) {
    }
    // Reached only when the opener could not be started. The first browser that starts wins, and
    // its name goes into the answer.
    for (const char* launcher : browser_launchers) {
        try {
            platform::spawn_detached({launcher, target}, platform::temp_dir(),
                                     platform::ChildOutput::Discard);
            return std::string("opened with ") + launcher;
        } catch (const std::exception&) {
        }
    }
    throw Error("No browser found");
}

std::string save_to_temp_and_open(std::string_view base64_data, std::string_view filename,
                                  const std::optional<std::string>& program) {
    // The name is checked before anything is decoded or written.
    view_file_name(filename);
    // Decoding throws on malformed base64 before the folder or the file is touched.
    std::string bytes = base64::decode(base64_data);
    std::string path = write_view_file(filename, bytes);
    // If opening fails, the exception reaches the caller and the file just written stays in the
    // folder.
    open_saved_file(path, program);
    return path;
}

void download_file_base64_command(Services& services, platform::InvokeRequest& request) {
    // The request's parts are moved into the task, which may run after this function has returned.
    // Services is held by reference and has to outlive the task and the download.
    services.tasks.submit([&services, command = std::move(request.command),
                           args = std::move(request.args),
                           resolver = std::move(request.resolver)]() mutable {
        HttpRequest http;
        try {
            ArgReader reader(command, args);
            http = download_request(reader.required("url"));
        } catch (const std::exception& e) {
            // The return matters: past this point the resolver is moved into the HTTP callback and
            // could no longer be used here.
            resolver.reject(e.what());
            return;
        }
        services.http.start(std::move(http),
                            [&services, resolver = std::move(resolver)](HttpResult result) mutable {
                                // The callback only passes the result on, so the encoding of a
                                // large body runs in a task and does not hold up the HTTP client.
                                services.tasks.submit([result = std::move(result),
                                                       resolver = std::move(resolver)]() mutable {
                                    // Whatever the status: the caller reads the body.
                                    if (!result.ok) {
                                        resolver.reject(result.error);
                                        return;
                                    }
                                    resolver.resolve(base64::encode(result.response.body));
                                });
                            });
    });
}

void download_and_open_command(Services& services, platform::InvokeRequest& request) {
    services.tasks.submit([&services, command = std::move(request.command),
                           args = std::move(request.args),
                           resolver = std::move(request.resolver)]() mutable {
        HttpRequest http;
        std::string filename;
        std::optional<std::string> program;
        try {
            ArgReader reader(command, args);
            std::string url = reader.required("url");
            filename = reader.required("filename");
            // Required but not used further: a call without it is rejected.
            reader.required("mimeType");
            program = reader.optional("program");
            // Called only for its exceptions, so that a name that cannot be saved is refused
            // before the download starts.
            view_file_name(filename);
            http = download_request(url);
        } catch (const std::exception& e) {
            resolver.reject(e.what());
            return;
        }
        services.http.start(
            std::move(http),
            [&services, filename = std::move(filename), program = std::move(program),
             resolver = std::move(resolver)](HttpResult result) mutable {
                // The name, program and resolver move along with the result, as the first task has
                // ended by now.
                services.tasks.submit([result = std::move(result), filename = std::move(filename),
                                       program = std::move(program),
                                       resolver = std::move(resolver)]() mutable {
                    if (!result.ok) {
                        resolver.reject(result.error);
                        return;
                    }
                    // Writing and opening both throw on failure; catching here turns that into a
                    // rejection, so the page still gets its answer.
                    try {
                        std::string path = write_view_file(filename, result.response.body);
                        open_saved_file(path, program);
                        resolver.resolve(path);
                    } catch (const std::exception& e) {
                        resolver.reject(e.what());
                    }
                });
            });
    });
}

void save_to_temp_and_open_command(Services& services, platform::InvokeRequest& request) {
    // Carries the parsed arguments from the reading step to the work on the blocking pool.
    struct Args {
        std::string data, filename;
        std::optional<std::string> program;
    };
    run_blocking_command(
        services, request,
        [](ArgReader& a) {
            Args args;
            args.data = a.required("base64Data");
            args.filename = a.required("filename");
            a.required("mimeType");
            args.program = a.optional("program");
            return args;
        },
        [](const Args& args) -> nlohmann::json {
            return save_to_temp_and_open(args.data, args.filename, args.program);
        });
}

void open_url_command(Services& services, platform::InvokeRequest& request) {
    run_blocking_command(
        services, request, [](ArgReader& a) { return a.required("url"); },
        [](const std::string& url) -> nlohmann::json { return open_url(url); });
}

} // namespace plenx::files
