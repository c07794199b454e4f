/*
 * Checks the text side of the commands: decoding a response body by its content type, finding the
 * charset parameter, validating UTF-8, and Base64 in both directions. Bodies and faulty Base64
 * inputs are tables of cases fed to one parameterised test each, so a new case needs only a new
 * row. Expected text is written as UTF-8 bytes, which keeps the result independent of the source
 * file's encoding.
 */
#include "commands/base64.hpp"
#include "commands/text_decode.hpp"
#include "common/error.hpp"

#include <gtest/gtest.h>

namespace plenx::test {
namespace {

// The label becomes part of the test's name, so it must be unique and made of letters and digits.
// The byte fields are std::string because some cases hold NUL, which needs an explicit length.
struct BodyCase {
    const char* label;
    std::string content_type;
    std::string bytes;
    std::string text;
};

class BodyDecoding : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyDecoding, DecodesLikeABrowser) {
    EXPECT_EQ(text::decode_body(GetParam().bytes, GetParam().content_type), GetParam().text);
}

// In the little-endian case, 3D D8 00 DE is the surrogate pair D83D DE00, which is U+1F600, or F0
// 9F 98 80 in UTF-8. A cut-off sequence such as E2 82 gives one replacement character and the "("
// after it survives, while ED A0 80 gives three, since A0 may not follow ED. Some literals are
// split because a hexadecimal escape would otherwise swallow the "A" after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BodyDecoding,
    ::testing::Values(
        BodyCase{"NoCharsetIsUtf8", "text/plain", "caf\xC3\xA9", "caf\xC3\xA9"},
        BodyCase{"UnknownLabelIsUtf8", "text/plain; charset=no-such", "caf\xC3\xA9", "caf\xC3\xA9"},
        BodyCase{"Latin1LabelIsWindows1252", "text/html; charset=iso-8859-1", "\x80\x81\xE9",
                 "\xE2\x82\xAC\xC2\x81\xC3\xA9"},
        BodyCase{"QuotedAndCasedLabel", "text/plain;Charset=\"WINDOWS-1251\"", "\xC0", "\xD0\x90"},
        BodyCase{"BlanksAroundLabel", "text/plain ; charset = koi8-r ", "\xE1", "\xD0\x90"},
        BodyCase{"Utf16LeBomWithoutLabel", "text/plain",
                 std::string("\xFF\xFE"
                             "A\0\x3D\xD8\x00\xDE",
                             8),
                 "A\xF0\x9F\x98\x80"},
        BodyCase{"Utf16BeBomBeatsLabel", "text/plain; charset=utf-8", std::string("\xFE\xFF\0A", 4),
                 "A"},
        BodyCase{"Utf16LabelIsLittleEndian", "text/plain; charset=utf-16", std::string("A\0", 2),
                 "A"},
        BodyCase{"MalformedUtf8BecomesReplacement", "text/plain", "a\xC3(b\xF0\x9F\x98",
                 "a\xEF\xBF\xBD(b\xEF\xBF\xBD"},
        BodyCase{"CutOffSequenceMidTextIsOneReplacement", "text/plain", "\xE2\x82(\xF0\x9F(",
                 "\xEF\xBF\xBD(\xEF\xBF\xBD("},
        BodyCase{"NulBytesAreText", "text/plain", std::string("a\0b\0\xC3\xA9", 6),
                 std::string("a\0b\0\xC3\xA9", 6)},
        BodyCase{"MalformedInLegacyEncoding", "text/plain; charset=shift_jis", "a\x82(b\x82",
                 "a\xEF\xBF\xBD(b\xEF\xBF\xBD"},
        BodyCase{"SurrogateInUtf8IsMalformed", "text/plain", "\xED\xA0\x80",
                 "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        BodyCase{"LoneSurrogateInUtf16", "text/plain; charset=utf-16le",
                 std::string("\x00\xD8"
                             "A\0",
                             4),
                 "\xEF\xBF\xBD"
                 "A"},
        BodyCase{"ShiftJis", "text/plain; charset=Shift_JIS", "\x82\xA0", "\xE3\x81\x82"},
        BodyCase{"ReplacementEncoding", "text/plain; charset=iso-2022-kr", "anything",
                 "\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(CharsetParameter, IsFoundAmongOtherParameters) {
    EXPECT_EQ(text::charset_parameter("text/xml; boundary=x; charset=utf-8"), "utf-8");
    // A semicolon inside quotes does not end a parameter, and the quotes are not part of the
    // value.
    EXPECT_EQ(text::charset_parameter("text/xml; name=\"a;b\"; charset=\"x;y\""), "x;y");
    EXPECT_EQ(text::charset_parameter("text/xml"), "");
    EXPECT_EQ(text::charset_parameter(""), "");
}

TEST(Utf8Check, RejectsOverlongSurrogateAndBeyondRange) {
    // The last character is a real U+FFFD in the input, which must not be mistaken for a decoding
    // failure.
    EXPECT_TRUE(text::is_valid_utf8("plain \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD"));
    EXPECT_TRUE(text::is_valid_utf8(std::string("nul \0 inside", 12)));
    // In order: an overlong "/", the surrogate U+D800, U+110000 just past the last code point, a
    // cut-off sequence, and a byte that UTF-8 does not use.
    for (std::string bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"}) {
        EXPECT_FALSE(text::is_valid_utf8(bad));
    }
}

TEST(Base64, EncodesWithPadding) {
    EXPECT_EQ(base64::encode(""), "");
    EXPECT_EQ(base64::encode("f"), "Zg==");
    EXPECT_EQ(base64::encode("fo"), "Zm8=");
    EXPECT_EQ(base64::encode("foo"), "Zm9v");
    // The bits 00 FF FE regroup into 0, 15, 63 and 62, which covers both "/" and "+" of the
    // standard alphabet.
    EXPECT_EQ(base64::encode(std::string("\0\xFF\xFE", 3)), "AP/+");
}

TEST(Base64, DecodesWhatItEncodes) {
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    // Lengths 0 to 7 meet each remainder of division by three, and so each form of padding, more
    // than once.
    for (size_t n = 0; n < 8; ++n) {
        EXPECT_EQ(base64::decode(base64::encode(all.substr(0, n))), all.substr(0, n));
    }
    EXPECT_EQ(base64::decode(base64::encode(all)), all);
}

// The messages give the symbol as a decimal byte value and its offset from zero, so 32 at offset 4
// is the blank in "Zm9v Zm9v".
struct BadBase64 {
    const char* text;
    const char* error;
};

class Base64Errors : public ::testing::TestWithParam<BadBase64> {};

TEST_P(Base64Errors, NameWhatIsWrong) {
    try {
        base64::decode(GetParam().text);
        FAIL() << "decoded " << GetParam().text;
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), GetParam().error);
    }
}

// "Zh==" is refused because one byte uses only the top two bits of the second symbol: "h" is 33,
// binary 100001, and its low four bits must be zero, as they are in "g", which is 32.
INSTANTIATE_TEST_SUITE_P(Cases, Base64Errors,
                         ::testing::Values(BadBase64{"Zg", "Invalid padding"},
                                           BadBase64{"Zm8", "Invalid padding"},
                                           BadBase64{"Z", "Invalid input length."},
                                           BadBase64{"Zm9v Zm9v", "Invalid symbol 32, offset 4."},
                                           BadBase64{"Zm9v\n", "Invalid symbol 10, offset 4."},
                                           BadBase64{"Zg=a", "Invalid symbol 61, offset 2."},
                                           BadBase64{"Zh==", "Invalid last symbol 104, offset 1."},
                                           BadBase64{"Zm-v", "Invalid symbol 45, offset 2."}));

} // namespace
} // namespace plenx::test
