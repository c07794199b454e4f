#include "commands/base64.hpp"
#include "commands/cache.hpp"
#include "commands/files.hpp"
#include "commands/fs_util.hpp"
#include "platform/folders.hpp"
#include "tests/support.hpp"

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace plenx::test {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    ~ScopedEnv() { set(old_); }

private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

struct RuntimeCase {
    const char* label;
    // What XDG_RUNTIME_DIR is set to, relative to a fresh folder; nullopt: unset.
    std::optional<std::string> runtime;
    // Made at that place before the call: "folder", "file" or nothing.
    const char* make;
    bool uses_runtime;
};

class PrivateFolder : public ::testing::TestWithParam<RuntimeCase> {};

// The per-user runtime folder when it is usable, else the user's cache folder; never the shared
// temporary folder.
TEST_P(PrivateFolder, IsInTheRuntimeFolderOrElseTheCacheFolder) {
    const RuntimeCase& c = GetParam();
    fs::path root = make_temp_dir("private-");
    fs::path cache = root / "cache";
    std::optional<std::string> runtime;
    if (c.runtime) {
        runtime = c.runtime->empty() || c.runtime->front() != '/' ? *c.runtime
                                                                  : (root.string() + *c.runtime);
    }
    if (runtime && std::string_view(c.make) == "folder") {
        fs::create_directories(*runtime);
        fs::permissions(*runtime, fs::perms::owner_all);
    } else if (runtime && std::string_view(c.make) == "file") {
        write_file(*runtime, "not a folder");
    }
    fs::path got;
    {
        ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime);
        ScopedEnv cache_env("XDG_CACHE_HOME", cache.string());
        got = platform::private_runtime_dir();
    }
    EXPECT_EQ(got, c.uses_runtime ? fs::path(*runtime) / "plenx" : cache / "plenx");
    EXPECT_EQ(file_mode(got), 0700u);
    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Runtime, PrivateFolder,
                         ::testing::Values(RuntimeCase{"Set", "/run", "folder", true},
                                           RuntimeCase{"Unset", std::nullopt, "", false},
                                           RuntimeCase{"Empty", "", "", false},
                                           RuntimeCase{"Missing", "/gone", "", false},
                                           RuntimeCase{"NotAFolder", "/run", "file", false},
                                           RuntimeCase{"Relative", "run", "", false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(PrivateFolder, ARuntimeFolderOfAnotherUserIsPassedOver) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a folder of another user needs root";
    }
    fs::path root = make_temp_dir("private-");
    fs::path foreign = root / "run";
    fs::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    fs::path got;
    {
        ScopedEnv runtime_env("XDG_RUNTIME_DIR", foreign.string());
        ScopedEnv cache_env("XDG_CACHE_HOME", (root / "cache").string());
        got = platform::private_runtime_dir();
    }
    EXPECT_EQ(got, root / "cache" / "plenx");
    EXPECT_FALSE(fs::exists(foreign / "plenx"));
    fs::remove_all(root);
}

// Another local user can make "plenx-<uid>" in the shared temporary folder before us: a plain
// file, or a link to a folder of theirs. Neither is used, and neither stops the commands.
TEST(PrivateFolder, WhatOthersPutInTheTemporaryFolderIsNeverUsed) {
    fs::path planted = prepare_environment().temp / ("plenx-" + std::to_string(::geteuid()));
    fs::path theirs = prepare_environment().root / "theirs";
    fs::create_directories(theirs);
    for (bool as_link : {false, true}) {
        fs::remove_all(planted);
        if (as_link) {
            fs::create_directory_symlink(theirs, planted);
        } else {
            write_file(planted, "in the way");
        }
        Stubs::install("viewer");
        platform::Reply saved =
            call("save_to_temp_and_open", {{"base64Data", base64::encode("mine")},
                                           {"filename", "private.txt"},
                                           {"mimeType", "text/plain"},
                                           {"program", "viewer"}});
        Stubs::release("viewer");
        ASSERT_TRUE(saved.ok) << saved.error;
        EXPECT_EQ(saved.value,
                  (prepare_environment().runtime / "plenx" / "ViewFiles" / "private.txt").string());
        EXPECT_TRUE(call("js_log", {{"level", "INFO"}, {"msg", "still logging"}}).ok);
    }
    EXPECT_TRUE(fs::is_empty(theirs));
    fs::remove_all(planted);
}

// A write killed half-way leaves its temporary file; the next start removes it, but never the
// file of a writer that is still at work, nor anything that is not such a temporary file.
TEST(AbandonedTemporaries, OnlyUnlockedTemporaryFilesAreRemoved) {
    fs::path folder = make_temp_dir("abandoned-");
    const char* abandoned[] = {".alice_cache.json.0123456789ab.tmp",
                               ".report.pdf.ffffffffffff.tmp"};
    const char* kept[] = {"alice_cache.json", ".alice_cache.json.0123456789ab.tmp.old",
                          ".alice_cache.json.0123456789AB.tmp", "notes.tmp", ".x.0123456789a.tmp"};
    for (const char* name : abandoned) {
        write_file(folder / name, "partial");
    }
    for (const char* name : kept) {
        write_file(folder / name, "keep");
    }
    // A writer of another instance, still at work.
    fs::path busy = folder / ".bob_cache.json.aaaaaaaaaaaa.tmp";
    write_file(busy, "being written");
    int fd = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    remove_abandoned_temporaries(folder);

    for (const char* name : abandoned) {
        EXPECT_FALSE(fs::exists(folder / name)) << name;
    }
    for (const char* name : kept) {
        EXPECT_EQ(read_file(folder / name), "keep") << name;
    }
    EXPECT_TRUE(fs::exists(busy));
    ::close(fd);
    remove_abandoned_temporaries(fs::path(folder / "missing"));
    fs::remove_all(folder);
}

TEST(AbandonedTemporaries, WritesStillWorkWhileTheFolderIsTidied) {
    fs::path folder = cache::cache_folder();
    platform::ensure_private_dir(folder);
    fs::path target = folder / "tidy_cache.json";
    std::atomic<bool> done = false;
    std::thread tidier([&] {
        while (!done) {
            remove_abandoned_temporaries(folder);
        }
    });
    for (int i = 0; i < 200; ++i) {
        std::string content = "version " + std::to_string(i);
        ASSERT_NO_THROW(write_file_atomically(target, content));
        EXPECT_EQ(read_file(target), content);
    }
    done = true;
    tidier.join();
    fs::remove(target);
}

} // namespace
} // namespace plenx::test
