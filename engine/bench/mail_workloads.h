// Mailbox-sized workloads for the thread and mail index cache benchmarks. mail_cache.bench.mjs
// builds the same messages for the WebAssembly build, so the two sets of figures compare.
//
// Message i: subject "Re: Project <i % (n/4)> status" (every 200th "Quarterly figures <i>"),
// dated one message every 5 minutes back from 2026-06-30, sender one of 500 people, one folder
// of 10 per message, every 7th unread and every 11th with an attachment.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace plenx::bench {

inline std::string emailDate(int i) {
    // 288 messages a day, counting back from 2026-06-30 23:55.
    const int day = i / 288;
    const int minute = (287 - i % 288) * 5;
    // Days back within a simple 30-day-month calendar keep the text valid and the generator
    // trivial; the order is what matters here.
    const int year = 2026 - day / 360;
    const int month = 12 - (day % 360) / 30;
    const int dom = 30 - day % 30;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:00", year, month == 12 ? 6 : month,
                  dom == 0 ? 1 : dom, minute / 60, minute % 60);
    return buf;
}

inline std::string emailRecord(int i, int n) {
    const std::string k = std::to_string(i);
    const std::string who = std::to_string(i % 500);
    const std::string subject = i % 200 == 0
                                    ? "Quarterly figures " + k
                                    : "Re: Project " + std::to_string(i % (n / 4)) + " status";
    return R"({"uid":")" + k + R"(","folder":"Folder )" + std::to_string(i % 10) +
           R"(","from":"Person )" + who + R"( <person)" + who + R"(@example.com>",)" +
           R"("to":"Anna Example <anna@example.com>","subject":")" + subject + R"(","date":")" +
           emailDate(i) + R"(","size":)" + std::to_string(1000 + i % 90000) + R"(,"flags":[)" +
           (i % 7 ? R"("Seen")" : "") + R"(],"hasAttachment":)" + (i % 11 ? "false" : "true") +
           R"(,"read":)" + (i % 7 ? "true" : "false") + R"(,"flagged":false})";
}

inline std::string emailList(int from, int to, int n) {
    std::string out = "[";
    for (int i = from; i < to; ++i) {
        if (i != from) {
            out += ',';
        }
        out += emailRecord(i, n);
    }
    out += ']';
    return out;
}

} // namespace plenx::bench
