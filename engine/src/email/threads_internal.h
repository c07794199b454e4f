// Helpers the thread operations share between threads.cpp and threads_build.cpp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace plenx::mail::detail {

// Stable order of message positions by date key, oldest first.
inline void sortByKey(std::vector<std::uint32_t>& order, const std::vector<double>& keys) {
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
}

// The id a new conversation can take: `base` while no thread has it, else base with "-2",
// "-3", ... so that ids stay unique within one list.
template <typename Taken> std::string uniqueId(const std::string& base, Taken&& taken) {
    if (!taken(base)) {
        return base;
    }
    for (std::size_t n = 2;; ++n) {
        std::string id = base + "-" + std::to_string(n);
        if (!taken(id)) {
            return id;
        }
    }
}

} // namespace plenx::mail::detail
