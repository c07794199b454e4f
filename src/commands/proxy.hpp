#pragma once

#include "commands/http_client.hpp"
#include "main/runtime.hpp"
#include "platform/invoke.hpp"

#include <optional>
#include <string>

// The HTTP relay: exchanges the page cannot make itself, made by the shell's own client.
namespace plenx::proxy {

inline constexpr const char* user_agent = "PlenxDesktop/2.0";

struct FetchArgs {
    std::string url;
    std::string method;
    std::optional<std::string> body;
    std::optional<std::string> content_type;
    std::optional<std::string> cookie;
};

// The exchange `proxy_fetch` makes: the method upper-cased ("PUT", "POST" and "DELETE" kept,
// anything else GET), then the headers Content-Type, Cookie (each only when given) and
// User-Agent, in that order. Throws plenx::Error for a URL that is not http or https, and for a
// content type or cookie holding a CR, LF or NUL (header_line).
HttpRequest fetch_request(const FetchArgs& args);
HttpRequest fetch_base64_request(const std::string& url, const std::optional<std::string>& cookie);

// What a finished exchange answers: the body (decoded to text, or as Base64) when the final
// status is 2xx; otherwise the call is rejected with "HTTP status <code>", so a lost session
// stays visible to the page.
platform::Reply fetch_reply(const HttpResult& result);
platform::Reply fetch_base64_reply(const HttpResult& result);

void proxy_fetch_command(Services& services, platform::InvokeRequest& request);
void proxy_fetch_base64_command(Services& services, platform::InvokeRequest& request);

} // namespace plenx::proxy
