// Conversation threads beyond the export tables: the date key over two centuries of days, and
// ids that stay unique however many conversations are added one at a time.
#include "email/threads.h"
#include "exports.gen.h"
#include "utils/json.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

using namespace plenx;

std::string isoDay(int y, int m, int d, const char* time = "T00:00:00") {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%s", y, m, d, time);
    return buf;
}

int daysIn(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// Walking the calendar day by day, every step is exactly one day: no day is counted twice (as
// 29 February and 1 March would be without the leap day of their own year) and none is skipped,
// across the century years that are and are not leap years.
TEST(ThreadDateKey, EveryDayFrom1896To2104IsOneDayAfterThePrevious) {
    double previous = mail::threadDateKey(isoDay(1895, 12, 31));
    for (int y = 1896; y <= 2104; ++y) {
        for (int m = 1; m <= 12; ++m) {
            for (int d = 1; d <= daysIn(y, m); ++d) {
                const double key = mail::threadDateKey(isoDay(y, m, d));
                ASSERT_EQ(key - previous, 86'400'000.0) << isoDay(y, m, d);
                previous = key;
            }
        }
    }
    EXPECT_EQ(mail::threadDateKey("1970-01-01T00:00:00"), 0.0);
    EXPECT_EQ(mail::threadDateKey("2026-01-18T20:15:47"), 1'768'767'347'000.0);
}

std::string email(int uid, const std::string& subject, const std::string& date) {
    return R"({"uid":")" + std::to_string(uid) + R"(","folder":"INBOX","from":"a@x","to":"b@y",)" +
           R"("subject":")" + subject + R"(","date":")" + date +
           R"(","size":1,"flags":[],"hasAttachment":false,"read":false,"flagged":false})";
}

std::set<std::string> ids(const std::string& threadsJson, std::size_t& count) {
    const json::Parsed parsed = json::parse(threadsJson);
    std::set<std::string> out;
    count = 0;
    if (const json::Array* list = parsed.value.asArray()) {
        for (const json::Value& t : *list) {
            out.insert(*t.find("id")->asString());
            ++count;
        }
    }
    return out;
}

// Conversations of one subject, each more than 30 days after the last, added one by one; the
// same for messages without subject, which start conversations of their own.
TEST(AddEmailToThread, EveryNewConversationHasItsOwnId) {
    for (const std::string subject : {"Re: Weekly report", ""}) {
        std::string threads = "[]";
        for (int i = 0; i < 40; ++i) {
            const std::string date = isoDay(2020 + i / 6, 1 + (i % 6) * 2, 1);
            threads = exports::addEmailToThread(threads, email(i, subject, date));
        }
        std::size_t count = 0;
        const std::set<std::string> unique = ids(threads, count);
        EXPECT_EQ(count, 40U) << subject;
        EXPECT_EQ(unique.size(), count) << subject;
    }
}

// A list that buildThreads wrote reads back in the other operations, and removing every message
// in turn empties it.
TEST(RemoveEmailFromThread, TakesBuiltThreadsApartToNothing) {
    std::string emails = "[";
    for (int i = 0; i < 30; ++i) {
        emails += (i ? "," : "") + email(i, i % 3 ? "Re: Plan" : "Plan " + std::to_string(i % 2),
                                         isoDay(2026, 1 + i % 5, 1 + i % 20));
    }
    emails += "]";
    std::string threads = exports::buildThreads(emails);
    std::size_t count = 0;
    ids(threads, count);
    ASSERT_GT(count, 1U);
    for (int i = 0; i < 30; ++i) {
        threads = exports::removeEmailFromThread(threads, std::to_string(i), "INBOX");
    }
    EXPECT_EQ(threads, "[]");
}

} // namespace
