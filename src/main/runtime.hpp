#pragma once

#include "common/unique_function.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plenx {

class HttpClient;

// A pool of threads that grows on demand up to `max_threads` and lets threads beyond
// `kept_threads` end after `idle` without work. Jobs still queued when the pool is destroyed are
// dropped, which rejects the calls they carry.
class ThreadPool {
public:
    ThreadPool(std::size_t kept_threads, std::size_t max_threads, std::chrono::milliseconds idle);
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool();

    void submit(Job job);

    // Drops queued jobs, refuses new ones and waits for the running ones.
    void stop();

private:
    void work();
    void reap(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::map<std::thread::id, std::thread> threads_;
    std::vector<std::thread::id> finished_;
    std::size_t kept_;
    std::size_t max_;
    std::chrono::milliseconds idle_;
    std::size_t idle_count_ = 0;
    bool stopping_ = false;
};

// Where command work runs: `tasks` holds one short task per call (reading arguments, handing
// work on, answering), `blocking` the file, keychain and process work, `http` every HTTP exchange
// in flight. A task never waits for an exchange: the exchange's completion queues the rest.
struct Services {
    ThreadPool& tasks;
    ThreadPool& blocking;
    HttpClient& http;
};

// The pools and HTTP client of one run.
class Runtime {
public:
    Runtime();
    ~Runtime();
    Services& services() { return services_; }

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    Services services_;
};

} // namespace plenx
