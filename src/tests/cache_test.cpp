/*
 * Exercises the cache file commands through call, and the cleaning of user names directly. A
 * typical test asks get_cache_file_path for a path, passes it to the write, read or delete
 * command, and checks both the reply and the file on disk. The tests share one cache folder, so
 * those that write through such a path each use a different user name to keep out of each other's
 * way.
 */
#include "commands/cache.hpp"
#include "tests/support.hpp"

#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace plenx::test {
namespace {

using nlohmann::json;

// A raw user name and the text expected after cleaning, both as UTF-8 bytes.
struct NameCase {
    const char* user;
    const char* file;
};

class SanitisedName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SanitisedName, KeepsLettersDigitsAndSafeMarks) {
    EXPECT_EQ(cache::sanitise_user_name(GetParam().user), GetParam().file);
}

// Letters of any script stay, and each other character outside the permitted marks becomes one
// "_". Dots are kept, so "../../etc/passwd" turns into ".._.._etc_passwd": losing the slashes is
// what makes it a single file name.
INSTANTIATE_TEST_SUITE_P(
    Names, SanitisedName,
    ::testing::Values(NameCase{"alice-1.b@example.com", "alice-1.b@example.com"},
                      NameCase{"a/b c", "a_b_c"}, NameCase{"Jos\xC3\xA9", "Jos\xC3\xA9"},
                      NameCase{"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD",
                               "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},
                      // One "_" for a character outside the Basic Multilingual Plane, not four.
                      NameCase{"a\xF0\x9F\x98\x80z", "a_z"},
                      NameCase{"../../etc/passwd", ".._.._etc_passwd"},
                      NameCase{"a\\b:c*d", "a_b_c_d"}, NameCase{"", ""}));

// Tests compare paths from separate calls, so prepare_environment must keep giving the same data
// folder. The OutsideCacheFolder values also call this before any test runs.
fs::path cache_dir() {
    return prepare_environment().data / "plenx" / "Cache";
}

TEST(CacheFiles, PathForAUserLiesInThePrivateCacheFolder) {
    platform::Reply reply = call("get_cache_file_path", {{"username", "bob@example.com"}});
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, (cache_dir() / "bob@example.com_cache.json").string());
    // Asking for the path is enough to create the folder; nothing has been written for this user.
    EXPECT_TRUE(fs::is_directory(cache_dir()));
    EXPECT_EQ(file_mode(cache_dir()), 0700u);
}

TEST(CacheFiles, AUserNameCannotLeaveTheCacheFolder) {
    platform::Reply reply = call("get_cache_file_path", {{"username", "../../../x"}});
    ASSERT_TRUE(reply.ok) << reply.error;
    fs::path path(reply.value.get<std::string>());
    // Each "../" became ".._", so the whole name is one component directly below the cache folder.
    EXPECT_EQ(path.parent_path(), cache_dir());
    EXPECT_EQ(path.filename(), ".._.._.._x_cache.json");
}

TEST(CacheFiles, MissingFileReadsAsEmptyText) {
    // The JSON value converts to std::string here, which throws and so fails the test if the reply
    // holds no text.
    std::string path = call("get_cache_file_path", {{"username", "nobody"}}).value;
    platform::Reply reply = call("read_cache_file", {{"filePath", path}});
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, "");
}

TEST(CacheFiles, WriteThenReadGivesTheContentBackInAPrivateFile) {
    std::string path = call("get_cache_file_path", {{"username", "carol"}}).value;
    // The escapes are a two-byte and a three-byte UTF-8 character, so the comparison below also
    // shows that text beyond ASCII survives byte for byte.
    std::string content = "{\"v\":1,\"text\":\"caf\xC3\xA9 \xE2\x82\xAC\"}";
    platform::Reply written = call("write_cache_file", {{"filePath", path}, {"content", content}});
    ASSERT_TRUE(written.ok) << written.error;
    EXPECT_TRUE(written.value.is_null());
    EXPECT_EQ(call("read_cache_file", {{"filePath", path}}).value, content);
    EXPECT_EQ(file_mode(path), 0600u);
    // Nothing but the file itself is left in the folder.
    for (const auto& entry : fs::directory_iterator(cache_dir())) {
        // With position 0, rfind matches only at the start, so this catches leftover hidden files
        // whose names begin with ".carol".
        EXPECT_EQ(entry.path().filename().string().rfind(".carol", 0), std::string::npos)
            << entry.path();
    }
}

TEST(CacheFiles, WritingRecreatesADeletedCacheFolder) {
    std::string path = call("get_cache_file_path", {{"username", "dave"}}).value;
    // The path was handed out while the folder existed, so the write alone has to create it again,
    // with the same private mode.
    fs::remove_all(cache_dir());
    ASSERT_TRUE(call("write_cache_file", {{"filePath", path}, {"content", "x"}}).ok);
    EXPECT_EQ(read_file(path), "x");
    EXPECT_EQ(file_mode(cache_dir()), 0700u);
}

TEST(CacheFiles, DeletingAMissingFileIsNoError) {
    std::string path = call("get_cache_file_path", {{"username", "erin"}}).value;
    ASSERT_TRUE(call("write_cache_file", {{"filePath", path}, {"content", "x"}}).ok);
    // The first round deletes the file and the second finds none; both must give the same
    // successful null reply.
    for (int round = 0; round < 2; ++round) {
        platform::Reply reply = call("delete_cache_file", {{"filePath", path}});
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_TRUE(reply.value.is_null());
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST(CacheFiles, ContentThatIsNotUtf8IsAnError) {
    std::string path = call("get_cache_file_path", {{"username", "frank"}}).value;
    // Written directly, past the write command. The byte C3 announces a two-byte character, but 28
    // is no continuation byte, so the text is invalid UTF-8.
    write_file(path, "ok \xC3\x28 broken");
    platform::Reply reply = call("read_cache_file", {{"filePath", path}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "stream did not contain valid UTF-8");
}

TEST(CacheFiles, PathWithANulByteIsRefused) {
    // The NUL is added as a counted string because a plain literal would end at it and the rest of
    // the name would be lost.
    std::string path = (cache_dir() / "a").string() + std::string(1, '\0') + "b";
    platform::Reply reply = call("read_cache_file", {{"filePath", path}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "file name contained an unexpected NUL byte");
}

class OutsideCacheFolder : public ::testing::TestWithParam<std::string> {};

TEST_P(OutsideCacheFolder, IsRefusedByEveryFileCommand) {
    // The file really exists, so a command that wrongly accepted its path would have something to
    // read, overwrite or delete, and the last check would show a change.
    fs::path victim = prepare_environment().root / "victim.json";
    write_file(victim, "precious");
    std::string path = GetParam() == "VICTIM" ? victim.string() : GetParam();
    for (const char* command : {"read_cache_file", "write_cache_file", "delete_cache_file"}) {
        platform::Reply reply = call(command, {{"filePath", path}, {"content", "overwritten"}});
        EXPECT_FALSE(reply.ok) << command << " " << path;
        EXPECT_EQ(reply.error, "refusing a path outside the cache folder") << command;
    }
    EXPECT_EQ(read_file(victim), "precious");
}

// The values cover climbing out with "..", the folder itself with and without a final slash, a
// relative path and an empty one. The "-other" folder shares the cache folder's leading
// characters, so a plain string prefix test would wrongly let it through.
INSTANTIATE_TEST_SUITE_P(
    Paths, OutsideCacheFolder,
    ::testing::Values(std::string("VICTIM"), (cache_dir() / ".." / ".." / ".." / "x.json").string(),
                      (cache_dir() / "..").string(), cache_dir().string(),
                      cache_dir().string() + "/", std::string("relative_cache.json"),
                      cache_dir().string() + "-other/x.json", std::string("")));

TEST(CacheFiles, TwoOverlappingWritesLeaveOneWholeFile) {
    std::string path = call("get_cache_file_path", {{"username", "grace"}}).value;
    // 3 << 20 is 3,145,728 bytes, long enough to give the two writes a chance to overlap. Each
    // text repeats its own letter, so any mixture differs from both.
    std::string a(3 << 20, 'a'), b(3 << 20, 'b');
    for (int round = 0; round < 3; ++round) {
        // Capturing by reference holds even if an assertion returns early, because a future from
        // std::async waits for its task when destroyed, and path, a and b outlive both futures.
        auto first = std::async(std::launch::async, [&] {
            return call("write_cache_file", {{"filePath", path}, {"content", a}});
        });
        auto second = std::async(std::launch::async, [&] {
            return call("write_cache_file", {{"filePath", path}, {"content", b}});
        });
        ASSERT_TRUE(first.get().ok);
        ASSERT_TRUE(second.get().ok);
        std::string content = read_file(path);
        // Either write may finish last, so both contents are accepted, but only whole.
        EXPECT_TRUE(content == a || content == b)
            << "mixed content of " << content.size() << " bytes";
    }
}

platform::Reply write_part(const std::string& path, const std::string& content, const char* part) {
    return call("write_cache_file", {{"filePath", path}, {"content", content}, {"part", part}});
}

TEST(CacheFiles, ASaveInPiecesTakesTheFilesPlaceWithItsLastPiece) {
    std::string path = call("get_cache_file_path", {{"username", "heidi"}}).value;
    ASSERT_TRUE(call("write_cache_file", {{"filePath", path}, {"content", "old"}}).ok);
    ASSERT_TRUE(write_part(path, "{\"a\":", "first").ok);
    ASSERT_TRUE(write_part(path, "\"caf\xC3\xA9\",", "next").ok);
    // The pieces so far are kept apart from the file, so a reader still gets the previous content
    // until the last one arrives.
    EXPECT_EQ(read_file(path), "old");
    platform::Reply last = write_part(path, "\"b\":2}", "last");
    ASSERT_TRUE(last.ok) << last.error;
    EXPECT_TRUE(last.value.is_null());
    EXPECT_EQ(call("read_cache_file", {{"filePath", path}}).value,
              "{\"a\":\"caf\xC3\xA9\",\"b\":2}");
    EXPECT_EQ(file_mode(path), 0600u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(cache_dir())) {
        // The name is searched for anywhere, so a leftover partial file would join the list and
        // break the exact comparison below.
        if (entry.path().filename().string().find("heidi") != std::string::npos) {
            names.push_back(entry.path().filename().string());
        }
    }
    EXPECT_EQ(names, std::vector<std::string>{"heidi_cache.json"});
}

TEST(CacheFiles, ASaveBrokenOffBeforeItsLastPieceLeavesTheLastWholeFile) {
    std::string path = call("get_cache_file_path", {{"username", "ivan"}}).value;
    ASSERT_TRUE(call("write_cache_file", {{"filePath", path}, {"content", "whole"}}).ok);
    ASSERT_TRUE(write_part(path, "half", "first").ok);
    ASSERT_TRUE(write_part(path, " of it", "next").ok);
    EXPECT_EQ(call("read_cache_file", {{"filePath", path}}).value, "whole");
    // The next save starts over instead of adding to the broken one.
    ASSERT_TRUE(write_part(path, "new", "first").ok);
    ASSERT_TRUE(write_part(path, " one", "last").ok);
    EXPECT_EQ(read_file(path), "new one");
    // A piece with no save under way changes nothing.
    for (const char* part : {"next", "last"}) {
        // The save above ended with its "last" piece, so neither kind has anything to continue.
        // Only "first" may open a save.
        platform::Reply reply = write_part(path, "stray", part);
        EXPECT_FALSE(reply.ok) << part;
        EXPECT_EQ(reply.error, "no save of this cache file is under way");
    }
    EXPECT_EQ(read_file(path), "new one");
}

TEST(CacheFiles, APieceOfAnUnknownKindOrOutsideTheCacheFolderIsRefused) {
    std::string path = call("get_cache_file_path", {{"username", "judy"}}).value;
    platform::Reply unknown = write_part(path, "x", "middle");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.error, "invalid args `part` for command `write_cache_file`: expected "
                             "\"first\", \"next\" or \"last\"");
    // The unknown kind must be turned down before anything is written, so no file appears for this
    // user.
    EXPECT_FALSE(fs::exists(path));
    fs::path victim = prepare_environment().root / "victim-part.json";
    write_file(victim, "precious");
    // No save is under way for this path, yet "next" and "last" must also report the folder error:
    // the path is checked before the state of the save.
    for (const char* part : {"first", "next", "last"}) {
        platform::Reply reply = write_part(victim.string(), "overwritten", part);
        EXPECT_FALSE(reply.ok) << part;
        EXPECT_EQ(reply.error, "refusing a path outside the cache folder") << part;
    }
    EXPECT_EQ(read_file(victim), "precious");
    // A refused "first" must not leave a partial file beside the target either.
    EXPECT_FALSE(fs::exists(victim.parent_path() / ".victim-part.json.partial"));
}

} // namespace
} // namespace plenx::test
