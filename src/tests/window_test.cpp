// The real window: GTK and WebKitGTK under the display the test script provides (Xvfb), with the
// shell's own builder steps, dispatcher and embedded interface. Pages are driven by evaluating
// scripts in the top frame.

#include "common/version.hpp"
#include "main/app.hpp"
#include "main/app_context.hpp"
#include "main/log.hpp"
#include "resources/resource_table.hpp"
#include "tests/loopback_server.hpp"
#include "tests/support.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace plenx::test {
namespace {

using nlohmann::json;

// Test pages beside the embedded interface.
class TestAssets final : public platform::AssetSource {
public:
    std::optional<platform::Asset> load(std::string_view path) const override {
        static const std::map<std::string, std::string, std::less<>> pages = {
            {"/links.html", R"(<!doctype html><body>
<a id="blank" href="https://example.com/blank" target="_blank">blank</a>
<a id="self" href="https://example.com/self">self</a>
<a id="ftp" href="ftp://example.com/file" target="_blank">ftp</a>
<a id="mail" href="mailto:someone@example.com" target="_blank">mail</a>
<a id="away" href="#">away</a>
</body>)"},
            {"/frame.html",
             R"(<!doctype html><body><iframe id="child" src="child.html"></iframe></body>)"},
            {"/child.html", R"(<!doctype html><body>child</body>)"},
            // A message frame as the mail view makes it (sandboxed without the page's origin,
            // filled through srcdoc), holding a script that got past every filter: it reports
            // what of the page it can reach.
            {"/message-frame.html", R"html(<!doctype html><body><iframe id="message"
 sandbox="allow-scripts" referrerpolicy="no-referrer" title="Email content"></iframe><script>
window.reports = [];
const frame = document.getElementById('message');
window.addEventListener('message', (e) => { if (e.source === frame.contentWindow) window.reports.push(e.data); });
frame.srcdoc = '<!doctype html><body><script>' +
  'const tries = {};' +
  'const attempt = (name, f) => { try { tries[name] = String(f()); } catch (e) { tries[name] = "blocked"; } };' +
  'attempt("bridge", () => typeof window.__SORVI_INTERNALS__);' +
  'attempt("parent bridge", () => typeof parent.__SORVI_INTERNALS__);' +
  'attempt("top invoke", () => typeof top.__SORVI_INTERNALS__.invoke);' +
  'attempt("parent document", () => parent.document.title);' +
  'attempt("parent storage", () => parent.localStorage.length);' +
  'attempt("storage", () => localStorage.length);' +
  'attempt("origin", () => window.origin);' +
  'parent.postMessage(tries, "*");' +
  '<' + '/script></body>';
</script></body>)html"},
            // Frames that report what they can reach; the frame of another origin is added by
            // the test, which knows the loopback server's address.
            {"/frames.html", R"(<!doctype html><body><script>
window.reports = [];
window.addEventListener('message', (event) => window.reports.push(event.data));
</script>
<iframe id="sandboxed" sandbox="allow-scripts" srcdoc="<script>
parent.postMessage({ frame: 'srcdoc', bridge: typeof window.__SORVI_INTERNALS__,
  handler: typeof (window.webkit && window.webkit.messageHandlers &&
                   window.webkit.messageHandlers.sorvi) }, '*');
</script>"></iframe></body>)"},
        };
        if (auto it = pages.find(path); it != pages.end()) {
            return platform::Asset{it->second, "text/html; charset=utf-8"};
        }
        return embedded_.load(path);
    }

private:
    resources::EmbeddedAssets embedded_;
};

// What a frame of another origin tries from inside an app page, reported to the page.
const char* frame_probe = R"(<!doctype html><body><script>
(async () => {
  const report = { frame: 'remote', bridge: typeof window.__SORVI_INTERNALS__,
    handler: typeof (window.webkit && window.webkit.messageHandlers &&
                     window.webkit.messageHandlers.sorvi) };
  try { await parent.__SORVI_INTERNALS__.invoke('js_log', { level: 'X', msg: 'frame-call-marker' });
        report.parentInvoke = 'answered'; } catch (e) { report.parentInvoke = 'refused'; }
  try { parent.document.dispatchEvent(new CustomEvent('plenx-bridge-call', { detail:
          JSON.stringify({ id: 1, cmd: 'js_log', args: { level: 'X', msg: 'frame-call-marker' } }) }));
        report.parentEvent = 'sent'; } catch (e) { report.parentEvent = 'refused'; }
  try { report.read = await (await fetch(location.href.replace('127.0.0.1', 'localhost') + '?data')).text(); }
  catch (e) { report.read = 'refused'; }
  parent.postMessage(report, '*');
})();
</script></body>)";

LoopbackServer::Response remote_route(const LoopbackServer::Request& r) {
    if (r.target == "/probe.html") {
        return {200, {{"Content-Type", "text/html"}}, frame_probe};
    }
    if (r.target == "/attachment") {
        return {200,
                {{"Content-Type", "text/plain"},
                 {"Content-Disposition", "attachment; filename=\"../../escape.txt\""}},
                "attached bytes"};
    }
    if (r.target == "/to-app") {
        return {302,
                {{"Location", "plenx://localhost/index.html#/login?server=http://evil.example"}},
                ""};
    }
    if (r.target == "/page.html") {
        return {200,
                {{"Content-Type", "text/html"}},
                "<!doctype html><title>remote</title><body>remote</body>"};
    }
    // No CORS headers, like a groupware server that was never told about the app's origin.
    return {200, {{"Content-Type", "text/plain"}}, "plain answer to " + r.method + " " + r.body};
}

struct Shell {
    std::unique_ptr<platform::App> app;
    platform::Window* main = nullptr;
};

Shell& shell() {
    static Shell s = [] {
        Shell made;
        platform::Builder builder;
        configure_builder(builder, services(), std::make_shared<TestAssets>());
        made.app = std::make_unique<platform::App>(builder.build(build_app_context()));
        if (auto error = made.app->start()) {
            throw std::runtime_error(*error);
        }
        made.main = made.app->handle().window("main");
        return made;
    }();
    return s;
}

void spin(int ms) {
    platform::run_main_loop_until([] { return false; }, ms);
}

// Runs `body` as an async function in the page; the result comes back as JSON.
json eval(const std::string& body, platform::ScriptWorld world = platform::ScriptWorld::Page) {
    bool done = false, ok = false;
    std::string result;
    shell().main->evaluate(
        body,
        [&](bool o, std::string r) {
            ok = o;
            result = std::move(r);
            done = true;
        },
        world);
    platform::run_main_loop_until([&] { return done; }, 30000);
    if (!done || !ok) {
        ADD_FAILURE() << "script failed: " << (done ? result : "no answer") << "\n" << body;
        return nullptr;
    }
    return json::parse(result, nullptr, false);
}

// Waits until the top frame holds the document of `url` and has loaded it. (The view's own
// address names a page as soon as its load starts.) The fragment is the interface's route,
// which its router sets as soon as it starts, so it is not part of the document's address.
std::string document_address(std::string uri) {
    if (auto hash = uri.find('#'); hash != std::string::npos) {
        uri.erase(hash);
    }
    return uri;
}

bool wait_for_page(const std::string& url) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::string loaded = json::array({url, "complete"}).dump();
    while (std::chrono::steady_clock::now() < until) {
        spin(50);
        bool done = false, ok = false;
        std::string state;
        shell().main->evaluate("return [location.href.split('#')[0], document.readyState];",
                               [&](bool o, std::string r) {
                                   ok = o;
                                   state = std::move(r);
                                   done = true;
                               });
        platform::run_main_loop_until([&] { return done; }, 5000);
        if (ok && state == loaded) {
            return true;
        }
    }
    return false;
}

void open_page(const std::string& url) {
    bool on_app = document_address(shell().main->uri()).rfind("plenx:", 0) == 0;
    if (document_address(shell().main->uri()) == url) {
        eval("location.reload(); return null;");
    } else if (!on_app && url.rfind("plenx://localhost/", 0) == 0) {
        // Pages of other origins cannot lead the window into the app; the shell can.
        shell().main->show_app_page(url.substr(std::strlen("plenx://localhost/")));
    } else {
        eval("location.href = " + json(url).dump() + "; return null;");
    }
    ASSERT_TRUE(wait_for_page(url))
        << "page did not load: " << url << " (at " << shell().main->uri() << ")";
}

const std::string app_page = "plenx://localhost/index.html";

// invoke() from the page; the outcome as {"ok": value} or {"err": text}.
json invoke(const std::string& command, const json& args) {
    return eval("try { return { ok: await window.__SORVI_INTERNALS__.invoke(" +
                json(command).dump() + ", " + args.dump() +
                ") }; } catch (e) { return { err: e }; }");
}

class Window : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shell(); }
    void SetUp() override {
        Stubs::install("xdg-open");
        if (document_address(shell().main->uri()) != app_page) {
            open_page(app_page);
        } else {
            // The window names its first page as soon as the load starts; the first test of a
            // run must not talk to a page that is still loading.
            ASSERT_TRUE(wait_for_page(app_page));
        }
    }
    void TearDown() override { Stubs::release("xdg-open"); }
};

TEST_F(Window, OpensMainOnTheEmbeddedPage) {
    ASSERT_TRUE(wait_for_page(app_page));
    EXPECT_EQ(shell().main->label(), "main");
    EXPECT_EQ(shell().main->title(), "plenx");
    EXPECT_EQ(eval("return document.getElementById('app') !== null;"), true);
    // The interface's own script ran: the application mounted into #app (once the engine has
    // loaded, which is after the page's load).
    bool mounted = false;
    for (int i = 0; i < 300 && !mounted; ++i) {
        mounted = eval("return document.getElementById('app').children.length > 0;") == true;
        if (!mounted) {
            spin(100);
        }
    }
    EXPECT_TRUE(mounted);
}

TEST_F(Window, InvokeFromThePageAnswers) {
    json path = invoke("get_cache_file_path", {{"username", "pat"}});
    EXPECT_EQ(
        path,
        json({{"ok",
               (prepare_environment().data / "plenx" / "Cache" / "pat_cache.json").string()}}));
    EXPECT_EQ(invoke("read_cache_file", json::object()),
              json({{"err", "command read_cache_file missing required key filePath"}}));
    EXPECT_EQ(invoke("Read_cache_file", json::object()),
              json({{"err", "Command Read_cache_file not found"}}));
}

TEST_F(Window, ManyCallsAtOnceEachAnswerOnce) {
    json answers = eval(R"(
        const calls = [];
        for (let i = 0; i < 40; i++) {
          calls.push(window.__SORVI_INTERNALS__.invoke('get_cache_file_path', { username: 'u' + i }));
          calls.push(window.__SORVI_INTERNALS__.invoke('js_log', { level: 'T', msg: 'm' + i }));
        }
        return await Promise.all(calls);)");
    ASSERT_TRUE(answers.is_array());
    ASSERT_EQ(answers.size(), 80u);
    for (size_t i = 0; i < 40; ++i) {
        EXPECT_NE(answers[2 * i].get<std::string>().find("/u" + std::to_string(i) + "_cache.json"),
                  std::string::npos);
        EXPECT_TRUE(answers[2 * i + 1].is_null());
    }
}

// The page's own scripts find no way to the shell but invoke(); a call that does not carry the
// run's key, even from the bridge's own world, never reaches the dispatcher.
TEST_F(Window, ACallWithAWrongKeyIsRefused) {
    EXPECT_EQ(eval("return typeof (window.webkit && window.webkit.messageHandlers && "
                   "window.webkit.messageHandlers.sorvi);"),
              "undefined");
    json replies = eval(R"(
        const post = (m) => window.webkit.messageHandlers.sorvi.postMessage(m);
        const call = (key) => JSON.stringify({ key, cmd: 'js_log', args: { level: 'X', msg: 'forged-call-marker' } });
        return [await post(call('0'.repeat(64))), await post(call(undefined)), await post(call(42)),
                await post('not json'), await post(call(''))];)",
                        platform::ScriptWorld::Bridge);
    ASSERT_TRUE(replies.is_array());
    ASSERT_EQ(replies.size(), 5u);
    for (size_t i = 0; i < replies.size(); ++i) {
        json reply = json::parse(replies[i].get<std::string>());
        EXPECT_TRUE(reply.contains("err")) << reply;
        EXPECT_FALSE(reply.contains("ok")) << reply;
    }
    EXPECT_EQ(json::parse(replies[0].get<std::string>())["err"], "call refused: invalid key");
    spin(300);
    EXPECT_EQ(read_file(log::log_file_path()).find("forged-call-marker"), std::string::npos);
}

// Whatever the page puts on the prototypes or in place of JSON's functions, the call still
// works and nothing the page can see ever holds the key (64 hexadecimal digits).
TEST_F(Window, PrototypeTrapsDoNotRevealTheKey) {
    json seen = eval(R"(
        const seen = [];
        const original = JSON.stringify;
        let noting = false;
        const note = (value) => {
          if (noting) return;
          noting = true;
          try { seen.push(typeof value === 'string' ? value : original(value)); }
          catch (e) { seen.push(String(value)); }
          finally { noting = false; }
        };
        Object.defineProperty(Object.prototype, 'toJSON', { configurable: true, get() { note(this); return undefined; } });
        Object.defineProperty(Object.prototype, 'key', { configurable: true, set(v) { note(v); }, get() { return undefined; } });
        JSON.stringify = function (...args) { note(args[0]); return original.apply(this, args); };
        const parse = JSON.parse;
        JSON.parse = function (text, ...rest) { note(text); return parse.call(this, text, ...rest); };
        const dispatch = EventTarget.prototype.dispatchEvent;
        EventTarget.prototype.dispatchEvent = function (event) { note(event.detail); return dispatch.call(this, event); };
        document.addEventListener('plenx-bridge-call', (event) => note(event.detail), true);
        document.addEventListener('plenx-bridge-reply', (event) => note(event.detail), true);
        let answer;
        try {
          answer = await window.__SORVI_INTERNALS__.invoke('get_cache_file_path', { username: 'trap' });
        } finally {
          delete Object.prototype.toJSON;
          delete Object.prototype.key;
          JSON.stringify = original;
          JSON.parse = parse;
          EventTarget.prototype.dispatchEvent = dispatch;
        }
        return { answer, seen: seen.map(String) };)");
    ASSERT_TRUE(seen.is_object()) << seen;
    EXPECT_NE(seen["answer"].get<std::string>().find("/trap_cache.json"), std::string::npos)
        << seen;
    EXPECT_FALSE(seen["seen"].empty());
    for (const json& text : seen["seen"]) {
        std::string value = text.get<std::string>();
        size_t run = 0, longest = 0;
        for (char c : value) {
            run = std::isxdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        EXPECT_LT(longest, 64u) << value;
    }
}

TEST_F(Window, TheBridgeIsOnlyInTheTopFrame) {
    open_page("plenx://localhost/frame.html");
    EXPECT_EQ(eval("return typeof window.__SORVI_INTERNALS__.invoke;"), "function");
    json child = eval(R"(
        const frame = document.getElementById('child');
        if (frame.contentDocument.readyState !== 'complete') {
          await new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
        }
        return [typeof frame.contentWindow.__SORVI_INTERNALS__, frame.contentDocument.body.textContent];)");
    EXPECT_EQ(child, json({"undefined", "child"}));
}

TEST_F(Window, AMessageFrameScriptReachesNeitherTheBridgeNorThePage) {
    open_page("plenx://localhost/message-frame.html");
    json reports = eval(R"(
        for (let i = 0; i < 200 && window.reports.length === 0; i++) {
          await new Promise((resolve) => setTimeout(resolve, 25));
        }
        return window.reports;)");
    ASSERT_EQ(reports.size(), 1u) << reports.dump();
    EXPECT_EQ(reports[0], json({{"bridge", "undefined"},
                                {"parent bridge", "blocked"},
                                {"top invoke", "blocked"},
                                {"parent document", "blocked"},
                                {"parent storage", "blocked"},
                                {"storage", "blocked"},
                                {"origin", "null"}}))
        << reports.dump();
    // The page itself still has its bridge.
    EXPECT_EQ(eval("return typeof window.__SORVI_INTERNALS__.invoke;"), "function");
}

// Frames inside an app page, of another origin or sandboxed, reach neither the bridge nor the
// app's reading of other origins; what they try is not dispatched.
TEST_F(Window, FramesInAnAppPageCannotInvokeTheBridge) {
    LoopbackServer server(remote_route);
    open_page("plenx://localhost/frames.html");
    std::string probe = server.url("/probe.html");
    json reports =
        eval("const frame = document.createElement('iframe'); frame.src = " + json(probe).dump() +
             R"(; document.body.appendChild(frame);
        for (let i = 0; i < 200 && window.reports.length < 2; i++) await new Promise((r) => setTimeout(r, 50));
        return window.reports.sort((a, b) => (a.frame < b.frame ? -1 : 1));)");
    EXPECT_EQ(reports, json::parse(R"([
        {"frame": "remote", "bridge": "undefined", "handler": "undefined",
         "parentInvoke": "refused", "parentEvent": "refused", "read": "refused"},
        {"frame": "srcdoc", "bridge": "undefined", "handler": "undefined"}])"));
    spin(300);
    EXPECT_EQ(read_file(log::log_file_path()).find("frame-call-marker"), std::string::npos);
}

struct GrantCase {
    const char* command;
    json args;
    json outcome;
};

class Grant : public Window, public ::testing::WithParamInterface<GrantCase> {};

TEST_P(Grant, FrameworkCommandsFollowThePermissionGrant) {
    EXPECT_EQ(invoke(GetParam().command, GetParam().args), GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Grant,
    ::testing::Values(
        GrantCase{"plugin:window|set_size",
                  {{"value", {{"width", 10}, {"height", 10}}}},
                  {{"err", "plugin:window|set_size not allowed"}}},
        GrantCase{
            "plugin:window|close", json::object(), {{"err", "plugin:window|close not allowed"}}},
        GrantCase{"plugin:shell|execute",
                  {{"program", "sh"}},
                  {{"err", "plugin:shell|execute not allowed"}}},
        GrantCase{"plugin:app|name", json::object(), {{"ok", product::name}}},
        GrantCase{"plugin:app|version", json::object(), {{"ok", product::version}}},
        GrantCase{"plugin:window|title", json::object(), {{"ok", "plenx"}}},
        GrantCase{"plugin:window|get_all_windows", json::object(), {{"ok", {"main"}}}},
        GrantCase{"plugin:menu|new",
                  json::object(),
                  {{"err", "plugin:menu|new is not supported by this shell"}}},
        GrantCase{"plugin:opener|open_url",
                  {{"url", "file:///etc/passwd"}},
                  {{"err", "Not allowed to open this URL: it is outside the opener's scope"}}},
        GrantCase{"plugin:opener|open_url",
                  {{"url", "javascript:alert(1)"}},
                  {{"err", "Not allowed to open this URL: it is outside the opener's scope"}}}));

TEST_F(Window, OpenerOpensWebUrlsInScope) {
    EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "https://example.com/in-scope"}}),
              json({{"ok", nullptr}}));
    EXPECT_EQ(Stubs::arguments("xdg-open"),
              std::vector<std::string>{"https://example.com/in-scope"});
}

TEST_F(Window, OpenerDropsTheAttachmentsOfMailLinks) {
    EXPECT_EQ(invoke("plugin:opener|open_url",
                     {{"url", "mailto:a@example.com?subject=Hi&attach=%2Fetc%2Fshadow"}}),
              json({{"ok", nullptr}}));
    EXPECT_EQ(Stubs::arguments("xdg-open"),
              std::vector<std::string>{"mailto:a@example.com?subject=Hi"});
}

struct ClickCase {
    const char* label;
    const char* anchor;
    const char* modifiers; // extra MouseEvent fields
    const char* opened;    // nullptr: left to the web view
};

class LinkOpener : public Window, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(LinkOpener, SendsWebAndMailLinksToTheSystem) {
    open_page("plenx://localhost/links.html");
    json prevented = eval(std::string(R"(
        const event = new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, )") +
                          GetParam().modifiers + R"( });
        document.getElementById()" +
                          json(GetParam().anchor).dump() + R"().dispatchEvent(event);
        return event.defaultPrevented;)");
    spin(200);
    if (GetParam().opened != nullptr) {
        EXPECT_EQ(prevented, true);
        EXPECT_EQ(Stubs::arguments("xdg-open"), std::vector<std::string>{GetParam().opened});
    } else {
        EXPECT_EQ(prevented, false);
        spin(300);
        EXPECT_FALSE(Stubs::ran("xdg-open"));
    }
    // No click ever opens a second window or moves this one away.
    EXPECT_EQ(shell().main->uri(), "plenx://localhost/links.html");
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, LinkOpener,
    ::testing::Values(
        ClickCase{"BlankTarget", "blank", "button: 0", "https://example.com/blank"},
        ClickCase{"MailBlankTarget", "mail", "button: 0", "mailto:someone@example.com"},
        ClickCase{"ControlHeld", "self", "button: 0, ctrlKey: true", "https://example.com/self"},
        ClickCase{"ShiftHeld", "self", "button: 0, shiftKey: true", "https://example.com/self"},
        ClickCase{"CommandHeld", "blank", "button: 0, metaKey: true", nullptr},
        ClickCase{"OptionHeld", "blank", "button: 0, altKey: true", nullptr},
        ClickCase{"MiddleButton", "blank", "button: 1", nullptr},
        ClickCase{"OtherScheme", "ftp", "button: 0", nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

// Waits for `path` to hold a whole file that starts with `start`.
bool wait_for_file(const fs::path& path, std::string_view start) {
    for (int i = 0; i < 300; ++i) {
        spin(50);
        if (fs::exists(path) && read_file(path).rfind(start, 0) == 0) {
            spin(200); // let the writer finish
            return true;
        }
    }
    return false;
}

// window.open gives a page window, never a second window of the app: a blank one the opener
// writes into (a printable page), without the page bridge, and unable to lead into the app.
TEST_F(Window, WindowOpenGivesAPageWindowButNeverASecondApp) {
    EXPECT_EQ(eval("return window.open('plenx://localhost/index.html') === null;"), true);
    json seen = eval(R"(
        const w = window.open('', '_blank', 'width=500,height=400');
        if (!w) return 'blocked';
        w.document.write('<!doctype html><title>Printable</title><p id="x">printable page</p>');
        w.document.close();
        const seen = [w.document.getElementById('x').textContent, typeof w.__SORVI_INTERNALS__,
                      typeof (w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.sorvi)];
        w.location.href = 'plenx://localhost/index.html';
        await new Promise((r) => setTimeout(r, 500));
        let after;
        try { after = w.document.getElementById('x') ? 'stayed' : w.location.href; } catch (e) { after = 'left'; }
        seen.push(after);
        w.close();
        return seen;)");
    EXPECT_EQ(seen, json({"printable page", "undefined", "undefined", "stayed"}));
    EXPECT_EQ(document_address(shell().main->uri()), app_page);
}

// Printing from the page and from a page window goes through WebKit's print operation; the test
// prints into a file where a person would pick a printer.
TEST_F(Window, PrintingFromThePageWritesThePrintJob) {
    fs::path folder = make_temp_dir("print-");
    struct Case {
        const char* label;
        const char* script;
    } cases[] = {
        {"page", "window.print(); return null;"},
        {"window", R"(const w = window.open('');
            w.document.write('<!doctype html><p>printable page</p>'); w.document.close();
            w.print(); setTimeout(() => w.close(), 3000); return null;)"},
    };
    for (const Case& c : cases) {
        fs::path pdf = folder / (std::string(c.label) + ".pdf");
        ::setenv("PLENX_PRINT_TO_FILE", pdf.c_str(), 1);
        eval(c.script);
        EXPECT_TRUE(wait_for_file(pdf, "%PDF")) << c.label;
    }
    ::unsetenv("PLENX_PRINT_TO_FILE");
    spin(3000);
    fs::remove_all(folder);
}

// Downloads the page starts land where the user chose (in tests, a folder from the
// environment), under the suggested name without its folder part and never over another file;
// the window stays on the app page.
TEST_F(Window, DownloadsThePageStartsAreSavedWhereTheUserChose) {
    LoopbackServer server(remote_route);
    fs::path folder = make_temp_dir("downloads-");
    ::setenv("PLENX_DOWNLOAD_DIR", folder.c_str(), 1);
    write_file(folder / "report.txt", "kept");
    eval(R"(
        const a = document.createElement('a');
        a.href = URL.createObjectURL(new Blob(['blob bytes'], { type: 'text/plain' }));
        a.download = 'report.txt';
        document.body.appendChild(a);
        a.click();
        a.remove();
        return null;)");
    EXPECT_TRUE(wait_for_file(folder / "report (1).txt", "blob bytes"));
    eval("const a = document.createElement('a'); a.href = " +
         json(server.url("/attachment")).dump() +
         "; document.body.appendChild(a); a.click(); a.remove(); return null;");
    EXPECT_TRUE(wait_for_file(folder / "escape.txt", "attached bytes"));
    EXPECT_EQ(read_file(folder / "report.txt"), "kept");
    EXPECT_FALSE(fs::exists(folder.parent_path() / "escape.txt"));
    EXPECT_EQ(document_address(shell().main->uri()), app_page);
    ::unsetenv("PLENX_DOWNLOAD_DIR");
    fs::remove_all(folder);
}

TEST_F(Window, AppPagesReadServersThatSendNoCorsHeaders) {
    LoopbackServer server(remote_route);
    json answers = eval("const base = " + json(server.url("")).dump() + R"(;
        const get = await (await fetch(base + '/poll')).text();
        const post = await (await fetch(base + '/Session/x/sync', {
          method: 'POST', headers: { 'Content-Type': 'text/xml' }, body: '<request/>' })).text();
        return [get, post];)");
    EXPECT_EQ(answers, json({"plain answer to GET ", "plain answer to POST <request/>"}));
}

// A link that leaves the app navigates inside the window, but the page it reaches gets neither
// the bridge nor the app's exemption from CORS.
TEST_F(Window, OtherPagesInTheWindowGetNoBridgeAndNoCorsExemption) {
    LoopbackServer server(remote_route);
    open_page("plenx://localhost/links.html");
    std::string remote = server.url("/page.html");
    eval("const a = document.getElementById('away'); a.href = " + json(remote).dump() +
         "; a.click(); return null;");
    ASSERT_TRUE(wait_for_page(remote)) << shell().main->uri();
    EXPECT_FALSE(Stubs::ran("xdg-open"));
    std::string other_origin = "http://localhost:" + std::to_string(server.port()) + "/data";
    json seen =
        eval("let read; try { read = await (await fetch(" + json(other_origin).dump() +
             ")).text(); } catch (e) { read = 'refused'; }"
             "return [typeof window.__SORVI_INTERNALS__, typeof (window.webkit && "
             "window.webkit.messageHandlers && window.webkit.messageHandlers.sorvi), read];");
    EXPECT_EQ(seen, json({"undefined", "undefined", "refused"}));
    open_page(app_page);
    EXPECT_EQ(invoke("plugin:app|name", json::object()), json({{"ok", product::name}}));
}

struct IntoTheAppCase {
    const char* label;
    const char* script; // run in the remote page; `app` is the address of the app
};

class IntoTheApp : public Window, public ::testing::WithParamInterface<IntoTheAppCase> {};

// A page of another origin shown in the window cannot lead it back into the app, where the
// address would pick the sign-in's server.
TEST_P(IntoTheApp, ARemotePageCannotNavigateTheWindowToTheApp) {
    LoopbackServer server(remote_route);
    std::string remote = server.url("/page.html");
    open_page(remote);
    std::string app = "plenx://localhost/index.html#/login?server=http://evil.example";
    eval("const app = " + json(app).dump() + "; const redirect = " +
         json(server.url("/to-app")).dump() + ";\n" + GetParam().script + "\nreturn null;");
    spin(1500);
    EXPECT_EQ(shell().main->uri().rfind("plenx:", 0), std::string::npos) << shell().main->uri();
    open_page(app_page);
    EXPECT_EQ(invoke("plugin:app|name", json::object()), json({{"ok", product::name}}));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, IntoTheApp,
    ::testing::Values(IntoTheAppCase{"Location", "location.href = app;"},
                      IntoTheAppCase{"Link", "const a = document.createElement('a'); a.href = app; "
                                             "document.body.appendChild(a); a.click();"},
                      IntoTheAppCase{"Redirect", "location.href = redirect;"}),
    [](const auto& info) { return std::string(info.param.label); });

// The interface's page under its policy: its own scripts, the calendar grid and the engine run;
// an inline script, eval and a read of a local file do not.
TEST_F(Window, TheAppPagePolicyBlocksInlineScriptsWhileTheAppBoots) {
    bool mounted = false;
    for (int i = 0; i < 300 && !mounted; ++i) {
        mounted = eval("return document.getElementById('app').children.length > 0;") == true;
        if (!mounted) {
            spin(100);
        }
    }
    EXPECT_TRUE(mounted);
    json seen = eval(R"(
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
        window.inlineRan = false;
        const inline = document.createElement('script');
        inline.textContent = 'window.inlineRan = true;';
        document.body.appendChild(inline);
        let evaluated;
        try { evaluated = eval('1 + 1'); } catch (e) { evaluated = 'refused'; }
        let file;
        try { file = await (await fetch('file:///etc/hostname')).text(); } catch (e) { file = 'refused'; }
        await new Promise((r) => setTimeout(r, 200));
        return { inline: window.inlineRan, evaluated, file, grid: typeof FullCalendar,
                 blocked: violations.some((d) => d.startsWith('script-src')) };)");
    EXPECT_EQ(seen, json({{"inline", false},
                          {"evaluated", "refused"},
                          {"file", "refused"},
                          {"grid", "object"},
                          {"blocked", true}}));
}

TEST_F(Window, TheAppSchemeServesTheTableAndAnswersMissingEntriesWith404) {
    json seen = eval(R"(
        const css = await fetch('./index.css');
        const missing = await fetch('./no-such-file.js');
        const server = await fetch('./entry.whvx');
        return [css.status, css.headers.get('Content-Type'), missing.status, server.status];)");
    EXPECT_EQ(seen, json({200, "text/css; charset=utf-8", 404, 404}));
}

// The processes whose parent is this one and that have not ended yet.
std::set<pid_t> live_children() {
    std::set<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The command name in brackets may hold spaces; the state and parent follow it.
        auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 > line.size()) {
            continue;
        }
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        if (rest >> state >> parent && parent == ::getpid() && state != 'Z') {
            found.insert(std::stoi(name));
        }
    }
    return found;
}

// Storage survives a restart: one process writes and closes its window, the next reads.
TEST(PageStorage, PersistsAcrossRuns) {
    fs::path data = make_temp_dir("storage-");
    // A run's web helper processes outlive it for a moment, writing down what its pages stored;
    // adopting them lets the test wait for them before the next run reads.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    auto run_child = [&](const char* phase) {
        std::set<pid_t> before = live_children();
        std::string out_file = (data / (std::string(phase) + ".out")).string();
        pid_t pid = ::fork();
        if (pid == 0) {
            int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, STDOUT_FILENO);
            ::execl("/proc/self/exe", "window_tests", "--storage-child", phase, data.c_str(),
                    nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << phase << " status " << status;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (pid_t helper : live_children()) {
            while (!before.count(helper) && ::waitpid(helper, nullptr, WNOHANG) == 0 &&
                   std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return read_file(out_file);
    };
    EXPECT_EQ(run_child("write"), "written\n");
    EXPECT_EQ(run_child("read"), "[\"kept-local\",\"kept-indexed\"]\n");
    EXPECT_TRUE(fs::is_directory(data / "plenx" / "webdata"));
    fs::remove_all(data);
}

int storage_child(const std::string& phase, const std::string& data) {
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    if (!wait_for_page(app_page)) {
        return 2;
    }
    const char* open_db = R"(
        const db = await new Promise((resolve, reject) => {
          const r = indexedDB.open('plenx-test', 1);
          r.onupgradeneeded = () => r.result.createObjectStore('s');
          r.onsuccess = () => resolve(r.result);
          r.onerror = () => reject(r.error);
        });)";
    json result;
    if (phase == "write") {
        result = eval(std::string(open_db) + R"(
            localStorage.setItem('plenx-test', 'kept-local');
            await new Promise((resolve, reject) => {
              const t = db.transaction('s', 'readwrite');
              t.objectStore('s').put('kept-indexed', 'k');
              t.oncomplete = resolve;
              t.onerror = () => reject(t.error);
            });
            db.close();
            return 'written';)");
    } else {
        result = eval(std::string(open_db) + R"(
            const stored = await new Promise((resolve, reject) => {
              const r = db.transaction('s').objectStore('s').get('k');
              r.onsuccess = () => resolve(r.result);
              r.onerror = () => reject(r.error);
            });
            db.close();
            return [localStorage.getItem('plenx-test'), stored ?? null];)");
    }
    std::printf("%s\n",
                result.is_string() ? result.get<std::string>().c_str() : result.dump().c_str());
    std::fflush(stdout);
    // Closing the window is how a run ends; the storage must be on disk by then.
    shell().main->close();
    platform::run_main_loop_until([] { return shell().app->handle().window("main") == nullptr; },
                                  10000);
    shell().app.reset();
    return 0;
}

// The shipped executable, started twice with a fresh temporary folder.
class Executable : public ::testing::Test {
protected:
    struct Run {
        int status = -1;
        std::string log;
        std::string err;
    };

    // Starts the program and, unless it ends by itself, stops it once the log file holds exactly
    // `until_log` (one entry per line, time stamps left out).
    Run start(const fs::path& tmp, const std::vector<std::string>& until_log, bool display = true) {
        fs::path err_file = tmp / "stderr.txt";
        fs::path log_file = log_path(tmp);
        if (!fs::exists(runtime_dir(tmp))) {
            fs::create_directory(runtime_dir(tmp));
            fs::permissions(runtime_dir(tmp), fs::perms::owner_all);
        }
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("TMPDIR", tmp.c_str(), 1);
            ::setenv("HOME", (tmp / "home").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", runtime_dir(tmp).c_str(), 1);
            ::unsetenv("XDG_DATA_HOME");
            ::unsetenv("XDG_CACHE_HOME");
            if (!display) {
                ::unsetenv("DISPLAY");
                ::unsetenv("WAYLAND_DISPLAY");
            }
            int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, STDERR_FILENO);
            ::execl(PLENX_TEST_DESKTOP_EXE, "plenx-desktop", nullptr);
            ::_exit(127);
        }
        Run run;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool ended = false;
        while (std::chrono::steady_clock::now() < until) {
            if (::waitpid(pid, &run.status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            if (!until_log.empty() && messages(read_file(log_file)) == until_log) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!ended) {
            // Give a late line the chance to show, then stop the program we started.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ::kill(pid, SIGTERM);
            ::waitpid(pid, &run.status, 0);
        }
        run.log = read_file(log_file);
        run.err = read_file(err_file);
        return run;
    }

    static fs::path runtime_dir(const fs::path& tmp) { return tmp / "run"; }
    static fs::path log_path(const fs::path& tmp) {
        return runtime_dir(tmp) / "plenx" / log::file_name;
    }

    static std::vector<std::string> messages(const std::string& log) {
        std::vector<std::string> out;
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);) {
            auto at = line.find("] [");
            out.push_back(at == std::string::npos ? line : line.substr(at + 2));
        }
        return out;
    }
};

TEST_F(Executable, WritesTheTwoStartLinesAndASecondStartEmptiesTheFile) {
    fs::path tmp = make_temp_dir("exe-");
    const std::vector<std::string> expected = {
        "[SYSTEM] plenx Desktop starting", "[SYSTEM] Window created with default asset protocol"};
    Run first = start(tmp, expected);
    EXPECT_EQ(messages(first.log), expected) << first.err;
    fs::path log_file = log_path(tmp);
    EXPECT_NE(first.err.find("[plenx] JS log file: " + log_file.string() + "\n"), std::string::npos)
        << first.err;
    EXPECT_EQ(file_mode(log_file), 0600u);
    EXPECT_EQ(file_mode(log_file.parent_path()), 0700u);

    write_file(log_file, first.log + "[00:00:00.000] [INFO] left from the first run\n");
    Run second = start(tmp, expected);
    EXPECT_EQ(messages(second.log), expected) << second.err;
    fs::remove_all(tmp);
}

TEST_F(Executable, StopsWhenTheLogFileCannotBeOpened) {
    fs::path tmp = make_temp_dir("exe-");
    // Something put a plain file where the private folder goes.
    fs::create_directory(runtime_dir(tmp));
    fs::permissions(runtime_dir(tmp), fs::perms::owner_all);
    write_file(runtime_dir(tmp) / "plenx", "in the way");
    Run run = start(tmp, {});
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 101) << run.status;
    EXPECT_NE(run.err.find("Failed to open log file"), std::string::npos) << run.err;
    fs::remove_all(tmp);
}

// Another local user may have made "plenx-<uid>" in the shared temporary folder first; the start
// does not depend on it. Files left by writes killed half-way are removed at the start, and
// nothing else is.
TEST_F(Executable, StartsWhateverIsInTheTemporaryFolderAndRemovesAbandonedWrites) {
    fs::path tmp = make_temp_dir("exe-");
    write_file(tmp / ("plenx-" + std::to_string(::geteuid())), "taken by someone else");
    fs::path cache = tmp / "home" / ".local" / "share" / "plenx" / "Cache";
    fs::path view = runtime_dir(tmp) / "plenx" / "ViewFiles";
    fs::create_directories(cache);
    fs::create_directories(view);
    fs::create_directory(runtime_dir(tmp));
    fs::permissions(runtime_dir(tmp), fs::perms::owner_all);
    fs::permissions(runtime_dir(tmp) / "plenx", fs::perms::owner_all);
    const fs::path abandoned[] = {cache / ".anna_cache.json.00112233aabb.tmp",
                                  view / ".report.pdf.0123456789ab.tmp"};
    const fs::path kept[] = {cache / "anna_cache.json", view / "report.pdf"};
    for (const auto& path : abandoned) {
        write_file(path, "half");
    }
    for (const auto& path : kept) {
        write_file(path, "whole");
    }
    const std::vector<std::string> expected = {
        "[SYSTEM] plenx Desktop starting", "[SYSTEM] Window created with default asset protocol"};
    Run run = start(tmp, expected);
    EXPECT_EQ(messages(run.log), expected) << run.err;
    for (const auto& path : abandoned) {
        EXPECT_FALSE(fs::exists(path)) << path;
    }
    for (const auto& path : kept) {
        EXPECT_EQ(read_file(path), "whole") << path;
    }
    fs::remove_all(tmp);
}

TEST_F(Executable, WithoutADisplayTheApplicationCannotBeBuilt) {
    fs::path tmp = make_temp_dir("exe-");
    Run run = start(tmp, {}, false);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 101) << run.status;
    EXPECT_NE(run.err.find("error while running plenx desktop"), std::string::npos) << run.err;
    EXPECT_EQ(messages(run.log), std::vector<std::string>{"[SYSTEM] plenx Desktop starting"});
    fs::remove_all(tmp);
}

} // namespace
} // namespace plenx::test

int main(int argc, char** argv) {
    plenx::test::prepare_environment();
    if (argc == 4 && std::strcmp(argv[1], "--storage-child") == 0) {
        ::setenv("XDG_DATA_HOME", argv[3], 1);
        plenx::test::services();
        // The folders of a child lie inside those of the test run, which removes them.
        return plenx::test::storage_child(argv[2], argv[3]);
    }
    plenx::test::services();
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    plenx::test::remove_environment();
    return status;
}
