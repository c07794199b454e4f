// Properties of the byte-level text helpers over many generated inputs: quoted-printable decodes
// back with short lines that all end in CR LF, long-line wrapping only adds line feeds and never
// cuts a character, and splitting an address list keeps every address whatever apostrophes the
// names hold.
#include "email/addresses.h"
#include "email/mime.h"
#include "utils/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

using namespace plenx;

// Text made of pieces that exercise the byte rules: ASCII, "=", blanks before breaks, controls,
// and two-, three- and four-byte characters.
std::string generated(std::mt19937& rng, std::size_t pieces) {
    static const char* kPieces[] = {"a",  "Z",   " ",  "\t",  "=",     "\n",   "\r\n", "\r",
                                    ">",  "<p>", "é",  "ß",   "会",    "😀",    "\x01", "\x7f",
                                    "ab", " >",  "  ", "=\n", "word ", "</td>"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
    std::string s;
    for (std::size_t i = 0; i < pieces; ++i) {
        s += kPieces[pick(rng)];
    }
    return s;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A strict decoder: only upper-case triples, soft breaks as "=" CR LF.
bool decodeQuotedPrintable(std::string_view in, std::string& out) {
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '=') {
            out += in[i];
            continue;
        }
        if (in.substr(i, 3) == "=\r\n") {
            i += 2;
            continue;
        }
        if (i + 2 >= in.size() || hexValue(in[i + 1]) < 0 || hexValue(in[i + 2]) < 0) {
            return false;
        }
        out += static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
        i += 2;
    }
    return true;
}

// The text with every line break (CR LF, a lone LF or a lone CR) as CR LF.
std::string withCrLf(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            out += "\r\n";
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(QuotedPrintable, DecodesBackWithCrLfBreaksAndKeepsLinesWithin76) {
    std::mt19937 rng(20260118);
    for (int round = 0; round < 400; ++round) {
        const std::string text = generated(rng, 1 + round % 160);
        std::string encoded;
        mail::appendQuotedPrintable(encoded, text);
        std::string decoded;
        ASSERT_TRUE(decodeQuotedPrintable(encoded, decoded)) << encoded;
        ASSERT_EQ(decoded, withCrLf(text));
        std::size_t line = 0;
        for (std::size_t i = 0; i < encoded.size(); ++i) {
            const char c = encoded[i];
            ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80) << "non-ASCII in " << encoded;
            if (c == '\r') {
                ASSERT_EQ(encoded.substr(i, 2), "\r\n") << "bare CR in " << encoded;
                line = 0;
                ++i;
            } else {
                ASSERT_NE(c, '\n') << "bare LF in " << encoded;
                ASSERT_LE(++line, 76u) << encoded;
            }
        }
    }
}

TEST(WrapLines, OnlyAddsLineFeedsKeepsLimitAndCutsOnCharacterBoundaries) {
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        const std::string text = generated(rng, 1 + round % 120);
        const std::size_t limit = 4 + static_cast<std::size_t>(round % 37);
        const std::string wrapped = mail::wrapLines(text, limit);
        // Dropping every line feed leaves the same bytes.
        std::string a;
        std::string b;
        for (char c : text) {
            if (c != '\n') {
                a += c;
            }
        }
        for (char c : wrapped) {
            if (c != '\n') {
                b += c;
            }
        }
        ASSERT_EQ(a, b);
        std::size_t start = 0;
        while (start <= wrapped.size()) {
            std::size_t end = wrapped.find('\n', start);
            if (end == std::string::npos) {
                end = wrapped.size();
            }
            const std::string_view line(wrapped.data() + start, end - start);
            ASSERT_LE(line.size(), limit) << wrapped;
            ASSERT_TRUE(utf8::isValid(line)) << "cut inside a character: " << wrapped;
            start = end + 1;
        }
        ASSERT_EQ(mail::wrapLines(text, text.size() + 1), text);
    }
}

TEST(AddressLists, EveryAddressSurvivesApostrophesAndQuotesInNames) {
    const char* names[] = {"O'Brien",       "'Tis",         "Jones'",   "Rock 'n' Roll",
                           "'Doe, Jane'",   "\"Doe, J\"",   "l'Équipe", "' lone",
                           "D'Arcy O'Neil", "'O'Brien, P'", "'quoted'", "it's 'ok"};
    std::mt19937 rng(3);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(names) - 1);
    for (int round = 0; round < 300; ++round) {
        const std::size_t count = 1 + static_cast<std::size_t>(round % 6);
        std::string list;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) {
                list += round % 2 ? ", " : ",";
            }
            list += names[pick(rng)];
            list += " <u" + std::to_string(i) + "@example.com>";
        }
        const std::vector<std::string> items = mail::splitAddressList(list);
        ASSERT_EQ(items.size(), count) << list;
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_NE(items[i].find("<u" + std::to_string(i) + "@example.com>"), std::string::npos)
                << list;
        }
    }
}

} // namespace
