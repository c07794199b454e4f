// Record reading: required and repeated keys, kinds, unknown keys skipped.
#include "utils/json_record.h"

#include <gtest/gtest.h>

namespace {

using plenx::json::parse;
using plenx::json::RecordReader;

// The string literal holds each situation the reader must tell apart: present keys of several
// kinds, a null, a listed key that is absent, and a key the caller did not list. `extra` occurs
// twice without a fault, because duplicates are reported for listed keys only.
TEST(RecordReader, ReadsFieldsAndSkipsUnknownKeys) {
    const auto p = parse(R"({"uid":"7","read":true,"size":42,"delta":-3,"extra":[1],"extra":2,
                           "flags":["a","b"],"cc":null})");
    RecordReader r(p.value, {"uid", "read", "size", "delta", "flags", "cc", "bcc"});
    std::string uid;
    bool read = false;
    std::uint64_t size = 0;
    std::int32_t delta = 0;
    std::vector<std::string> flags;
    // It starts with a value, so the later `has_value` check proves that a JSON null clears the
    // target rather than leaving it alone.
    std::optional<std::string> cc = "stale";
    // The `&&` chain stops at the first read that fails, and the reader's own message is then
    // printed.
    EXPECT_TRUE(r.text("uid", uid) && r.boolean("read", read) && r.unsigned64("size", size) &&
                r.signed32("delta", delta) && r.textList("flags", flags) &&
                r.optionalText("cc", cc))
        << r.error();
    EXPECT_EQ(uid, "7");
    EXPECT_TRUE(read);
    EXPECT_EQ(size, 42u);
    EXPECT_EQ(delta, -3);
    EXPECT_EQ(flags, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(cc.has_value());
    // `get` separates null from absent: `cc` gives a pointer to a null value, while `bcc`, listed
    // but not in the text, gives nullptr. The unlisted `extra` gives nullptr too, although the
    // text has it.
    ASSERT_NE(r.get("cc"), nullptr);
    EXPECT_TRUE(r.get("cc")->isNull());
    EXPECT_EQ(r.get("bcc"), nullptr);
    EXPECT_EQ(r.get("extra"), nullptr);
    EXPECT_TRUE(r.ok()) << r.error();
}

TEST(RecordReader, FaultsNameTheKeyAndTheFirstOneStays) {
    struct Case {
        const char* json;
        const char* message;
    };
    // Two rows hold more than one fault. With `cc` given twice as a number, the duplicate is
    // reported before the wrong kind. With `uid` and `size` both wrong, `uid` is reported because
    // it is read first.
    const Case cases[] = {
        {R"({"size":1})", "missing field `uid`"},
        {R"({"uid":"1","uid":"2","size":1})", "duplicate field `uid`"},
        {R"({"uid":7,"size":1})", "invalid type: expected a string in `uid`"},
        {R"({"uid":"1","size":-1})", "invalid type: expected an unsigned integer in `size`"},
        {R"({"uid":"1","size":1.0})", "invalid type: expected an unsigned integer in `size`"},
        {R"([1])", "invalid type: expected an object"},
        {R"({"uid":"1","size":1,"cc":1,"cc":2})", "duplicate field `cc`"},
        {R"({"uid":"1","size":1,"cc":1})", "invalid type: expected a string in `cc`"},
        {R"({"uid":7,"size":-1})", "invalid type: expected a string in `uid`"},
    };
    for (const Case& c : cases) {
        const auto p = parse(c.json);
        ASSERT_TRUE(p.ok()) << c.json;
        RecordReader r(p.value, {"uid", "size", "cc"});
        std::string uid;
        std::uint64_t size = 0;
        // All three reads run even after one has failed, so a later fault would have the chance to
        // overwrite the first message.
        std::optional<std::string> cc;
        (void)r.text("uid", uid);
        (void)r.unsigned64("size", size);
        (void)r.optionalText("cc", cc);
        EXPECT_FALSE(r.ok()) << c.json;
        EXPECT_EQ(r.error(), c.message) << c.json;
    }
}

} // namespace
