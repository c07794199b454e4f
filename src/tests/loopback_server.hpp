#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace plenx::test {

// A small HTTP/1.1 server on 127.0.0.1 for tests: every connection gets its own thread, one
// request, and an answer with Content-Length and "Connection: close".
class LoopbackServer {
public:
    struct Request {
        std::string method;
        std::string target;
        // Header lines as sent, in order ("Name: value").
        std::vector<std::string> header_lines;
        std::string body;

        // The value of the first header of that name (compared without regard to case), or "".
        std::string header(std::string_view name) const;
        bool has_header(std::string_view name) const;
    };
    struct Response {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };
    using Handler = std::function<Response(const Request&)>;

    explicit LoopbackServer(Handler handler);
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer();

    int port() const { return port_; }
    std::string url(std::string_view path) const;

    // Requests received so far.
    std::vector<Request> requests() const;

private:
    void accept_loop();
    void serve(int fd);

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::vector<int> open_fds_;
    std::vector<Request> requests_;
};

// Lets handlers wait for something the test does, with a limit that only guards against a hang.
class Gate {
public:
    void open();
    // True when opened within `limit_ms`.
    bool wait(int limit_ms);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

} // namespace plenx::test
