#pragma once

#include "common/unique_function.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace plenx::platform {

// The one answer to a page call: a JSON value, or a rejection with one text.
struct Reply {
    bool ok = false;
    nlohmann::json value;
    std::string error;
};

// The channel through which a call is answered. It is move-only and answers exactly once: a
// second answer is ignored, and a resolver dropped without an answer rejects the call, so a page
// never waits for ever on a command that lost its way.
class Resolver {
public:
    using Sink = UniqueFunction<void(Reply)>;

    Resolver() = default;
    explicit Resolver(Sink sink) : sink_(std::move(sink)) {}
    Resolver(Resolver&& other) noexcept : sink_(std::move(other.sink_)) {}
    Resolver& operator=(Resolver&& other) noexcept {
        if (this != &other) {
            abandon();
            sink_ = std::move(other.sink_);
        }
        return *this;
    }
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;
    ~Resolver() { abandon(); }

    void resolve(nlohmann::json value) { answer(Reply{true, std::move(value), {}}); }
    void reject(std::string message) { answer(Reply{false, nullptr, std::move(message)}); }

    bool answered() const { return !sink_; }

private:
    void answer(Reply reply) {
        if (!sink_) {
            return;
        }
        Sink sink = std::move(sink_);
        sink(std::move(reply));
    }
    void abandon() {
        if (sink_) {
            reject("the command ended without an answer");
        }
    }

    Sink sink_;
};

// One call of a native command as the page bridge hands it to the invoke handler.
struct InvokeRequest {
    std::string command;
    nlohmann::json args;
    Resolver resolver;
    std::string window_label;
};

} // namespace plenx::platform
