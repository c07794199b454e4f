#include "platform/random.hpp"
#include "tests/support.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace plenx::test {
namespace {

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
    std::string key_;
};

TEST_F(Credentials, StoreReadOverwriteDelete) {
    platform::Reply stored =
        call("store_credential", {{"key", key_}, {"value", "first p\xC3\xA4ss"}});
    ASSERT_TRUE(stored.ok) << stored.error;
    EXPECT_TRUE(stored.value.is_null());
    EXPECT_EQ(call("get_credential", {{"key", key_}}).value, "first p\xC3\xA4ss");

    ASSERT_TRUE(call("store_credential", {{"key", key_}, {"value", "second"}}).ok);
    EXPECT_EQ(call("get_credential", {{"key", key_}}).value, "second");

    for (int round = 0; round < 2; ++round) {
        platform::Reply deleted = call("delete_credential", {{"key", key_}});
        ASSERT_TRUE(deleted.ok) << deleted.error;
        EXPECT_TRUE(deleted.value.is_null());
    }
    platform::Reply gone = call("get_credential", {{"key", key_}});
    ASSERT_TRUE(gone.ok) << gone.error;
    EXPECT_EQ(gone.value, "");
}

TEST_F(Credentials, AKeyNeverStoredReadsAsEmptyText) {
    platform::Reply reply = call("get_credential", {{"key", key_ + "-never"}});
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, "");
}

TEST_F(Credentials, EntriesOfDifferentKeysAreApart) {
    ASSERT_TRUE(call("store_credential", {{"key", key_}, {"value", "one"}}).ok);
    ASSERT_TRUE(call("store_credential", {{"key", key_ + "-b"}, {"value", "two"}}).ok);
    EXPECT_EQ(call("get_credential", {{"key", key_}}).value, "one");
    EXPECT_EQ(call("get_credential", {{"key", key_ + "-b"}}).value, "two");
    ASSERT_TRUE(call("delete_credential", {{"key", key_ + "-b"}}).ok);
    EXPECT_EQ(call("get_credential", {{"key", key_}}).value, "one");
}

TEST_F(Credentials, ASecretWithANulByteIsKeptWhole) {
    std::string secret("a\0b", 3);
    ASSERT_TRUE(call("store_credential", {{"key", key_}, {"value", secret}}).ok);
    EXPECT_EQ(call("get_credential", {{"key", key_}}).value, secret);
}

} // namespace
} // namespace plenx::test
