#include "platform/random.hpp"
#include "tests/support.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace plenx::test {
namespace {

using nlohmann::json;

// Runs against the desktop's Secret Service; scripts/test-shell.sh starts one (gnome-keyring in
// its own D-Bus session) and sets PLENX_TEST_SECRET_SERVICE.
class Credentials : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("PLENX_TEST_SECRET_SERVICE") == nullptr) {
            GTEST_SKIP() << "no Secret Service for this run (scripts/test-shell.sh provides one)";
        }
        key_ = "plenx-test-" + platform::random_hex(8);
    }
    void TearDown() override {
        if (!key_.empty()) {
            call("delete_credential", {{"key", key_}});
        }
    }

    // The arguments naming the entry of `user` on `server`, with `extra` added.
    json entry(const std::string& server = "https://mail.example.com",
               const std::string& user = "anna", json extra = json::object()) const {
        extra["key"] = key_;
        extra["server"] = server;
        extra["username"] = user;
        return extra;
    }
    json with_value(const std::string& value,
                    const std::string& server = "https://mail.example.com",
                    const std::string& user = "anna") const {
        return entry(server, user, {{"value", value}});
    }

    std::string key_;
};

TEST_F(Credentials, StoreReadOverwriteDelete) {
    platform::Reply stored = call("store_credential", with_value("first p\xC3\xA4ss"));
    ASSERT_TRUE(stored.ok) << stored.error;
    EXPECT_TRUE(stored.value.is_null());
    EXPECT_EQ(call("get_credential", entry()).value, "first p\xC3\xA4ss");

    ASSERT_TRUE(call("store_credential", with_value("second")).ok);
    EXPECT_EQ(call("get_credential", entry()).value, "second");

    for (int round = 0; round < 2; ++round) {
        platform::Reply deleted = call("delete_credential", entry());
        ASSERT_TRUE(deleted.ok) << deleted.error;
        EXPECT_TRUE(deleted.value.is_null());
    }
    platform::Reply gone = call("get_credential", entry());
    ASSERT_TRUE(gone.ok) << gone.error;
    EXPECT_EQ(gone.value, "");
}

TEST_F(Credentials, AKeyNeverStoredReadsAsEmptyText) {
    json never = entry();
    never["key"] = key_ + "-never";
    platform::Reply reply = call("get_credential", never);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, "");
}

// One user name on two servers, and two users on one server: each password is found only for
// its own server and user, and a server never stored gets none.
TEST_F(Credentials, EachServerAndUserHasItsOwnEntry) {
    const std::string a = "https://a.example.com", b = "https://b.example.com";
    ASSERT_TRUE(call("store_credential", with_value("pass-a", a, "anna")).ok);
    ASSERT_TRUE(call("store_credential", with_value("pass-b", b, "anna")).ok);
    ASSERT_TRUE(call("store_credential", with_value("pass-bert", a, "bert")).ok);

    struct Case {
        std::string server, user, secret;
    };
    for (const Case& c :
         {Case{a, "anna", "pass-a"}, Case{b, "anna", "pass-b"}, Case{a, "bert", "pass-bert"},
          Case{b, "bert", ""}, Case{"https://c.example.com", "anna", ""},
          Case{"https://a.example.com/", "anna", ""}}) {
        platform::Reply reply = call("get_credential", entry(c.server, c.user));
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.value, c.secret) << c.user << " on " << c.server;
    }

    // Deleting one server's entry leaves the others; deleting without a server removes them all.
    ASSERT_TRUE(call("delete_credential", entry(a, "anna")).ok);
    EXPECT_EQ(call("get_credential", entry(a, "anna")).value, "");
    EXPECT_EQ(call("get_credential", entry(b, "anna")).value, "pass-b");
    ASSERT_TRUE(call("delete_credential", {{"key", key_}}).ok);
    EXPECT_EQ(call("get_credential", entry(b, "anna")).value, "");
    EXPECT_EQ(call("get_credential", entry(a, "bert")).value, "");
}

TEST_F(Credentials, StoringAndReadingNeedTheServerAndTheUser) {
    struct Case {
        const char* command;
        json args;
        const char* error;
    };
    for (const Case& c : {Case{"store_credential",
                               {{"key", key_}, {"value", "x"}},
                               "command store_credential missing required key server"},
                          Case{"store_credential",
                               {{"key", key_}, {"value", "x"}, {"server", "https://a"}},
                               "command store_credential missing required key username"},
                          Case{"get_credential",
                               {{"key", key_}},
                               "command get_credential missing required key server"},
                          Case{"get_credential",
                               {{"key", key_}, {"username", "anna"}},
                               "command get_credential missing required key server"}}) {
        platform::Reply reply = call(c.command, c.args);
        EXPECT_FALSE(reply.ok) << c.command << " " << c.args.dump();
        EXPECT_EQ(reply.error, c.error);
    }
    EXPECT_EQ(call("get_credential", entry()).value, "");
}

TEST_F(Credentials, ASecretWithANulByteIsKeptWhole) {
    std::string secret("a\0b", 3);
    ASSERT_TRUE(call("store_credential", with_value(secret)).ok);
    EXPECT_EQ(call("get_credential", entry()).value, secret);
}

// A keychain that refuses the store: scripts/test-shell.sh runs this suite alone in a Secret
// Service of its own (PLENX_TEST_LOCKED_KEYCHAIN) and without a display, so the keyring's unlock
// prompt cannot be shown and counts as cancelled.
TEST(LockedKeychain, ARefusedStoreIsReportedAndNoPasswordIsHandedOut) {
    if (std::getenv("PLENX_TEST_LOCKED_KEYCHAIN") == nullptr) {
        GTEST_SKIP() << "needs a keychain of its own to lock (scripts/test-shell.sh runs it)";
    }
    json entry = {
        {"key", "plenx-password"}, {"server", "https://a.example.com"}, {"username", "anna"}};
    json old = entry;
    old["value"] = "old password";
    ASSERT_TRUE(call("store_credential", old).ok);

    ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets --object-path "
                          "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "
                          "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null"),
              0);
    json fresh = entry;
    fresh["value"] = "new password";
    platform::Reply refused = call("store_credential", fresh);
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.error.empty());
    EXPECT_NE(refused.error.find("locked"), std::string::npos) << refused.error;
    // Nor is the older password handed out while the keychain stays locked.
    platform::Reply read = call("get_credential", entry);
    EXPECT_TRUE(!read.ok || read.value == "") << read.value.dump();
}

} // namespace
} // namespace plenx::test
