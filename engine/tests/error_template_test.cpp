// The reading-failure object of the message-summary parser.
#include "utils/error_template.h"
#include "utils/telvo_element.h"

#include <gtest/gtest.h>

namespace {

using plenx::readErrorObject;

// Tests the object that reports unreadable input, first its layout and quoting, then the length of
// its preview, then the reader messages that go into it. previewOf takes what follows the marker
// and leaves off the last two characters, the closing quote and brace. It returns the text as
// written in the object, with escapes still in place.
std::string previewOf(const std::string& object) {
    const std::string marker = "\",\"_preview\":\"";
    const std::size_t at = object.find(marker);
    EXPECT_NE(at, std::string::npos);
    return object.substr(at + marker.size(), object.size() - at - marker.size() - 2);
}

TEST(ErrorTemplate, LayoutAndQuoting) {
    // Double quotes in either argument come out as apostrophes, so {"a"} is shown as {'a'}.
    EXPECT_EQ(readErrorObject("expected `:` at line 1 column 3", "{\"a\"}"),
              R"({"_error":"json: expected `:` at line 1 column 3","_preview":"{'a'}"})");
    EXPECT_EQ(readErrorObject("say \"x\"", "a\\b\n\tc"),
              "{\"_error\":\"json: say 'x'\",\"_preview\":\"a\\\\b\n\tc\"}");
}

TEST(ErrorTemplate, PreviewIsCutAt200BytesOnACharacterBoundary) {
    struct Case {
        std::string argument;
        std::size_t previewBytes;
    };
    const std::string twoByte = "\xC3\xA9"; // é
    // A character that would cross byte 200 is left out whole. With 198 letters before a four-byte
    // character, that character would end at byte 202, so the preview stops at 198.
    const Case cases[] = {
        {std::string(300, 'x'), 200},
        {std::string(200, 'x'), 200},
        {std::string(12, 'x'), 12},
        // bytes 200 and 201 (counting from 1) form one character
        {std::string(199, 'x') + twoByte + std::string(49, 'x'), 199},
        // a character ending exactly at byte 200 stays
        {std::string(198, 'x') + twoByte + std::string(50, 'x'), 200},
        {std::string(198, 'x') + "\xF0\x9F\x98\x80" + "tail", 198},
    };
    for (const Case& c : cases) {
        const std::string preview = previewOf(readErrorObject("m", c.argument));
        EXPECT_EQ(preview.size(), c.previewBytes);
        // Holds because these arguments contain no quotes or backslashes, which the preview would
        // change.
        EXPECT_EQ(preview, c.argument.substr(0, c.previewBytes));
    }
}

// Several inputs carry the word "secret" as a marker, so a message that quoted its input would be
// caught. Messages must also be free of double quotes themselves.
TEST(ErrorTemplate, ReaderMessagesNameTheFaultAndNeverTheInput) {
    const char* inputs[] = {"{\"_text\":\"secret\"}", "{\"_tagName\":\"a\",\"_tagName\":\"a\"}",
                            "[1,2", "{\"_tagName\":\"a\"} trailing-secret", "\"\x80\""};
    for (const char* input : inputs) {
        const auto parsed = plenx::parseTelvoElementJson(input);
        ASSERT_FALSE(parsed.ok()) << input;
        EXPECT_EQ(parsed.error.find("secret"), std::string::npos) << parsed.error;
        EXPECT_EQ(parsed.error.find('"'), std::string::npos) << parsed.error;
    }
}

} // namespace
