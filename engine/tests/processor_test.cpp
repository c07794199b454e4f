// The processor wrapper: what counts as an empty list, key order of results, the empty form.
#include "processors/processor.h"

#include <gtest/gtest.h>

namespace {

using namespace plenx;

// Echoes how many items it saw and how many of them had keys, the way processors that walk all
// elements looking for keys behave.
json::Value countItems(const json::Array& list) {
    json::Value out = json::Value::object();
    std::uint64_t withKeys = 0;
    for (const json::Value& item : list) {
        // `asObject` gives nullptr for scalars and arrays, so the test for null has to come first.
        // An object without members counts as having no keys.
        if (item.asObject() != nullptr && !item.asObject()->empty()) {
            ++withKeys;
        }
    }
    out.set("items", static_cast<std::uint64_t>(list.size()));
    out.set("withKeys", withKeys);
    return out;
}

class EmptyListTable : public ::testing::TestWithParam<const char*> {};

TEST_P(EmptyListTable, CountsAsEmptyList) {
    // The answer is the processor's own result for no items, not the `{}` passed as the empty
    // form. This shows that unusable input still reaches the processor, as an empty list.
    EXPECT_EQ(processors::wrapList(GetParam(), "{}", countItems), R"({"items":0,"withKeys":0})");
}

// The rows cover text that ends too early, a mismatched bracket, valid lists with something after
// them (`[] x`, `[][]`), and JSON that is correct but not a list. A list is used only if it is the
// whole text.
INSTANTIATE_TEST_SUITE_P(Wrapper, EmptyListTable,
                         ::testing::Values("", "{", "{}", "[", "[1,", "[] x", "[][]", "null",
                                           "\"[]\"", "{\"_tagName\":\"a\"}", "[}", "  "));

TEST(ProcessorWrapper, ItemsWithoutKeysAreSeenButHaveNoKeys) {
    // Scalars are valid list items and are passed on, so a processor has to expect items that are
    // not objects. Here 3 are seen and none has keys.
    EXPECT_EQ(processors::wrapList("[1, \"x\", null]", "{}", countItems),
              R"({"items":3,"withKeys":0})");
    // White space around the list is allowed, unlike the trailing `x` in the empty-list table.
    EXPECT_EQ(processors::wrapList(" [{\"_tagName\":\"a\"}] \n", "{}", countItems),
              R"({"items":1,"withKeys":1})");
}

// The members are set in a mixed order at two levels, and both come out sorted. Upper case sorts
// before the underscore and the underscore before lower case, so `Zeta`, `_x`, `baseDN` is right,
// though a dictionary would order them otherwise.
TEST(ProcessorWrapper, ResultKeysAreWrittenInAscendingByteOrder) {
    const std::string out = processors::wrapList("[]", "{}", [](const json::Array&) {
        json::Value file = json::Value::object();
        file.set("type", "file");
        file.set("name", "a.txt");
        file.set("size", 12);
        json::Value nested = json::Value::object();
        nested.set("prefs", json::Value::object());
        nested.set("mailboxesSort", json::Value::object());
        nested.set("baseDN", "x");
        nested.set("Zeta", true);
        // A null member is written as null and not dropped.
        nested.set("_x", nullptr);
        file.set("meta", std::move(nested));
        return file;
    });
    EXPECT_EQ(out, R"({"meta":{"Zeta":true,"_x":null,"baseDN":"x","mailboxesSort":{},"prefs":{}},)"
                   R"("name":"a.txt","size":12,"type":"file"})");
}

TEST(ProcessorWrapper, PassedThroughElementsAreWrittenAsGenericMaps) {
    // An element handed back unchanged (as folder synchronisation does) is a generic map too: keys
    // sorted, a repeated key once with its last value.
    const std::string out = processors::wrapList(
        R"([{"mode":"x","_tagName":"f","UID":"1","UID":"2"}])", "[]", [](const json::Array& list) {
            // Items are copied one by one into a new array, so what is written is the value as the
            // reader built it, not the original text.
            json::Value items = json::Value::array();
            for (const json::Value& item : list) {
                items.push(item);
            }
            return items;
        });
    EXPECT_EQ(out, R"([{"UID":"2","_tagName":"f","mode":"x"}])");
}

TEST(ProcessorWrapper, WriteFailureGivesTheEmptyForm) {
    // The list is valid and the processor runs, but its result holds an incomplete UTF-8 sequence,
    // so writing fails. Only then is the second argument returned, character for character, which
    // is why it has to be finished JSON text.
    const std::string out = processors::wrapList("[]", R"({"roster":[],"pendingSubscriptions":[]})",
                                                 [](const json::Array&) {
                                                     json::Value v = json::Value::object();
                                                     v.set("bad", std::string("\xC3", 1));
                                                     return v;
                                                 });
    EXPECT_EQ(out, R"({"roster":[],"pendingSubscriptions":[]})");
}

TEST(ProcessorWrapper, ValueFormReadsOneValueAndNullForUnparsable) {
    // Returns the string `null` for a null value, so the result shows that the function was called
    // even for text that could not be read.
    auto describe = [](const json::Value& v) -> json::Value {
        return v.isNull() ? json::Value("null") : json::Value(jsonStrOrEmpty(v, "k"));
    };
    // The returned value is written as JSON, so a string comes back with its quotes.
    EXPECT_EQ(processors::wrapValue(R"({"k":"v"})", "{}", describe), "\"v\"");
    EXPECT_EQ(processors::wrapValue("{\"k\":", "{}", describe), "\"null\"");
    EXPECT_EQ(processors::wrapValue("", "{}", describe), "\"null\"");
}

TEST(ProcessorWrapper, TextFormReturnsTheTextAsIs) {
    auto firstText = [](const json::Array& list) {
        // Unreadable text arrives as an empty list, on which `front` must not be called.
        return list.empty() ? std::string() : std::string(jsonText(list.front()));
    };
    // In the raw literal, `\"` and `\n` are JSON escapes. The reader decodes them to a quote and a
    // newline, and the result contains those two characters without new quotes or escapes around
    // them.
    EXPECT_EQ(processors::wrapListText(R"([{"_tagName":"a","_text":"QUJD\"\n"}])", firstText),
              "QUJD\"\n");
    EXPECT_EQ(processors::wrapListText("not json", firstText), "");
}

} // namespace
