// Full lower-casing: the mappings beyond ASCII, the one-to-many mapping, final sigma, bad bytes,
// and the comparison that sorting relies on.
#include "utils/unicode_case.h"

#include <gtest/gtest.h>

namespace {

using plenx::unicode::compareLower;
using plenx::unicode::toLower;

struct LowerCase {
    const char* name;
    std::string input;
    std::string expected;
};

class ToLowerTable : public ::testing::TestWithParam<LowerCase> {};

TEST_P(ToLowerTable, GivesTheFullLowerCaseForm) {
    EXPECT_EQ(toLower(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Unicode, ToLowerTable,
    ::testing::Values(
        LowerCase{"ascii", "Hello, WORLD 123", "hello, world 123"}, LowerCase{"empty", "", ""},
        LowerCase{"latin1", "ÄÖÜ ÀÉÎ Þ", "äöü àéî þ"},
        // Sharp s has no single capital; its lower case is itself, capital sharp s maps to it.
        LowerCase{"sharp s", "ß ẞ", "ß ß"},
        LowerCase{"latin extended, alternating", "ĀĂĄ Ÿ Ǆ ǅ", "āăą ÿ ǆ ǆ"},
        // The one unconditional one-to-many mapping: dotted capital I.
        LowerCase{"dotted capital I", "İstanbul", "i\xCC\x87stanbul"},
        LowerCase{"cyrillic", "МОСКВА Ёж", "москва ёж"},
        LowerCase{"greek without sigma", "ΑΘΗΝΑ", "αθηνα"}, LowerCase{"armenian", "ԱԲԳ", "աբգ"},
        LowerCase{"outside the BMP", "\xF0\x90\x90\x80\xF0\x9E\xA4\x80", // Deseret, Adlam capitals
                  "\xF0\x90\x90\xA8\xF0\x9E\xA4\xA2"},
        LowerCase{"kelvin and ohm signs", "\xE2\x84\xAA \xE2\x84\xA6", "k ω"},
        LowerCase{"fullwidth", "ＡＢＣ", "ａｂｃ"},
        LowerCase{"lower case and symbols unchanged", "ÿ€☃ 日本", "ÿ€☃ 日本"},
        // Final sigma: at the end of a word, after a cased letter.
        LowerCase{"final sigma", "ΟΔΟΣ", "οδος"},
        LowerCase{"sigma inside a word", "ΣΟΣ ΙΣΑ", "σος ισα"}, LowerCase{"sigma alone", "Σ", "σ"},
        LowerCase{"sigma before a blank and a dot", "ΟΔΟΣ. ΟΔΟΣ", "οδος. οδος"},
        // Case-ignorable characters are skipped on both sides (an apostrophe, a combining mark).
        LowerCase{"sigma with ignorables after", "ΑΣ'Α", "ασ'α"},
        LowerCase{"sigma with ignorables before", "Α'Σ", "α'ς"},
        LowerCase{"bad bytes copied",
                  std::string("A\xFF"
                              "B\xC3",
                              4),
                  std::string("a\xFF"
                              "b\xC3",
                              4)}),
    [](const ::testing::TestParamInfo<LowerCase>& info) {
        std::string n;
        for (const char* p = info.param.name; *p; ++p) {
            n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return n;
    });

struct CompareCase {
    const char* a;
    const char* b;
    int sign;
};

class CompareLowerTable : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareLowerTable, ComparesTheLowerCaseForms) {
    const CompareCase& c = GetParam();
    const int r = compareLower(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    const int expected = toLower(c.a).compare(toLower(c.b));
    EXPECT_EQ((r > 0) - (r < 0), (expected > 0) - (expected < 0));
}

INSTANTIATE_TEST_SUITE_P(Unicode, CompareLowerTable,
                         ::testing::Values(CompareCase{"Apple", "apple", 0},
                                           CompareCase{"apple", "Banana", -1},
                                           CompareCase{"Zebra", "apple", 1},
                                           CompareCase{"ab", "ABC", -1}, CompareCase{"", "a", -1},
                                           CompareCase{"Ärger", "ärger", 0},
                                           // "i" + U+0307 sorts after "i" alone
                                           CompareCase{"İ", "i", 1}, CompareCase{"ΟΔΟΣ", "οδος", 0},
                                           CompareCase{"ΟΔΟΣ", "οδοσ", -1}));

TEST(UnicodeCase, LowerCodePointIsContextFree) {
    EXPECT_EQ(plenx::unicode::lowerCodePoint(0x03A3), "σ");
    EXPECT_EQ(plenx::unicode::lowerCodePoint(0x0130), "i\xCC\x87");
    EXPECT_EQ(plenx::unicode::lowerCodePoint('Q'), "q");
    EXPECT_EQ(plenx::unicode::lowerCodePoint(0xD800), "");
}

} // namespace
