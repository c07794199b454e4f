/*
 * Tests the commands that fetch URLs for the page, mostly against an HTTP server in the same
 * process. The Relay fixture starts a server for each test, and its route picks a fixed answer by
 * path. A test sends a command through call and checks the reply, and often the request as the
 * server received it. Parameterised tests repeat one check over tables of methods, encodings,
 * statuses and header values. Two later tests hand requests straight to the HTTP client to set a
 * header or a time-out themselves, and the TLS test runs openssl as a child process.
 */
#include "commands/base64.hpp"
#include "commands/http_client.hpp"
#include "commands/proxy.hpp"
#include "tests/loopback_server.hpp"
#include "tests/support.hpp"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plenx::test {
namespace {

using nlohmann::json;
using Response = LoopbackServer::Response;

class Relay : public ::testing::Test {
protected:
    // Runs on the server's connection threads, so it is static and uses nothing of the fixture. A
    // path without a case of its own gets the echo at the end, which shows the method and body
    // that arrived.
    static Response route(const LoopbackServer::Request& r) {
        if (r.target == "/latin1") {
            return {200, {{"Content-Type", "text/plain; charset=ISO-8859-1"}}, "caf\xE9 \x80"};
        }
        if (r.target == "/utf16") {
            // The length is given because the text contains zero bytes, at which a plain C string
            // would end. The first two bytes are the little-endian UTF-16 mark, and the
            // Content-Type names no charset.
            return {200, {{"Content-Type", "text/plain"}}, std::string("\xFF\xFEh\0i\0", 6)};
        }
        if (r.target == "/utf8bom") {
            // The label and the byte order mark disagree on purpose. Read as windows-1252, the
            // three bytes between the tags would become three characters instead of one euro sign.
            return {200,
                    {{"Content-Type", "text/xml; charset=windows-1252"}},
                    "\xEF\xBB\xBF<a>\xE2\x82\xAC</a>"};
        }
        if (r.target == "/bytes") {
            std::string bytes;
            // Each byte value occurs once, counting down, so the zero byte comes last and would be
            // missed if the body were handled as a C string.
            for (int i = 255; i >= 0; --i) {
                bytes.push_back(static_cast<char>(i));
            }
            return {200, {{"Content-Type", "application/octet-stream"}}, bytes};
        }
        if (r.target == "/404") {
            return {404, {}, "session gone"};
        }
        if (r.target == "/550") {
            return {550, {}, "no session"};
        }
        if (r.target == "/redirect") {
            return {302, {{"Location", "/latin1"}}, ""};
        }
        if (r.target == "/redirect-file") {
            return {302, {{"Location", "file:///etc/passwd"}}, ""};
        }
        if (r.target == "/redirect-404") {
            return {302, {{"Location", "/404"}}, ""};
        }
        return {200,
                {{"Content-Type", "text/plain; charset=utf-8"}},
                "echo:" + r.method + ":" + r.body};
    }
    LoopbackServer server_{route};

    LoopbackServer::Request last_request() {
        // The server records a request before it answers, so after a successful call the request
        // is in the list. With none received, the empty Request lets the comparisons fail without
        // reading from an empty list.
        auto all = server_.requests();
        return all.empty() ? LoopbackServer::Request{} : all.back();
    }
};

TEST_F(Relay, GetSendsOnlyTheUserAgentOfItsThreeHeaders) {
    platform::Reply reply =
        call("proxy_fetch", {{"url", server_.url("/plain")}, {"method", "GET"}});
    ASSERT_TRUE(reply.ok) << reply.error;
    // Nothing follows the second colon, so the GET carried no body.
    EXPECT_EQ(reply.value, "echo:GET:");
    auto request = last_request();
    EXPECT_EQ(request.header("User-Agent"), "PlenxDesktop/2.0");
    EXPECT_FALSE(request.has_header("Content-Type"));
    EXPECT_FALSE(request.has_header("Cookie"));
    // No Accept header may appear, not even one the client would add by default.
    EXPECT_FALSE(request.has_header("Accept"));
}

TEST_F(Relay, PostSendsContentTypeCookieAndUserAgentInThatOrder) {
    platform::Reply reply = call("proxy_fetch", {{"url", server_.url("/sync")},
                                                 {"method", "post"},
                                                 {"body", "<request id=\"req_1\"/>"},
                                                 {"contentType", "text/xml"},
                                                 {"cookie", "sid=abc"}});
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, "echo:POST:<request id=\"req_1\"/>");
    auto request = last_request();
    std::vector<std::string> ours;
    for (const auto& line : request.header_lines) {
        // Keeps the order in which the lines arrived and ignores others such as Host. The match is
        // at the start of the line and case-sensitive, so the spelling of the names is checked
        // too.
        for (const char* name : {"Content-Type:", "Cookie:", "User-Agent:"}) {
            if (line.rfind(name, 0) == 0) {
                ours.push_back(line);
            }
        }
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"Content-Type: text/xml", "Cookie: sid=abc",
                                              "User-Agent: PlenxDesktop/2.0"}));
}

// The method as the page passes it, and the one the server must see.
struct MethodCase {
    const char* given;
    const char* sent;
};

class RelayMethod : public Relay, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(RelayMethod, IsUpperCasedAndOtherwiseGet) {
    platform::Reply reply =
        call("proxy_fetch", {{"url", server_.url("/m")}, {"method", GetParam().given}});
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(last_request().method, GetParam().sent);
}

// POST, PUT and DELETE are accepted in any case. PATCH, HEAD and an empty method are not refused
// but sent as GET.
INSTANTIATE_TEST_SUITE_P(Methods, RelayMethod,
                         ::testing::Values(MethodCase{"post", "POST"}, MethodCase{"Put", "PUT"},
                                           MethodCase{"delete", "DELETE"},
                                           MethodCase{"PATCH", "GET"}, MethodCase{"HEAD", "GET"},
                                           MethodCase{"", "GET"}));

TEST_F(Relay, BodyNullAndBodyMissingSendTheSameRequest) {
    ASSERT_TRUE(call("proxy_fetch", {{"url", server_.url("/a")},
                                     {"method", "POST"},
                                     {"body", nullptr},
                                     {"contentType", nullptr},
                                     {"cookie", nullptr}})
                    .ok);
    // Kept as a copy, because the next call becomes the last request.
    auto with_null = last_request();
    ASSERT_TRUE(call("proxy_fetch", {{"url", server_.url("/a")}, {"method", "POST"}}).ok);
    auto without = last_request();
    EXPECT_EQ(with_null.method, without.method);
    EXPECT_EQ(with_null.body, without.body);
    // Compares all lines and their order, so a null argument may not even leave an empty header
    // behind. Both calls use the same URL, which keeps the Host line equal.
    EXPECT_EQ(with_null.header_lines, without.header_lines);
}

struct Decoding {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* label;
    const char* path;
    // The text expected in the reply, as UTF-8 whatever the server sent.
    std::string text;
};

class RelayDecoding : public Relay, public ::testing::WithParamInterface<Decoding> {};

TEST_P(RelayDecoding, FollowsTheCharsetOrTheByteOrderMark) {
    platform::Reply reply =
        call("proxy_fetch", {{"url", server_.url(GetParam().path)}, {"method", "GET"}});
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, GetParam().text);
}

// In UTF-8 the byte E9 becomes C3 A9, and 80 becomes E2 82 AC. The redirect row expects the same
// text as the first row because /redirect points to /latin1.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RelayDecoding,
    ::testing::Values(
        // ISO-8859-1 is read as windows-1252, where 0x80 is the euro sign.
        Decoding{"Latin1AsWindows1252", "/latin1", "caf\xC3\xA9 \xE2\x82\xAC"},
        Decoding{"Utf16ByteOrderMark", "/utf16", "hi"},
        Decoding{"Utf8ByteOrderMarkBeatsTheLabel", "/utf8bom", "<a>\xE2\x82\xAC</a>"},
        Decoding{"RedirectIsFollowed", "/redirect", "caf\xC3\xA9 \xE2\x82\xAC"}),
    [](const auto& info) { return std::string(info.param.label); });

struct StatusCase {
    const char* path;
    const char* error;
};

class RelayStatus : public Relay, public ::testing::WithParamInterface<StatusCase> {};

// A lost session must stay visible to the page: any final status outside 2xx is a rejection.
TEST_P(RelayStatus, OutsideTwoHundredsRejectsWithTheStatus) {
    // Both commands have to fail with the same text, so the page can handle them alike.
    for (const char* command : {"proxy_fetch", "proxy_fetch_base64"}) {
        platform::Reply reply =
            call(command, {{"url", server_.url(GetParam().path)}, {"method", "GET"}});
        EXPECT_FALSE(reply.ok) << command;
        EXPECT_EQ(reply.error, GetParam().error) << command;
    }
}

// The last row shows that the status after following the redirect counts: the page sees 404, not
// 302.
INSTANTIATE_TEST_SUITE_P(Statuses, RelayStatus,
                         ::testing::Values(StatusCase{"/404", "HTTP status 404"},
                                           StatusCase{"/550", "HTTP status 550"},
                                           StatusCase{"/redirect-404", "HTTP status 404"}));

TEST_F(Relay, Base64VariantCarriesBinaryBytesAndTheCookie) {
    // No method is passed here, and the request must still go out as a GET.
    platform::Reply reply =
        call("proxy_fetch_base64", {{"url", server_.url("/bytes")}, {"cookie", "sid=xyz"}});
    ASSERT_TRUE(reply.ok) << reply.error;
    std::string bytes = base64::decode(reply.value.get<std::string>());
    ASSERT_EQ(bytes.size(), 256u);
    // The route sends 255 first and 0 last, so these two checks cover the order and the zero byte
    // at the end.
    EXPECT_EQ(bytes.front(), '\xFF');
    EXPECT_EQ(bytes.back(), '\0');
    auto request = last_request();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("Cookie"), "sid=xyz");
    EXPECT_EQ(request.header("User-Agent"), "PlenxDesktop/2.0");
    EXPECT_FALSE(request.has_header("Content-Type"));
}

TEST_F(Relay, OnlyHttpAndHttpsAreRelayedAlsoOnRedirects) {
    // The upper-case scheme must be refused with the same text as the lower-case one.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "FILE:///etc/hosts"}) {
        for (const char* command : {"proxy_fetch", "proxy_fetch_base64"}) {
            platform::Reply reply = call(command, {{"url", url}, {"method", "GET"}});
            EXPECT_FALSE(reply.ok) << command << " " << url;
            EXPECT_EQ(reply.error, "only http and https URLs can be fetched");
        }
    }
    platform::Reply redirected =
        call("proxy_fetch", {{"url", server_.url("/redirect-file")}, {"method", "GET"}});
    EXPECT_FALSE(redirected.ok);
    // The wording of this failure is left open. What matters is that no content of the file shows
    // up in it, and "root:" is how a passwd file usually begins.
    EXPECT_EQ(redirected.error.find("root:"), std::string::npos);
}

TEST_F(Relay, ErrorsNeverCarryTheQueryBodyOrCookie) {
    // Normally nothing listens on port 1, so the call fails while connecting and yields an error
    // text to search.
    platform::Reply reply =
        call("proxy_fetch", {{"url", "http://127.0.0.1:1/sync?session=QUERYSECRET"},
                             {"method", "POST"},
                             {"body", "BODYSECRET"},
                             {"cookie", "COOKIESECRET"}});
    ASSERT_FALSE(reply.ok);
    EXPECT_FALSE(reply.error.empty());
    for (const char* secret : {"QUERYSECRET", "BODYSECRET", "COOKIESECRET"}) {
        EXPECT_EQ(reply.error.find(secret), std::string::npos) << reply.error;
    }
}

// A line break in a header value would end the header, and what follows would reach the server
// as headers of the page's choosing, even a second Host. Such a call sends nothing.
struct HeaderCase {
    const char* label;
    const char* command;
    // The name of the command's argument that carries the value; the header it ends up in is named
    // separately below.
    const char* key;
    std::string value;
    const char* header; // named in the error
};

class RelayHeader : public Relay, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(RelayHeader, WithALineBreakOrNulIsRefusedBeforeAnythingIsSent) {
    const HeaderCase& c = GetParam();
    json args = {{"url", server_.url("/plain")}};
    // Compares the text; comparing the two pointers would not be reliable. Only this command gets
    // a method and a body, so the base64 variant runs with just the URL and the cookie.
    if (std::string_view(c.command) == "proxy_fetch") {
        args["method"] = "POST";
        args["body"] = "<x/>";
    }
    args[c.key] = c.value;
    platform::Reply reply = call(c.command, args);
    ASSERT_FALSE(reply.ok);
    EXPECT_NE(reply.error.find(std::string("the ") + c.header + " header holds a line break"),
              std::string::npos)
        << reply.error;
    // Three of the values contain "evil", so the error may name the header but not repeat what was
    // in it.
    EXPECT_EQ(reply.error.find("evil"), std::string::npos) << reply.error;
    // The refusal must come before the request goes out; an error after sending would leave an
    // entry here.
    EXPECT_TRUE(server_.requests().empty());
}

// The explicit length in the NUL row keeps the text after the zero byte: "a=b", the zero and
// "evil" are eight bytes, and the ninth is the literal's own closing zero.
INSTANTIATE_TEST_SUITE_P(
    Values, RelayHeader,
    ::testing::Values(
        HeaderCase{"SecondHostInContentType", "proxy_fetch", "contentType",
                   "text/xml\r\nHost: evil.example", "Content-Type"},
        HeaderCase{"LineFeedInContentType", "proxy_fetch", "contentType", "text/xml\nX-Evil: 1",
                   "Content-Type"},
        HeaderCase{"CarriageReturnInCookie", "proxy_fetch", "cookie", "a=b\rX-Evil: 1", "Cookie"},
        HeaderCase{"NulInCookie", "proxy_fetch", "cookie", std::string("a=b\0evil", 9), "Cookie"},
        HeaderCase{"LineFeedInBase64Cookie", "proxy_fetch_base64", "cookie",
                   "a=b\nHost: evil.example", "Cookie"}),
    [](const auto& info) { return std::string(info.param.label); });

// The counterpart to the refusals above: quotes, semicolons and even a tab are allowed in a header
// value and must arrive unchanged.
TEST_F(Relay, HeaderValuesWithoutLineBreaksStillGoThrough) {
    platform::Reply reply = call("proxy_fetch", {{"url", server_.url("/plain")},
                                                 {"method", "POST"},
                                                 {"body", "x"},
                                                 {"contentType", "text/xml; charset=\"utf-8\""},
                                                 {"cookie", "a=b; c=d\tx"}});
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(last_request().header("Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(last_request().header("Cookie"), "a=b; c=d\tx");
}

TEST(RelayHeaderLine, TheClientRefusesABrokenHeaderMadeAnyOtherWay) {
    LoopbackServer server([](const LoopbackServer::Request&) { return Response{200, {}, "x"}; });
    HttpRequest request;
    request.url = server.url("/");
    // Added directly to the request, so the checks on the commands' arguments play no part and the
    // client itself has to refuse it.
    request.headers.push_back("X-Note: one\r\nHost: evil.example");
    // The client reports through a callback, and the promise turns that into something the test
    // can wait for. The callback refers to this local variable, so the test must not leave before
    // the result is there.
    std::promise<HttpResult> done;
    services().http.start(std::move(request),
                          [&done](HttpResult result) { done.set_value(std::move(result)); });
    HttpResult result = done.get_future().get();
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST(RelayErrorText, DropsTheQueryAndFragmentOfTheUrl) {
    std::string url = "https://h/p?token=abc#frag";
    // Everything from the question mark on is dropped, and the address before it stays readable.
    EXPECT_EQ(without_url_details("failed for " + url, url), "failed for https://h/p");
    // The query and fragment are also removed where they appear without the address in front. A
    // URL that has neither leaves the text as it was, as the next line shows.
    EXPECT_EQ(without_url_details("token=abc#frag rest", url), " rest");
    EXPECT_EQ(without_url_details("no url here", "https://h/p"), "no url here");
}

// The time-out is the client's; a shorter one keeps the test quick.
TEST(RelayTimeout, ASilentServerEndsInTheClientsTimeoutText) {
    // Declared before the server so that it is destroyed after it: the handler uses the gate, and
    // the server's destructor waits for the handler.
    Gate gate;
    LoopbackServer silent([&](const LoopbackServer::Request&) {
        gate.wait(30000);
        return Response{200, {}, "late"};
    });
    // Built by the same function as a real fetch, with body, content type and cookie left unset,
    // so only the time-out differs.
    HttpRequest request = proxy::fetch_request({silent.url("/"), "GET", {}, {}, {}});
    request.total_timeout = std::chrono::milliseconds(300);
    std::promise<HttpResult> done;
    services().http.start(std::move(request),
                          [&done](HttpResult r) { done.set_value(std::move(r)); });
    HttpResult result = done.get_future().get();
    // Releases the handler before the server is destroyed. Otherwise the destructor would wait for
    // the rest of the handler's 30 seconds.
    gate.open();
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("timed out"), std::string::npos) << result.error;
    // The failed result must also become a failed reply when it is turned into the command's
    // answer.
    EXPECT_FALSE(proxy::fetch_reply(result).ok);
}

// A TLS server on loopback with a certificate nobody signed: openssl's own test server.
class SelfSignedServer {
public:
    // Makes a key and a certificate, starts openssl on a port the system picks, and reads that
    // port from its output. If a step fails, port_ stays 0, which the test checks before it
    // connects.
    SelfSignedServer() {
        dir_ = make_temp_dir("tls-");
        std::string key = (dir_ / "key.pem").string(), cert = (dir_ / "cert.pem").string();
        // The -nodes option leaves the key without a passphrase, so the server can start without
        // asking for one.
        std::string make =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
            " -out " + cert + " 2>/dev/null";
        if (std::system(make.c_str()) != 0) {
            return;
        }
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        pid_ = ::fork();
        // The child sends its output into the pipe and becomes openssl. If that fails, _exit ends
        // it without running the exit handlers or flushing the buffers it copied from the test
        // process.
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDERR_FILENO);
            ::execlp("openssl", "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                     cert.c_str(), "-key", key.c_str(), "-www", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // openssl names the port it took: "ACCEPT 127.0.0.1:<port>".
        FILE* lines = ::fdopen(out[0], "r");
        char line[256];
        // The parent has closed its writing end, so the loop also ends when the child exits
        // without naming a port, instead of waiting forever.
        while (lines != nullptr && std::fgets(line, sizeof line, lines) != nullptr) {
            if (std::sscanf(line, "ACCEPT 127.0.0.1:%d", &port_) == 1) {
                break;
            }
        }
        // Kept open while the server runs, because openssl would get a SIGPIPE if it wrote to a
        // pipe nobody reads.
        stdout_ = lines;
    }
    ~SelfSignedServer() {
        // The check matters because pid_ is -1 when no child was started, and kill with -1 signals
        // every process the user is allowed to signal. Waiting afterwards keeps the ended child
        // from staying behind as a zombie.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdout_ != nullptr) {
            std::fclose(stdout_);
        }
        fs::remove_all(dir_);
    }
    int port() const { return port_; }

private:
    fs::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    FILE* stdout_ = nullptr;
};

TEST(RelayTls, CertificatesAreVerified) {
    SelfSignedServer server;
    ASSERT_GT(server.port(), 0) << "openssl could not start a test server";
    std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    // The download command is included, so the certificate check is shown to cover more than the
    // two fetch commands.
    for (const char* command : {"proxy_fetch", "proxy_fetch_base64", "download_file_base64"}) {
        platform::Reply reply = call(command, {{"url", url}, {"method", "GET"}});
        EXPECT_FALSE(reply.ok) << command;
        // The error has to mention the certificate; a refused connection would also fail the call
        // but prove nothing about verification.
        EXPECT_NE(reply.error.find("certificate"), std::string::npos)
            << command << ": " << reply.error;
    }
}

} // namespace
} // namespace plenx::test
