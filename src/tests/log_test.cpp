/*
 * Checks how log entries are formatted and what reaches the file. The formatter is tested with
 * fixed times, a LogFile in a new temporary folder for each test, and the js_log command through
 * the run's real log file. The file tests read the text back and split it with lines_of, so one
 * entry has to be exactly one line for their counts to hold. The js_log tests write to the run's
 * own log, which may already have entries, so they compare with an earlier count or search for
 * their own text.
 */
#include "common/error.hpp"
#include "main/log.hpp"
#include "tests/support.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace plenx::test {
namespace {

// A closing line feed adds no empty entry: "a\nb\n" gives two lines and "" gives none, so the size
// equals the number of log entries.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The two groups capture the level and the message: "[22:13:20.007] [SYSTEM] hi" gives "SYSTEM"
// and "hi". The level group stops at the first closing bracket.
const std::regex stamped(R"(\[\d{2}:\d{2}:\d{2}\.\d{3}\] \[([^\]]*)\] (.*))");

TEST(LogLine, HasTimeLevelAndMessage) {
    timespec at{};
    at.tv_sec = 1700000000;
    // This is 7.999999 ms, so the expected ".007" shows that the fraction is cut off and not
    // rounded up to ".008".
    at.tv_nsec = 7 * 1000000 + 999999;
    std::string line = log::format_line("SYSTEM", "plenx Desktop starting", at);
    std::smatch m;
    // The dot in the pattern matches no line feed, so the last character is removed here and
    // checked separately. The match results point into this string, so it must outlive them.
    std::string without_feed = line.substr(0, line.size() - 1);
    ASSERT_TRUE(std::regex_match(without_feed, m, stamped)) << line;
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(m[1], "SYSTEM");
    EXPECT_EQ(m[2], "plenx Desktop starting");
    EXPECT_NE(line.find(".007]"), std::string::npos) << line;
}

TEST(LogLine, EmptyLevelLeavesEmptyBrackets) {
    std::string line = log::format_line("", "x", timespec{});
    EXPECT_NE(line.find("] [] x\n"), std::string::npos) << line;
}

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = make_temp_dir("log-"); }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(LogFileTest, OpeningEmptiesAnEarlierRunAndKeepsTheFilePrivate) {
    fs::path path = dir_ / log::file_name;
    write_file(path, "line of an earlier run\n");
    // The mode given when opening a file applies only if the file is created. Starting from 0777
    // therefore shows that LogFile also tightens a file that already exists.
    fs::permissions(path, fs::perms::all);
    log::LogFile file(path);
    EXPECT_EQ(read_file(path), "");
    EXPECT_EQ(file_mode(path), 0600u);
    file.write("SYSTEM", "first");
    // The LogFile is still open here, so an entry must have reached the file by the time write
    // returns.
    auto lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], stamped));
}

TEST_F(LogFileTest, NeverFollowsASymbolicLink) {
    fs::path victim = dir_ / "victim";
    write_file(victim, "keep me");
    fs::create_symlink(victim, dir_ / log::file_name);
    EXPECT_THROW(log::LogFile(dir_ / log::file_name), Error);
    // Refusing is not enough: the target must not have been emptied before the error was thrown.
    EXPECT_EQ(read_file(victim), "keep me");
}

// Page text cannot start a line of its own that would pass for one of the shell's: line breaks
// are written as visible escapes, and every entry stays one line.
TEST_F(LogFileTest, LineBreaksInLevelOrMessageAreWrittenAsEscapes) {
    struct Case {
        std::string level, message, written_level, written_message;
    };
    // Here "\\n" is a backslash and an n. The last row shows that a backslash is not escaped
    // itself, so typed text and a real line break can look alike in the file.
    const Case cases[] = {
        {"INFO", "first\nsecond\nthird", "INFO", "first\\nsecond\\nthird"},
        {"INFO", "ok\n[12:00:00.000] [SYSTEM] plenx Desktop starting", "INFO",
         "ok\\n[12:00:00.000] [SYSTEM] plenx Desktop starting"},
        {"INFO", "windows\r\nline\rend", "INFO", "windows\\r\\nline\\rend"},
        {"SYSTEM] forged\n[WARN", "x", "SYSTEM] forged\\n[WARN", "x"},
        {"INFO", "a literal \\n stays as it is", "INFO", "a literal \\n stays as it is"},
    };
    fs::path path = dir_ / log::file_name;
    log::LogFile file(path);
    for (const Case& c : cases) {
        file.write(c.level, c.message);
    }
    auto lines = lines_of(read_file(path));
    // The loop below uses the line number as an index into cases, so it must stop here if an entry
    // was split.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        // The end of the line is compared instead of the groups of the pattern, because one level
        // contains a closing bracket and would be captured only in part.
        std::string expected = "] [" + cases[i].written_level + "] " + cases[i].written_message;
        // Without this check a short line would make the subtraction below wrap around, and substr
        // would throw.
        ASSERT_GE(lines[i].size(), expected.size());
        EXPECT_EQ(lines[i].substr(lines[i].size() - expected.size()), expected);
        // "[HH:MM:SS.mmm]" has 14 characters, so its closing bracket is the last of them.
        EXPECT_EQ(lines[i].substr(0, 14).back(), ']') << lines[i];
    }
}

TEST_F(LogFileTest, ParallelWritersNeverCutIntoEachOthersLines) {
    fs::path path = dir_ / log::file_name;
    log::LogFile file(path);
    constexpr int writers = 12, per_writer = 150;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&file, w] {
            // Long enough that a line takes more than one write on a busy pipe of threads.
            std::string body(4000, static_cast<char>('a' + w));
            for (int i = 0; i < per_writer; ++i) {
                file.write("W" + std::to_string(w), std::to_string(i) + ":" + body);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    auto lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), static_cast<size_t>(writers * per_writer));
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, stamped)) << line.substr(0, 80);
        int w = std::stoi(m[1].str().substr(1));
        std::string message = m[2];
        std::string body = message.substr(message.find(':') + 1);
        // Writer 3 fills its body with 4000 times 'd', so bytes from another writer would change a
        // letter or the length.
        EXPECT_EQ(body, std::string(4000, static_cast<char>('a' + w)));
    }
}

// The run's log file lives in the user's private runtime folder.
TEST(RunLog, JsLogWritesToThePrivateLogFile) {
    platform::Reply reply = call("js_log", {{"level", "INFO"}, {"msg", "hello from the page"}});
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_TRUE(reply.value.is_null());
    fs::path path = log::log_file_path();
    EXPECT_EQ(path.parent_path(), prepare_environment().runtime / "plenx");
    EXPECT_EQ(file_mode(path.parent_path()), 0700u);
    EXPECT_EQ(file_mode(path), 0600u);
    EXPECT_NE(read_file(path).find("] [INFO] hello from the page\n"), std::string::npos);

    size_t before = lines_of(read_file(path)).size();
    ASSERT_TRUE(
        call("js_log", {{"level", "INFO"}, {"msg", "one\n[00:00:00.000] [SYSTEM] two"}}).ok);
    auto lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_NE(lines.back().find("] [INFO] one\\n[00:00:00.000] [SYSTEM] two"), std::string::npos)
        << lines.back();
}

TEST(RunLog, ParallelJsLogCallsGiveWholeLines) {
    constexpr int callers = 8, per_caller = 40;
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([c] {
            for (int i = 0; i < per_caller; ++i) {
                std::string message = "parallel-" + std::to_string(c) + "-" + std::to_string(i) +
                                      ":" + std::string(3000, static_cast<char>('A' + c));
                // The reply is not checked here; an entry that got lost shows up in the final
                // count.
                call("js_log", {{"level", "P"}, {"msg", message}});
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    int seen = 0;
    for (const auto& line : lines_of(read_file(log::log_file_path()))) {
        if (line.find("parallel-") == std::string::npos) {
            continue;
        }
        ++seen;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, stamped)) << line.substr(0, 80);
        EXPECT_EQ(m[1], "P");
        std::string message = m[2];
        // "parallel-" has 9 characters, so the caller's number runs from index 9 to the next dash:
        // "parallel-3-17:" gives 3.
        int c = std::stoi(message.substr(9, message.find('-', 9) - 9));
        EXPECT_EQ(message.substr(message.find(':') + 1),
                  std::string(3000, static_cast<char>('A' + c)));
    }
    EXPECT_EQ(seen, callers * per_caller);
}

} // namespace
} // namespace plenx::test
