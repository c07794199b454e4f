/*
 * Checks the commands that save a file and open it, download a file, or open a URL, by running
 * them against stub programs and a loopback server. A test installs a stub, makes the call, reads
 * which arguments the stub was started with, and releases it so that it can end. SavedFiles does
 * this for the system opener and a viewer; Programs and Downloads build on it, and OpenUrl needs
 * the opener alone. Saved files land in one view folder shared by the tests, so a check that a
 * file is absent relies on no other test saving under that name.
 */
#include "commands/base64.hpp"
#include "commands/files.hpp"
#include "common/error.hpp"
#include "tests/loopback_server.hpp"
#include "tests/support.hpp"

#include <gtest/gtest.h>

namespace plenx::test {
namespace {

using nlohmann::json;

fs::path view_dir() {
    return prepare_environment().runtime / "plenx" / "ViewFiles";
}

struct NameCase {
    const char* label;
    std::string filename;
    const char* saved; // nullptr: refused
};

class ViewFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ViewFileName, IsTheLastComponentOrRefused) {
    // The null case must be taken first: comparing a std::string with a null pointer is undefined
    // behaviour.
    if (GetParam().saved == nullptr) {
        EXPECT_THROW(files::view_file_name(GetParam().filename), Error);
    } else {
        EXPECT_EQ(files::view_file_name(GetParam().filename), GetParam().saved);
    }
}

// Only the last component counts, so "../../../etc/passwd" gives "passwd", while "x/.." ends in
// ".." and is refused. The name with a NUL needs its length of 7, or the string would stop after
// "a" and be an ordinary name.
INSTANTIATE_TEST_SUITE_P(Names, ViewFileName,
                         ::testing::Values(NameCase{"Plain", "report.pdf", "report.pdf"},
                                           NameCase{"WithFolders", "a/b/report.pdf", "report.pdf"},
                                           NameCase{"Climbing", "../../../etc/passwd", "passwd"},
                                           NameCase{"Absolute", "/etc/passwd", "passwd"},
                                           NameCase{"LeadingDash", "-rf", "-rf"},
                                           NameCase{"TrailingSlash", "folder/", nullptr},
                                           NameCase{"Dot", ".", nullptr},
                                           NameCase{"DotDot", "x/..", nullptr},
                                           NameCase{"Empty", "", nullptr},
                                           NameCase{"Nul", std::string("a\0b.txt", 7), nullptr}),
                         [](const auto& info) { return std::string(info.param.label); });

class SavedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        Stubs::install("xdg-open");
        Stubs::install("viewer");
    }
    // Runs even after a failed ASSERT has cut a test short, so a stub that is still waiting gets
    // its release.
    void TearDown() override {
        Stubs::release("xdg-open");
        Stubs::release("viewer");
    }
};

TEST_F(SavedFiles, NamesWithFoldersOrDashesStayInTheViewFolderAndAreNoOptions) {
    for (std::string name : {"../../escape.txt", "-rf", "--help", "sub/dir/-x.txt"}) {
        Stubs::install("viewer");
        platform::Reply reply = call("save_to_temp_and_open", {{"base64Data", base64::encode("hi")},
                                                               {"filename", name},
                                                               {"mimeType", "text/plain"},
                                                               {"program", "viewer"}});
        ASSERT_TRUE(reply.ok) << name << ": " << reply.error;
        fs::path saved(reply.value.get<std::string>());
        EXPECT_EQ(saved.parent_path(), view_dir()) << name;
        EXPECT_EQ(saved.filename(), files::view_file_name(name));
        EXPECT_EQ(read_file(saved), "hi");
        auto args = Stubs::arguments("viewer");
        // Exactly one argument means the program was given the file and no option besides.
        ASSERT_EQ(args.size(), 1u) << name;
        EXPECT_EQ(args[0], saved.string());
        // A full path starts with a slash, so the file named "-rf" arrives as the view folder
        // followed by "/-rf" and no program can read it as an option.
        EXPECT_EQ(args[0].front(), '/');
        Stubs::release("viewer");
    }
    EXPECT_FALSE(fs::exists(prepare_environment().temp / "escape.txt"));
}

TEST_F(SavedFiles, RefusedNamesWriteNothing) {
    for (std::string name :
         {std::string("."), std::string(".."), std::string("dir/"), std::string("a\0b", 3)}) {
        platform::Reply reply = call(
            "save_to_temp_and_open",
            {{"base64Data", base64::encode("x")}, {"filename", name}, {"mimeType", "text/plain"}});
        EXPECT_FALSE(reply.ok) << name;
    }
    // The calls name no program, so a file that was accepted would have gone to the system opener.
    // One check after the loop covers all four names.
    EXPECT_FALSE(Stubs::ran("xdg-open"));
}

TEST_F(SavedFiles, TheProgramIsStartedWithoutWaitingForIt) {
    platform::Reply reply = call("save_to_temp_and_open", {{"base64Data", base64::encode("data")},
                                                           {"filename", "wait.txt"},
                                                           {"mimeType", "text/plain"},
                                                           {"program", "viewer"}});
    ASSERT_TRUE(reply.ok) << reply.error;
    // The answer came while the program is still running: it ends only once released.
    ASSERT_EQ(Stubs::arguments("viewer").size(), 1u);
    // The check above has shown that the stub did start, so "not finished" cannot simply mean that
    // it was never run.
    EXPECT_FALSE(Stubs::finished("viewer"));
}

TEST_F(SavedFiles, SystemAndNoProgramBothUseTheSystemOpener) {
    // "system", null, and no program key at all.
    for (std::optional<json> program :
         {std::optional<json>("system"), std::optional<json>(nullptr), std::optional<json>()}) {
        Stubs::install("xdg-open");
        json args = {{"base64Data", base64::encode("pdf")},
                     {"filename", "doc.pdf"},
                     {"mimeType", "application/pdf"}};
        // The outer optional tells a missing key from a null value: optional<json>(nullptr) holds
        // a JSON null and is therefore true here, and only the empty optional leaves the key out.
        if (program) {
            args["program"] = *program;
        }
        platform::Reply reply = call("save_to_temp_and_open", args);
        ASSERT_TRUE(reply.ok) << reply.error;
        auto opened = Stubs::arguments("xdg-open");
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], (view_dir() / "doc.pdf").string());
        Stubs::release("xdg-open");
    }
    // Only the owner may enter the folder (0700) or read and write the file (0600). The modes are
    // looked at after three saves under one name, so replacing a file must keep them too.
    EXPECT_EQ(file_mode(view_dir()), 0700u);
    EXPECT_EQ(file_mode(view_dir() / "doc.pdf"), 0600u);
}

// Only applications the desktop registered are started with a file, never a program found on
// PATH: the page chooses the file's content, so a shell or an interpreter would run it.
struct ProgramCase {
    const char* label;
    std::string program;
    const char* runs; // the stub that opens the file; nullptr: refused
};

// SavedFiles already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Programs : public SavedFiles, public ::testing::WithParamInterface<ProgramCase> {
protected:
    void SetUp() override {
        SavedFiles::SetUp();
        // "interpreter" and "unlisted" are installed although they must be refused. They can be
        // found and would record a start, so the refusal cannot come from a missing program.
        for (const char* stub : {"edge", "interpreter", "unlisted"}) {
            Stubs::install(stub);
        }
    }
    void TearDown() override {
        SavedFiles::TearDown();
        for (const char* stub : {"edge", "interpreter", "unlisted"}) {
            Stubs::release(stub);
        }
    }
};

TEST_P(Programs, OnlyRegisteredApplicationsThatOpenFilesAreStarted) {
    const ProgramCase& c = GetParam();
    // The saved script creates this file if anything executes it. The label in the name keeps the
    // cases apart, and touch is given by its full path so the script does not depend on PATH.
    fs::path marker = prepare_environment().root / ("ran-" + std::string(c.label));
    std::string script = "#!/bin/sh\n/usr/bin/touch '" + marker.string() + "'\n";
    platform::Reply reply =
        call("save_to_temp_and_open", {{"base64Data", base64::encode(script)},
                                       {"filename", std::string(c.label) + ".sh"},
                                       {"mimeType", "application/x-shellscript"},
                                       {"program", c.program}});
    fs::path saved = view_dir() / (std::string(c.label) + ".sh");
    // Refusal concerns only the opening: the error must speak of the registration and no stub may
    // have run, yet the checks at the end still expect the saved file with its content.
    if (c.runs == nullptr) {
        ASSERT_FALSE(reply.ok);
        EXPECT_NE(reply.error.find("registered with the desktop"), std::string::npos)
            << reply.error;
        for (const char* stub : {"viewer", "edge", "interpreter", "unlisted"}) {
            EXPECT_FALSE(Stubs::ran(stub)) << stub;
        }
    } else {
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.value, saved.string());
        auto args = Stubs::arguments(c.runs);
        ASSERT_EQ(args.size(), 1u);
        // A file argument as a path, a URI argument as a file: URI.
        EXPECT_TRUE(args[0] == saved.string() || args[0] == "file://" + saved.string()) << args[0];
    }
    // Whatever happened, nothing ran the file as a script.
    EXPECT_FALSE(fs::exists(marker));
    // The file stays where it was written.
    EXPECT_EQ(read_file(saved), script);
}

// The first four rows reach the same viewer by executable name, desktop id, id with suffix, and
// full path. GoogleTest evaluates this list while it registers the tests, before any SetUp, so
// prepare_environment() has to work that early.
INSTANTIATE_TEST_SUITE_P(
    Names, Programs,
    ::testing::Values(
        ProgramCase{"ExecutableName", "viewer", "viewer"},
        ProgramCase{"DesktopId", "plenx-test-viewer", "viewer"},
        ProgramCase{"DesktopIdWithSuffix", "plenx-test-viewer.desktop", "viewer"},
        ProgramCase{"ExecutablePath", (prepare_environment().stubs / "viewer").string(), "viewer"},
        ProgramCase{"SettingsNameOfABrowser", "msedge", "edge"},
        ProgramCase{"Shell", "sh", nullptr}, ProgramCase{"ShellPath", "/bin/sh", nullptr},
        ProgramCase{"OnPathButNotRegistered", "unlisted", nullptr},
        ProgramCase{"RegisteredButTakesNoFile", "plenx-test-interpreter", nullptr},
        ProgramCase{"ExecutableThatTakesNoFile", "interpreter", nullptr},
        ProgramCase{"RelativePath", "bin/viewer", nullptr}, ProgramCase{"Empty", "", nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

// Only the exact lower-case "system" selects the system opener. "System" is looked up like any
// other program, is not found, and is named in the error.
TEST_F(SavedFiles, ACapitalisedSystemIsAProgramName) {
    platform::Reply reply = call("save_to_temp_and_open", {{"base64Data", base64::encode("x")},
                                                           {"filename", "cap.txt"},
                                                           {"mimeType", "text/plain"},
                                                           {"program", "System"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.error.find("System"), std::string::npos) << reply.error;
    EXPECT_FALSE(Stubs::ran("xdg-open"));
    // The file was written before opening failed, and stays.
    EXPECT_EQ(read_file(view_dir() / "cap.txt"), "x");
}

// The first save leaves 13 bytes and the second none. Writing over the old file without cutting it
// off would leave the old text behind, which the last check would notice.
TEST_F(SavedFiles, EmptyDataWritesAnEmptyFileAndSavingAgainReplacesIt) {
    json args = {{"base64Data", base64::encode("first version")},
                 {"filename", "same.txt"},
                 {"mimeType", "text/plain"},
                 {"program", "viewer"}};
    ASSERT_TRUE(call("save_to_temp_and_open", args).ok);
    Stubs::release("viewer");
    Stubs::install("viewer");
    args["base64Data"] = "";
    platform::Reply reply = call("save_to_temp_and_open", args);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(read_file(reply.value.get<std::string>()), "");
}

TEST_F(SavedFiles, InvalidBase64IsRejectedWithTheDecoderText) {
    // "QQ" holds valid characters but lacks the "==" that fills the group of four; "QQ==" would
    // decode to "A". Decoding comes before writing, so no file may appear.
    platform::Reply reply =
        call("save_to_temp_and_open",
             {{"base64Data", "QQ"}, {"filename", "bad.txt"}, {"mimeType", "text/plain"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "Invalid padding");
    EXPECT_FALSE(fs::exists(view_dir() / "bad.txt"));
}

class Downloads : public SavedFiles {
protected:
    // The normal body holds each byte value from 0 to 255 once, so code that treats it as text,
    // stops at a NUL or converts line ends would damage it. As a member, the server is up before
    // SetUp and outlives TearDown.
    LoopbackServer server_{[](const LoopbackServer::Request& r) {
        std::string bytes;
        for (int i = 0; i < 256; ++i) {
            bytes.push_back(static_cast<char>(i));
        }
        if (r.target == "/missing") {
            return LoopbackServer::Response{404, {}, "no such file"};
        }
        return LoopbackServer::Response{200, {{"Content-Type", "application/octet-stream"}}, bytes};
    }};
};

TEST_F(Downloads, Base64OfTheBodyWhateverTheStatus) {
    platform::Reply ok = call("download_file_base64", {{"url", server_.url("/bytes")}});
    ASSERT_TRUE(ok.ok) << ok.error;
    // 256 bytes are 85 groups of three and one byte over, so the encoded text also has to end in
    // correct padding. The last byte, 0xFF, shows that high values survive.
    EXPECT_EQ(base64::decode(ok.value.get<std::string>()).size(), 256u);
    EXPECT_EQ(base64::decode(ok.value.get<std::string>())[255], '\xFF');
    platform::Reply missing = call("download_file_base64", {{"url", server_.url("/missing")}});
    // The call succeeds although the server answered 404: the reply carries only the body, and the
    // caller is not told the status.
    ASSERT_TRUE(missing.ok) << missing.error;
    EXPECT_EQ(base64::decode(missing.value.get<std::string>()), "no such file");
    // A plain GET with no cookies and none of the relay's headers.
    auto requests = server_.requests();
    // Must stop the test here when it fails, since the next lines index the first request.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_FALSE(requests[0].has_header("Cookie"));
    EXPECT_FALSE(requests[0].has_header("User-Agent"));
}

TEST_F(Downloads, DownloadAndOpenWritesTheLastComponentAndOpensIt) {
    // The name is cut at its last slash without resolving the "..", giving "notes.txt". No program
    // is named, so the system opener is expected.
    platform::Reply reply = call("download_and_open", {{"url", server_.url("/missing")},
                                                       {"filename", "a/b/../notes.txt"},
                                                       {"mimeType", "text/plain"}});
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, (view_dir() / "notes.txt").string());
    // A 404 body is saved and opened like any other.
    EXPECT_EQ(read_file(view_dir() / "notes.txt"), "no such file");
    auto opened = Stubs::arguments("xdg-open");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], (view_dir() / "notes.txt").string());
}

TEST_F(Downloads, OnlyHttpAndHttpsAreDownloaded) {
    // A client that followed file: would read a local file and hand it to the page as if
    // downloaded, so the scheme has to be refused in both commands.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://x"}) {
        EXPECT_FALSE(call("download_file_base64", {{"url", url}}).ok) << url;
        EXPECT_FALSE(call("download_and_open",
                          {{"url", url}, {"filename", "passwd"}, {"mimeType", "text/plain"}})
                         .ok)
            << url;
    }
    EXPECT_FALSE(fs::exists(view_dir() / "passwd"));
}

TEST_F(Downloads, AnUnreachableServerRejectsWithTheClientText) {
    platform::Reply reply =
        call("download_file_base64", {{"url", "http://127.0.0.1:1/x?secret=s3cr3t"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_FALSE(reply.error.empty());
    // The error must say something but not repeat the query, which can carry secrets such as the
    // marker value used here.
    EXPECT_EQ(reply.error.find("s3cr3t"), std::string::npos) << reply.error;
}

class OpenUrl : public ::testing::Test {
protected:
    void SetUp() override { Stubs::install("xdg-open"); }
    void TearDown() override { Stubs::release("xdg-open"); }
};

TEST_F(OpenUrl, WebAndMailUrlsGoToTheSystemOpener) {
    // The upper-case entry shows that the scheme is matched without regard to case, while the
    // opener still gets the URL exactly as it was given.
    for (const char* url : {"https://example.com/a?b=c", "http://example.com/", "mailto:a@b.c",
                            "tel:+4912345", "HTTPS://EXAMPLE.COM/"}) {
        Stubs::install("xdg-open");
        platform::Reply reply = call("open_url", {{"url", url}});
        ASSERT_TRUE(reply.ok) << url << ": " << reply.error;
        EXPECT_EQ(reply.value, "opened");
        auto args = Stubs::arguments("xdg-open");
        ASSERT_EQ(args.size(), 1u);
        EXPECT_EQ(args[0], url);
        Stubs::release("xdg-open");
    }
}

// Some mail programs attach the local file an "attach" or "attachment" parameter names, so a
// link in a message could mail the user's files to its author. Those parameters are dropped.
TEST_F(OpenUrl, MailLinksLoseTheirAttachmentParameters) {
    struct Case {
        const char* given;
        const char* opened;
    };
    // Names are compared after percent-decoding and without case: "%61ttach" reads as "attach" and
    // is dropped, but the same text as the value of subject stays encoded. A longer name such as
    // "attachments" is kept. When no parameter is left the "?" goes too, a fragment survives, and
    // an https URL is not touched.
    for (const Case& c : {
             Case{"mailto:a@b.c?subject=Hi&attach=/home/u/.ssh/id_rsa&body=x",
                  "mailto:a@b.c?subject=Hi&body=x"},
             Case{"mailto:a@b.c?attachment=file:///etc/passwd", "mailto:a@b.c"},
             Case{"MAILTO:a@b.c?ATTACH=x&Attachment=y&cc=d@e.f", "MAILTO:a@b.c?cc=d@e.f"},
             Case{"mailto:a@b.c?%61ttach=x&subject=%61ttach", "mailto:a@b.c?subject=%61ttach"},
             Case{"mailto:a@b.c?attach", "mailto:a@b.c"},
             Case{"mailto:a@b.c?attachments=kept&attached=kept",
                  "mailto:a@b.c?attachments=kept&attached=kept"},
             Case{"mailto:a@b.c?subject=x&attach=y#frag", "mailto:a@b.c?subject=x#frag"},
             Case{"mailto:a@b.c", "mailto:a@b.c"},
             Case{"https://example.com/?attach=x", "https://example.com/?attach=x"},
         }) {
        Stubs::install("xdg-open");
        platform::Reply reply = call("open_url", {{"url", c.given}});
        ASSERT_TRUE(reply.ok) << c.given << ": " << reply.error;
        auto args = Stubs::arguments("xdg-open");
        ASSERT_EQ(args.size(), 1u) << c.given;
        // Comparing the whole string also catches a rewrite that would re-encode or reorder the
        // parameters that stay.
        EXPECT_EQ(args[0], c.opened) << c.given;
        Stubs::release("xdg-open");
    }
}

TEST_F(OpenUrl, OtherSchemesAndOptionsNeverReachAProgram) {
    // "-v" and "--help" would be taken as options by the opener, and "/usr/bin/xterm" is a path
    // without any scheme. All are refused before a program is chosen, as the single check after
    // the loop confirms.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "-v", "--help", "",
                            "smb://host/share", "x-terminal:run", "/usr/bin/xterm"}) {
        platform::Reply reply = call("open_url", {{"url", url}});
        EXPECT_FALSE(reply.ok) << url;
    }
    EXPECT_FALSE(Stubs::ran("xdg-open"));
}

// With only a browser on PATH the launchers are tried in turn; with none, there is no browser.
TEST_F(OpenUrl, FallsBackToABrowserThenGivesUp) {
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    std::string saved_path = std::getenv("PATH");
    Stubs::remove("xdg-open");
    Stubs::install("chromium");
    ::setenv("PATH", prepare_environment().stubs.c_str(), 1);
    // Both calls run while PATH holds only the stub folder, so browsers installed on the machine
    // cannot be found. The replies are checked only after PATH is restored, since a failed ASSERT
    // would return early and leave later tests with the short PATH.
    platform::Reply fallback = call("open_url", {{"url", "https://example.com/"}});
    Stubs::remove("chromium");
    platform::Reply none = call("open_url", {{"url", "https://example.com/"}});
    ::setenv("PATH", saved_path.c_str(), 1);
    Stubs::release("chromium");
    ASSERT_TRUE(fallback.ok) << fallback.error;
    // The fallback names the launcher it used, which tells it apart from the plain "opened" of the
    // system opener.
    EXPECT_EQ(fallback.value, "opened with chromium");
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error, "No browser found");
}

} // namespace
} // namespace plenx::test
