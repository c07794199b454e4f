#include "main/runtime.hpp"

#include "commands/http_client.hpp"

#include <algorithm>

namespace plenx {

ThreadPool::ThreadPool(std::size_t kept_threads, std::size_t max_threads,
                       std::chrono::milliseconds idle)
    : kept_(kept_threads), max_(std::max<std::size_t>(1, max_threads)), idle_(idle) {}

ThreadPool::~ThreadPool() {
    stop();
}

void ThreadPool::stop() {
    std::deque<Job> dropped;
    std::map<std::thread::id, std::thread> threads;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_all();
    dropped.clear();
    {
        std::unique_lock lock(mutex_);
        threads.swap(threads_);
        finished_.clear();
    }
    for (auto& [id, thread] : threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void ThreadPool::submit(Job job) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        return; // the job is dropped here, and with it its call is rejected
    }
    reap(lock);
    queue_.push_back(std::move(job));
    if (idle_count_ == 0 && threads_.size() < max_) {
        std::thread thread([this] { work(); });
        threads_.emplace(thread.get_id(), std::move(thread));
    } else {
        wake_.notify_one();
    }
}

// Joins threads that ended for want of work. They have already left the lock behind.
void ThreadPool::reap(std::unique_lock<std::mutex>& lock) {
    if (finished_.empty()) {
        return;
    }
    std::vector<std::thread> done;
    for (auto id : finished_) {
        if (auto it = threads_.find(id); it != threads_.end()) {
            done.push_back(std::move(it->second));
            threads_.erase(it);
        }
    }
    finished_.clear();
    lock.unlock();
    for (auto& t : done) {
        t.join();
    }
    lock.lock();
}

void ThreadPool::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        if (queue_.empty()) {
            ++idle_count_;
            bool woke =
                wake_.wait_for(lock, idle_, [this] { return stopping_ || !queue_.empty(); });
            --idle_count_;
            if (stopping_) {
                return;
            }
            if (!woke && threads_.size() - finished_.size() > kept_) {
                finished_.push_back(std::this_thread::get_id());
                return;
            }
            continue;
        }
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job answers its own failures; this only keeps the worker alive.
        }
        job = Job();
        lock.lock();
    }
}

struct Runtime::Parts {
    // One task per call, and tasks never block, so a few threads are enough.
    ThreadPool tasks{4, 4, std::chrono::seconds(10)};
    // Blocking work may pile up (a slow keychain, a slow disk); the pool grows for it.
    ThreadPool blocking{0, 64, std::chrono::seconds(10)};
    HttpClient http;
};

Runtime::Runtime()
    : parts_(std::make_unique<Parts>()), services_{parts_->tasks, parts_->blocking, parts_->http} {}

// Every part stops taking work before any is destroyed: a task may still hand work to the
// blocking pool or start an exchange while the others wind down.
Runtime::~Runtime() {
    parts_->http.stop();
    parts_->tasks.stop();
    parts_->blocking.stop();
}

} // namespace plenx
