// Truth tables of the JSON walking functions that response processors read replies with.
#include "utils/json.h"
#include "utils/json_walk.h"

#include <gtest/gtest.h>

namespace {

using namespace plenx;

// Gives a test its input as a value. A parse error is recorded as a failure with the text, but the
// test goes on with whatever value the parser left. The value is moved out only after the error
// has been read.
json::Value parsed(std::string_view text) {
    json::Parsed p = json::parse(text);
    EXPECT_TRUE(p.ok()) << p.error << " in " << text;
    return std::move(p.value);
}

struct IntCase {
    const char* value; // JSON text of the value under "k"
    std::int64_t expected;
};

class JsonIntTable : public ::testing::TestWithParam<IntCase> {};

// Each row is put under the key `k` of a small object, so the value is read the same way as a
// member of a real reply.
TEST_P(JsonIntTable, ReadsIntegersAndPlainDecimalStrings) {
    const json::Value v = parsed(std::string("{\"k\":") + GetParam().value + "}");
    EXPECT_EQ(jsonInt(v, "k"), GetParam().expected) << GetParam().value;
}

// A string must be an optional sign followed by digits and nothing else, so `"+42"` gives 42 while
// `" 42"`, `"4.2"` and `"0x10"` give 0. Values outside the signed 64-bit range give 0 too and are
// not clamped: `9223372036854775807` is kept, and one more becomes 0, both as a number and as a
// string. A number written with a fraction or exponent is no integer, so `4.0` gives 0. A caller
// therefore cannot tell a real 0 from an unreadable value by the result.
INSTANTIATE_TEST_SUITE_P(
    Walk, JsonIntTable,
    ::testing::Values(IntCase{"42", 42}, IntCase{"-7", -7}, IntCase{"\"42\"", 42},
                      IntCase{"\"+42\"", 42}, IntCase{"\"-42\"", -42}, IntCase{"\" 42\"", 0},
                      IntCase{"\"42 \"", 0}, IntCase{"\"4.2\"", 0}, IntCase{"4.2", 0},
                      IntCase{"4.0", 0}, IntCase{"1e2", 0}, IntCase{"\"\"", 0}, IntCase{"\"+\"", 0},
                      IntCase{"\"0x10\"", 0}, IntCase{"\"9223372036854775807\"", INT64_MAX},
                      IntCase{"\"9223372036854775808\"", 0},
                      IntCase{"\"-9223372036854775808\"", INT64_MIN},
                      IntCase{"\"-9223372036854775809\"", 0},
                      IntCase{"9223372036854775807", INT64_MAX}, IntCase{"9223372036854775808", 0},
                      IntCase{"-9223372036854775808", INT64_MIN}, IntCase{"true", 0},
                      IntCase{"null", 0}, IntCase{"[1]", 0}));

struct FlagCase {
    const char* value;
    bool expected;
};

class JsonFlagTable : public ::testing::TestWithParam<FlagCase> {};

TEST_P(JsonFlagTable, TrueOnlyForTrueYesAndYES) {
    const json::Value v = parsed(std::string("{\"k\":") + GetParam().value + "}");
    EXPECT_EQ(jsonFlag(v, "k"), GetParam().expected) << GetParam().value;
}

// Strings are compared with exact case: `"yes"`, `"YES"` and `"true"` count as true, but `"Yes"`,
// `"True"` and `"TRUE"` do not. Numbers are not flags, so 1 is false.
INSTANTIATE_TEST_SUITE_P(Walk, JsonFlagTable,
                         ::testing::Values(FlagCase{"true", true}, FlagCase{"\"yes\"", true},
                                           FlagCase{"\"YES\"", true}, FlagCase{"\"true\"", true},
                                           FlagCase{"\"Yes\"", false}, FlagCase{"\"True\"", false},
                                           FlagCase{"\"TRUE\"", false}, FlagCase{"\"1\"", false},
                                           FlagCase{"1", false}, FlagCase{"false", false},
                                           FlagCase{"\"no\"", false}, FlagCase{"null", false}));

struct FloatCase {
    const char* value;
    double expected;
};

class JsonFloatTable : public ::testing::TestWithParam<FloatCase> {};

// The comparison allows a few units in the last place, which suits values that went through a
// decimal conversion.
TEST_P(JsonFloatTable, ReadsNumbersAndDecimalStrings) {
    const json::Value v = parsed(std::string("{\"k\":") + GetParam().value + "}");
    EXPECT_DOUBLE_EQ(jsonFloat(v, "k"), GetParam().expected) << GetParam().value;
}

// Digits may be missing on one side of the point but not on both: `"-.5"` gives -0.5 and `"5."`
// gives 5, while `"."` gives 0. An exponent needs digits, so `"1e"` gives 0. The words `inf` and
// `nan`, which the C library's own conversion accepts, give 0 here. The whole string has to match,
// so `"1,5"` is not read as 1.
INSTANTIATE_TEST_SUITE_P(
    Walk, JsonFloatTable,
    ::testing::Values(FloatCase{"1.5", 1.5}, FloatCase{"3", 3.0}, FloatCase{"-2e3", -2000.0},
                      FloatCase{"18446744073709551615", 18446744073709551615.0},
                      FloatCase{"\"1.25\"", 1.25}, FloatCase{"\"+1.25\"", 1.25},
                      FloatCase{"\"-.5\"", -0.5}, FloatCase{"\"5.\"", 5.0},
                      FloatCase{"\"1e3\"", 1000.0}, FloatCase{"\" 1\"", 0.0},
                      FloatCase{"\"1,5\"", 0.0}, FloatCase{"\"abc\"", 0.0}, FloatCase{"\".\"", 0.0},
                      FloatCase{"\"1e\"", 0.0}, FloatCase{"\"inf\"", 0.0},
                      FloatCase{"\"nan\"", 0.0}, FloatCase{"true", 0.0}, FloatCase{"null", 0.0}));

TEST(JsonWalk, StringFunctions) {
    const json::Value v = parsed(R"({"_tagName":"file","_text":"body","name":"","fileName":"a.txt",
                                     "n":5,"owned":"","k":"x","k":"last"})");
    EXPECT_EQ(jsonTagName(v), "file");
    EXPECT_EQ(jsonText(v), "body");
    EXPECT_EQ(jsonStrOrEmpty(v, "name"), "");
    // The key exists but holds a number, which is not turned into text; the answer is the same as
    // for a missing key.
    EXPECT_EQ(jsonStrOrEmpty(v, "n"), "");
    EXPECT_EQ(jsonStrOrEmpty(v, "missing"), "");
    EXPECT_EQ(jsonStrOrEmpty(v, "k"), "last"); // a repeated key ends with its last value
    // The first non-empty string wins; an empty one is passed over.
    EXPECT_EQ(jsonStr(v, {"name", "fileName"}), "a.txt");
    EXPECT_EQ(jsonStr(v, {"n", "missing"}), "");
    // This form keeps apart what `jsonStrOrEmpty` merges: a string that is present but empty gives
    // an optional with a value, and a wrong kind or a missing key gives nullopt.
    EXPECT_EQ(jsonStrOwned(v, "owned"), std::optional<std::string>(""));
    EXPECT_EQ(jsonStrOwned(v, "n"), std::nullopt);
    EXPECT_EQ(jsonStrOwned(v, "missing"), std::nullopt);
}

// Replies can have any shape, so a wrong kind must give the neutral answer instead of an error.
// Here the three special keys each hold the wrong kind of value.
TEST(JsonWalk, KindMismatchCountsAsMissing) {
    const json::Value v = parsed(R"({"_tagName":5,"_text":["x"],"_children":{"a":1}})");
    EXPECT_EQ(jsonTagName(v), "");
    EXPECT_EQ(jsonText(v), "");
    EXPECT_TRUE(jsonChildren(v).empty());
    // The value as a whole may also be something other than an object, and the lookups must cope
    // with that as well.
    for (const char* notObject : {"[1,2]", "\"text\"", "3", "null"}) {
        const json::Value n = parsed(notObject);
        EXPECT_EQ(jsonTagName(n), "");
        EXPECT_TRUE(jsonChildren(n).empty());
        EXPECT_EQ(jsonInt(n, "k"), 0);
        EXPECT_FALSE(jsonFlag(n, "k"));
    }
}

TEST(JsonWalk, IntListTriesKeysInTurn) {
    const json::Value v = parsed(R"({"a":"x","b":2.5,"c":"7","d":9,"z":0})");
    // `a` is not a number and `b` is not whole, so both are passed over. `c` is a decimal string
    // and gives 7, and `d` is not used although it would fit.
    EXPECT_EQ(jsonInt(v, {"a", "b", "c", "d"}), 7);
    EXPECT_EQ(jsonInt(v, {"missing", "d"}), 9);
    EXPECT_EQ(jsonInt(v, {"z", "d"}), 0); // a real 0 counts as found
    // When no key in the list can be read, the answer is 0, as with a single key.
    EXPECT_EQ(jsonInt(v, {"a", "b"}), 0);
}

// Before the first match come a number, the bare string `prefs`, an element that has the tag only
// among its children, and one whose tag differs in case. All must be skipped.
TEST(JsonWalk, FindByTagLooksAtTheTopLevelOnly) {
    const json::Value list =
        parsed(R"([1,"prefs",{"_tagName":"x","_children":[{"_tagName":"prefs"}]},
                                        {"_tagName":"Prefs"},{"_tagName":"prefs","n":"1"},
                                        {"_tagName":"prefs","n":"2"}])");
    const json::Value* found = jsonFindByTag(*list.asArray(), "prefs");
    ASSERT_NE(found, nullptr);
    // Two elements carry the tag, and `n` shows that the earlier one was returned.
    EXPECT_EQ(jsonStrOrEmpty(*found, "n"), "1");
    EXPECT_EQ(jsonFindByTag(*list.asArray(), "missing"), nullptr);
    // The nested `prefs` is still there as a child of `x`; the search simply did not descend to
    // it.
    EXPECT_EQ(jsonChildren(*jsonFindByTag(*list.asArray(), "x")).size(), 1u);
}

} // namespace
