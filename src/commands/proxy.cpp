/*
 * Relays HTTP exchanges for the page in three stages. A task reads the arguments and builds an
 * HttpRequest, the HTTP client carries it out on its own thread, and a second task turns the
 * result into a reply that resolves or rejects the call. Both commands share this path and differ
 * in the functions that build the request and the reply. The resolver moves from stage to stage,
 * so one stage at a time can answer.
 */
#include "commands/proxy.hpp"

#include "commands/args.hpp"
#include "commands/base64.hpp"
#include "commands/text_decode.hpp"

namespace plenx::proxy {
namespace {

void require_http(const std::string& url) {
    if (!is_http_url(url)) {
        throw Error("only http and https URLs can be fetched");
    }
}

// Gives the rejection for a failed exchange, or nullopt when the caller may use the body. 204
// passes; 304 is rejected as "HTTP status 304".
std::optional<platform::Reply> status_failure(const HttpResult& result) {
    if (!result.ok) {
        return platform::Reply{false, nullptr, result.error};
    }
    long status = result.response.status;
    if (status < 200 || status > 299) {
        return platform::Reply{false, nullptr, "HTTP status " + std::to_string(status)};
    }
    return std::nullopt;
}

// Reads the arguments in the task, starts the exchange, and answers from a fresh task once the
// exchange is over. Request bodies and cookies are never logged or put into an error text.
template <typename Read, typename Answer>
void relay(Services& services, platform::InvokeRequest& request, Read read, Answer answer) {
    // Takes command, args and resolver out of request, so the task does not depend on the caller's
    // object; services is captured by reference and must outlive the tasks.
    services.tasks.submit([&services, command = std::move(request.command),
                           args = std::move(request.args), resolver = std::move(request.resolver),
                           read, answer]() mutable {
        HttpRequest http;
        // A missing argument, a URL of another scheme or a bad header throws here, and the call is
        // rejected before any exchange starts.
        try {
            ArgReader reader(command, args);
            http = read(reader);
        } catch (const std::exception& e) {
            resolver.reject(e.what());
            return;
        }
        services.http.start(std::move(http), [&services, resolver = std::move(resolver),
                                              answer](HttpResult result) mutable {
            // The callback runs on the client's thread, which all exchanges share, so decoding or
            // Base64 work moves to a task.
            services.tasks.submit(
                [result = std::move(result), resolver = std::move(resolver), answer]() mutable {
                    platform::Reply reply = answer(result);
                    if (reply.ok) {
                        resolver.resolve(std::move(reply.value));
                    } else {
                        resolver.reject(std::move(reply.error));
                    }
                });
        });
    });
}

} // namespace

HttpRequest fetch_request(const FetchArgs& args) {
    require_http(args.url);
    HttpRequest request;
    request.url = args.url;
    std::string method = args.method;
    for (auto& c : method) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    // "put" becomes "PUT", whereas "patch" ends up as GET. A body is kept even then.
    request.method = method == "PUT" || method == "POST" || method == "DELETE" ? method : "GET";
    request.body = args.body;
    // Without a content type curl's own one is removed.
    request.headers.push_back(header_line("Content-Type", args.content_type.value_or("")));
    if (args.cookie) {
        request.headers.push_back(header_line("Cookie", *args.cookie));
    }
    request.headers.push_back(header_line("User-Agent", user_agent));
    // Makes curl leave out the Accept header it adds by default.
    request.headers.push_back(header_line("Accept", ""));
    request.total_timeout = std::chrono::seconds(60);
    return request;
}

HttpRequest fetch_base64_request(const std::string& url, const std::optional<std::string>& cookie) {
    require_http(url);
    HttpRequest request;
    request.url = url;
    if (cookie) {
        request.headers.push_back(header_line("Cookie", *cookie));
    }
    request.headers.push_back(header_line("User-Agent", user_agent));
    request.headers.push_back(header_line("Accept", ""));
    // Twice the time limit of fetch_request.
    request.total_timeout = std::chrono::seconds(120);
    return request;
}

// The body is decoded by its byte order mark or declared charset, so the page receives UTF-8 text.
platform::Reply fetch_reply(const HttpResult& result) {
    if (auto failure = status_failure(result)) {
        return *failure;
    }
    return platform::Reply{
        true, text::decode_body(result.response.body, result.response.content_type), {}};
}

platform::Reply fetch_base64_reply(const HttpResult& result) {
    if (auto failure = status_failure(result)) {
        return *failure;
    }
    // Encodes the raw bytes without any charset decoding, so binary content survives.
    return platform::Reply{true, base64::encode(result.response.body), {}};
}

// Only url and method are read as required; the other arguments stay empty optionals when absent,
// which fetch_request tells apart from empty strings.
void proxy_fetch_command(Services& services, platform::InvokeRequest& request) {
    relay(
        services, request,
        [](ArgReader& a) {
            FetchArgs args;
            args.url = a.required("url");
            args.method = a.required("method");
            args.body = a.optional("body");
            args.content_type = a.optional("contentType");
            args.cookie = a.optional("cookie");
            return fetch_request(args);
        },
        fetch_reply);
}

void proxy_fetch_base64_command(Services& services, platform::InvokeRequest& request) {
    relay(
        services, request,
        [](ArgReader& a) {
            std::string url = a.required("url");
            return fetch_base64_request(url, a.optional("cookie"));
        },
        fetch_base64_reply);
}

} // namespace plenx::proxy
