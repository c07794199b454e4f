// What the thread operations of threads.cpp (one message at a time, over ConversationThread
// values) and threads_build.cpp (whole mailboxes, over views into the argument text) share: the
// window rule, the id rule and the written form of a thread.
#pragma once

#include "cache/record_io.h"
#include "email/threads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plenx::mail::detail {

// The dates a conversation covers. A message joins the conversation when its date lies within
// 30 days of either end, and the span then grows to take it in.
struct ThreadSpan {
    double lowest;
    double highest;

    explicit ThreadSpan(double t) : lowest(t), highest(t) {}

    bool admits(double t) const {
        return std::fabs(t - lowest) <= kThreadWindowMillis ||
               std::fabs(t - highest) <= kThreadWindowMillis;
    }
    void widen(double t) {
        lowest = std::min(lowest, t);
        highest = std::max(highest, t);
    }
};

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

// A JSON list whose items `each(next)` writes, each after calling next(), which places the comma
// and hands back the output.
template <typename Each> void writeList(cache::RecordOut& o, Each&& each) {
    o.put('[');
    bool first = true;
    each([&]() -> cache::RecordOut& {
        if (!first) {
            o.put(',');
        }
        first = false;
        return o;
    });
    o.put(']');
}

struct ThreadCounts {
    std::uint32_t unreadCount = 0;
    std::uint32_t totalCount = 0;
    bool hasAttachment = false;
};

// The written form of a ConversationThread, fields in the order threads.h gives. `emails`,
// `participants` and `folders` are list writers as writeList takes them; `latestEmail(o)` writes
// that one record.
template <typename Emails, typename Latest, typename Participants, typename Folders>
void writeThreadRecord(cache::RecordOut& o, std::string_view id, std::string_view normalizedSubject,
                       Emails&& emails, Latest&& latestEmail, const ThreadCounts& counts,
                       Participants&& participants, Folders&& folders) {
    o.raw("{\"id\":");
    o.text(id);
    o.raw(",\"normalizedSubject\":");
    o.text(normalizedSubject);
    o.raw(",\"emails\":");
    writeList(o, emails);
    o.raw(",\"latestEmail\":");
    latestEmail(o);
    o.raw(",\"unreadCount\":");
    o.unsignedInteger(counts.unreadCount);
    o.raw(",\"totalCount\":");
    o.unsignedInteger(counts.totalCount);
    o.raw(",\"hasAttachment\":");
    o.boolean(counts.hasAttachment);
    o.raw(",\"participants\":");
    writeList(o, participants);
    o.raw(",\"folders\":");
    writeList(o, folders);
    o.put('}');
}

} // namespace plenx::mail::detail
