// The reading-failure object of parseEmailSummary: its layout around the reader's message, the
// preview cut at 200 bytes on a character boundary, and escaping that keeps it valid JSON.
#include "exports.gen.h"
#include "utils/json.h"
#include "utils/telvo_element.h"

#include <gtest/gtest.h>

namespace {

using namespace plenx;

std::string expectedObject(const std::string& argument, const std::string& preview) {
    const ElementParsed parsed = parseTelvoElementJson(argument);
    EXPECT_FALSE(parsed.ok());
    std::string message = parsed.error;
    for (char& c : message) {
        if (c == '"') {
            c = '\'';
        }
    }
    return "{\"_error\":\"json: " + message + "\",\"_preview\":\"" + preview + "\"}";
}

TEST(SummaryErrorObject, LayoutPreviewAndEscapes) {
    struct Case {
        std::string argument;
        std::string preview; // as written inside the object
    };
    const std::string e = "\xC3\xA9"; // é
    const Case cases[] = {
        {"<item/>", "<item/>"},
        {"{\"UID\":\"1\"}", "{'UID':'1'}"},
        {"{\"_tagName\":\"item\"} x", "{'_tagName':'item'} x"},
        {"{\"_tagName\":\"item\",\"_children\":[{\"_text\":\"x\"}]}",
         "{'_tagName':'item','_children':[{'_text':'x'}]}"},
        // 300 bytes: the preview holds 200
        {"{" + std::string(299, 'x'), "{" + std::string(199, 'x')},
        // bytes 200 and 201 (counting from 1) form one character: 199 bytes
        {std::string(199, 'x') + e + std::string(49, 'x'), std::string(199, 'x')},
        // a character that ends at byte 200 stays
        {std::string(198, 'x') + e + std::string(50, 'x'), std::string(198, 'x') + e},
        // backslashes doubled, control characters as JSON escapes, DEL and non-ASCII unchanged
        {"{\"_tagName\":\"a\\q\n\t\x01\x1f\x7f\xF0\x9F\x98\x80",
         "{'_tagName':'a\\\\q\\u000a\\u0009\\u0001\\u001f\x7f\xF0\x9F\x98\x80"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::string answer = exports::parseEmailSummary(c.argument, "INBOX");
        EXPECT_EQ(answer, expectedObject(c.argument, c.preview));
        const json::Parsed reread = json::parse(answer);
        ASSERT_TRUE(reread.ok()) << answer;
        ASSERT_NE(reread.value.find("_preview"), nullptr);
        EXPECT_EQ(reread.value.asObject()->front().key, "_error");
    }
}

TEST(SummaryErrorObject, StaysJsonForBytesThatAreNoUtf8) {
    // Only native callers can pass such bytes; the binding always hands over well-formed UTF-8.
    const std::string answer = exports::parseEmailSummary("\x80\xFF{", "INBOX");
    const json::Parsed reread = json::parse(answer);
    ASSERT_TRUE(reread.ok()) << answer;
    EXPECT_EQ(*reread.value.find("_preview")->asString(), "\xEF\xBF\xBD\xEF\xBF\xBD{");
}

TEST(SummaryErrorObject, ReadableElementsThatAreNoMessageGiveNull) {
    EXPECT_EQ(exports::parseEmailSummary("{\"_tagName\":\"item\",\"UID\":\"1\"}", "INBOX"), "null");
}

} // namespace
