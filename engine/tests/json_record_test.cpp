// Record reading: required and repeated keys, kinds, unknown keys skipped.
#include "utils/json_record.h"

#include <gtest/gtest.h>

namespace {

using plenx::json::parse;
using plenx::json::RecordReader;

TEST(RecordReader, ReadsFieldsAndSkipsUnknownKeys) {
    const auto p = parse(R"({"uid":"7","read":true,"size":42,"date":1.5,"delta":-3,"extra":[1],
                           "cc":null})");
    RecordReader r(p.value);
    EXPECT_EQ(r.text("uid"), "7");
    EXPECT_TRUE(r.boolean("read"));
    EXPECT_EQ(r.unsignedInteger("size"), 42u);
    EXPECT_DOUBLE_EQ(r.number("date"), 1.5);
    EXPECT_EQ(r.integer("delta"), -3);
    ASSERT_NE(r.optional("cc"), nullptr);
    EXPECT_TRUE(r.optional("cc")->isNull());
    EXPECT_EQ(r.optional("bcc"), nullptr);
    EXPECT_TRUE(r.ok()) << r.error();
}

TEST(RecordReader, FaultsNameTheKeyAndTheFirstOneStays) {
    struct Case {
        const char* json;
        const char* message;
    };
    const Case cases[] = {
        {R"({"size":1})", "missing field `uid`"},
        {R"({"uid":"1","uid":"2","size":1})", "duplicate field `uid`"},
        {R"({"uid":7,"size":1})", "invalid type: `uid` must be a string"},
        {R"({"uid":"1","size":-1})", "invalid type: `size` must be a non-negative integer"},
        {R"({"uid":"1","size":1.0})", "invalid type: `size` must be a non-negative integer"},
        {R"([1])", "invalid type: expected a JSON object"},
        {R"({"uid":"1","size":1,"cc":1,"cc":2})", "duplicate field `cc`"},
    };
    for (const Case& c : cases) {
        const auto p = parse(c.json);
        ASSERT_TRUE(p.ok()) << c.json;
        RecordReader r(p.value);
        (void)r.text("uid");
        (void)r.unsignedInteger("size");
        (void)r.optional("cc");
        EXPECT_FALSE(r.ok()) << c.json;
        EXPECT_EQ(r.error(), c.message) << c.json;
    }
}

} // namespace
