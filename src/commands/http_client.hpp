#pragma once

#include "common/unique_function.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plenx {

struct HttpRequest {
    std::string url;
    // "GET", "POST", "PUT" or "DELETE".
    std::string method = "GET";
    std::optional<std::string> body;
    // Sent in this order, each made with header_line. A header given as "Name:" removes one the
    // client would add itself. An exchange whose headers hold a CR, LF or NUL is refused.
    std::vector<std::string> headers;
    std::chrono::milliseconds connect_timeout{10000};
    std::chrono::milliseconds total_timeout{60000};
};

struct HttpResponse {
    long status = 0;
    std::string content_type;
    std::string body;
};

struct HttpResult {
    bool ok = false;
    HttpResponse response;
    // The client's error text when !ok.
    std::string error;
};

// All HTTP exchanges of the shell run on one thread of this client, many at a time, so waiting
// for a server never holds a worker. Each exchange has its own connection, verifies server
// certificates against the system store, takes the proxy from the environment, and speaks only
// http and https, also when following redirects.
class HttpClient {
public:
    HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    ~HttpClient();

    // `done` runs on the client's thread: it should hand its work on rather than do it there.
    void start(HttpRequest request, UniqueFunction<void(HttpResult)> done);

    // Ends every exchange in flight (each is answered with an error) and refuses new ones.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// "Name: value". Throws plenx::Error naming the header (never its value) when the name or the
// value holds a CR, LF or NUL: each would end the header line, and what follows would reach the
// server as further headers of the page's choosing.
std::string header_line(std::string_view name, std::string_view value);

// "http" or "https" (any letter case) followed by "://".
bool is_http_url(std::string_view url);

// The URL's query and fragment are dropped from `text`: they may carry session data.
std::string without_url_details(std::string text, std::string_view url);

} // namespace plenx
