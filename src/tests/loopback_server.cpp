/*
 * Runs a small blocking HTTP server inside the test process. The constructor listens before it
 * starts the accepting thread, so a client can connect as soon as it returns. serve reads a
 * request, records it, asks the handler for the answer and sends it. The threads share the socket
 * list and the recorded requests under one mutex, but the handler runs outside it, so a handler
 * waiting on a Gate holds up only its own connection.
 */
#include "tests/loopback_server.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace plenx::test {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return out;
}

// Only the phrase is generic for other codes: 550 is sent as "550 Status".
const char* reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

bool send_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has gone away into an error return instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::string LoopbackServer::Request::header(std::string_view name) const {
    // The colon belongs to the comparison, so "Cookie" does not match a line that starts with
    // "Cookie2:".
    std::string wanted = lower(name) + ":";
    for (const auto& line : header_lines) {
        if (lower(line.substr(0, wanted.size())) == wanted) {
            std::string value = line.substr(wanted.size());
            while (!value.empty() && value.front() == ' ') {
                value.erase(value.begin());
            }
            return value;
        }
    }
    return {};
}

// Tells a missing header from an empty one, since header() returns "" for both.
bool LoopbackServer::Request::has_header(std::string_view name) const {
    std::string wanted = lower(name) + ":";
    for (const auto& line : header_lines) {
        if (lower(line.substr(0, wanted.size())) == wanted) {
            return true;
        }
    }
    return false;
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below.
    address.sin_port = 0;
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
    // Shutting down the listener wakes the blocked accept, and joining that thread first means no
    // connection can be added afterwards. Shutting down the open sockets then ends pending reads.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        for (int fd : open_fds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
        connections.swap(connections_);
    }
    // Joined without the mutex, because serve needs it to finish and would otherwise wait for this
    // thread forever. A handler that is still waiting delays this join.
    for (auto& t : connections) {
        t.join();
    }
}

std::string LoopbackServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<LoopbackServer::Request> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackServer::accept_loop() {
    while (!stopping_) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        std::lock_guard lock(mutex_);
        // The socket is listed before its thread starts, so serve finds it when it removes it at
        // the end.
        open_fds_.push_back(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void LoopbackServer::serve(int fd) {
    std::string data;
    char buffer[8192];
    size_t header_end = std::string::npos;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ::close(fd);
            return;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    Request request;
    std::string head = data.substr(0, header_end);
    size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    size_t space = request_line.find(' ');
    request.method = request_line.substr(0, space);
    // The target lies between the first and the last space: in "GET /a HTTP/1.1" these are at 3
    // and 6, which leaves two characters, "/a".
    request.target = request_line.substr(space + 1, request_line.rfind(' ') - space - 1);
    size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
        size_t next = head.find("\r\n", at);
        // The last header has no line break after it, because head was cut before the blank line.
        if (next == std::string::npos) {
            next = head.size();
        }
        request.header_lines.push_back(head.substr(at, next - at));
        at = next + 2;
    }
    size_t length = 0;
    if (std::string value = request.header("Content-Length"); !value.empty()) {
        length = std::stoul(value);
    }
    // The reads for the head may already have brought in part of the body.
    std::string body = data.substr(header_end + 4);
    while (body.size() < length) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        body.append(buffer, static_cast<size_t>(n));
    }
    request.body = body.substr(0, length);
    {
        // Recorded before the handler runs, so a request is visible in requests() even while its
        // answer is held back.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    Response response = handler_(request);
    std::string out =
        "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
    }
    out +=
        "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    out += response.body;
    send_all(fd, out);
    ::shutdown(fd, SHUT_WR);
    // Reads until the client closes. Closing a socket with unread input can reset the connection
    // and lose the answer on its way.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    std::lock_guard lock(mutex_);
    std::erase(open_fds_, fd);
    ::close(fd);
}

void Gate::open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    cv_.notify_all();
}

bool Gate::wait(int limit_ms) {
    std::unique_lock lock(mutex_);
    // The condition is checked before sleeping, so a wait that starts after open() returns true at
    // once, and a spurious wake-up does not count as opened.
    return cv_.wait_for(lock, std::chrono::milliseconds(limit_ms), [this] { return open_; });
}

} // namespace plenx::test
