/*
 * Checks how wrong names and arguments are refused, and that slow calls run side by side. The
 * refusal tests hand a name and a JSON value to call() and compare the error text in full, so one
 * changed word in a message fails here. Their tables hold names that nearly match, the first
 * required key of each command, and arguments of a wrong type. The last test uses a loopback
 * server as a meeting point for two downloads.
 */
#include "main/dispatcher.hpp"
#include "tests/loopback_server.hpp"
#include "tests/support.hpp"

#include <future>
#include <gtest/gtest.h>

namespace plenx::test {
namespace {

using nlohmann::json;

class UnknownCommand : public ::testing::TestWithParam<const char*> {};

TEST_P(UnknownCommand, IsRefusedWithoutRunningAnything) {
    platform::InvokeRequest request{GetParam(), json::object(), platform::Resolver(), "main"};
    // The handler is tried directly first: false means that no command took the name. The same
    // name then goes through call(), where the refusal shows up as the "not found" text.
    EXPECT_FALSE(invoke_handler(services(), request));
    // The request stays with the caller, so the framework can answer it.
    EXPECT_EQ(request.command, GetParam());
    platform::Reply reply = call(GetParam(), json::object());
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, std::string("Command ") + GetParam() + " not found");
}

// A lookup that ignored case would accept "JS_LOG", one that trimmed would accept "js_log ", and
// one that compared only the start would take "proxy_fetch_base64x" for proxy_fetch_base64. Only
// an exact match refuses them all.
INSTANTIATE_TEST_SUITE_P(NamesThatAlmostMatch, UnknownCommand,
                         ::testing::Values("JS_LOG", "Read_cache_file", "js_log ", " js_log",
                                           "proxy_fetch_base64x", "open", "", "opener|open_url",
                                           "plugin:opener|open_url"));

// Every command exists under its name and reads its first required key before anything else.
struct FirstKey {
    const char* command;
    const char* key;
};

class EveryCommand : public ::testing::TestWithParam<FirstKey> {};

TEST_P(EveryCommand, WithoutArgumentsNamesItsFirstRequiredKey) {
    platform::Reply reply = call(GetParam().command, json::object());
    EXPECT_FALSE(reply.ok);
    // For the row of proxy_fetch the text is "command proxy_fetch missing required key url". A
    // command that read another required key first would name that one and fail here.
    EXPECT_EQ(reply.error, std::string("command ") + GetParam().command + " missing required key " +
                               GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(
    Fourteen, EveryCommand,
    ::testing::Values(FirstKey{"js_log", "level"}, FirstKey{"get_cache_file_path", "username"},
                      FirstKey{"read_cache_file", "filePath"},
                      FirstKey{"write_cache_file", "filePath"},
                      FirstKey{"delete_cache_file", "filePath"},
                      FirstKey{"save_to_temp_and_open", "base64Data"},
                      FirstKey{"download_file_base64", "url"}, FirstKey{"download_and_open", "url"},
                      FirstKey{"open_url", "url"}, FirstKey{"store_credential", "key"},
                      FirstKey{"get_credential", "key"}, FirstKey{"delete_credential", "key"},
                      FirstKey{"proxy_fetch", "url"}, FirstKey{"proxy_fetch_base64", "url"}));

TEST(Dispatcher, NamesExactlyTheFourteenCommands) {
    // The table above shows that fourteen names are known; this count catches a fifteenth added
    // without a row there.
    EXPECT_EQ(command_names().size(), 14u);
}

struct BadArgs {
    // Becomes the last part of the test's name through the lambda below, so it must be unique and
    // hold only letters, digits or underscores.
    const char* name;
    const char* command;
    json args;
    std::string error;
};

class BadArguments : public ::testing::TestWithParam<BadArgs> {};

TEST_P(BadArguments, RejectWithTheFrameworkText) {
    platform::Reply reply = call(GetParam().command, GetParam().args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadArguments,
    ::testing::Values(
        BadArgs{"NumberForText",
                "read_cache_file",
                {{"filePath", 5}},
                "invalid args `filePath` for command `read_cache_file`: invalid type: integer "
                "`5`, expected a string"},
        BadArgs{"NullForRequired",
                "get_credential",
                {{"key", nullptr}},
                "invalid args `key` for command `get_credential`: invalid type: null, expected a "
                "string"},
        BadArgs{"ListForText",
                "open_url",
                {{"url", json::array({"https://x"})}},
                "invalid args `url` for command `open_url`: invalid type: sequence, expected a "
                "string"},
        BadArgs{"WrongOptional",
                "proxy_fetch",
                {{"url", "http://127.0.0.1:1/"}, {"method", "GET"}, {"body", true}},
                "invalid args `body` for command `proxy_fetch`: invalid type: boolean `true`, "
                "expected a string"},
        // Keys are read in record order: the missing first key is reported, not the bad second.
        BadArgs{"RecordOrder",
                "write_cache_file",
                {{"content", 1}},
                "command write_cache_file missing required key filePath"},
        BadArgs{"ArgumentsNotAnObject", "js_log", json::array(),
                "command js_log missing required key level"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two slow downloads started together: the server answers only once both are in, so a shell
// that ran them one after the other would get "alone" twice.
TEST(Dispatcher, TwoSlowCallsStartedTogetherBothAnswer) {
    std::mutex mutex;
    std::condition_variable both_in;
    int arrived = 0;
    // The first request waits inside wait_for, which gives up the mutex, so the second can enter
    // and raise arrived to 2. The count never falls, so the second finds the condition already
    // true and does not wait.
    LoopbackServer server([&](const LoopbackServer::Request&) {
        std::unique_lock lock(mutex);
        ++arrived;
        both_in.notify_all();
        // If no second request comes, the wait ends after 20 seconds with "alone", so the test
        // fails instead of hanging.
        bool together =
            both_in.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= 2; });
        return LoopbackServer::Response{200, {}, together ? "together" : "alone"};
    });
    Stubs::install("pair-viewer");
    auto start = [&](const char* name) {
        // launch::async forces a separate thread; the default policy may put the call off until
        // get(), which would run the two in turn. The name is captured by value because the
        // parameter is gone once start returns.
        return std::async(std::launch::async, [&, name] {
            return call("download_and_open", {{"url", server.url("/slow")},
                                              {"filename", name},
                                              {"mimeType", "text/plain"},
                                              {"program", "pair-viewer"}});
        });
    };
    auto first = start("first.txt");
    auto second = start("second.txt");
    platform::Reply a = first.get();
    platform::Reply b = second.get();
    // Released before the assertions, because a failed ASSERT leaves the function at once and
    // would skip this.
    Stubs::release("pair-viewer");
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(read_file(a.value.get<std::string>()), "together");
    EXPECT_EQ(read_file(b.value.get<std::string>()), "together");
}

} // namespace
} // namespace plenx::test
