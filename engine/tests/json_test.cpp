// JSON reading and writing beyond what the export tables can show: bytes that are not valid
// UTF-8, reader messages, the streaming writer and the value API.
#include "utils/json.h"
#include "utils/telvo_element.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace plenx;

// Every input is a quoted JSON string whose only fault is its bytes, so the message must speak of
// UTF-8 and not of syntax.
TEST(JsonReader, RefusesBytesThatAreNotUtf8) {
    const char* inputs[] = {
        "\"\x80\"",             // lone continuation byte
        "\"\xC3\"",             // truncated sequence
        "\"\xC0\xAF\"",         // overlong
        "\"\xE0\x80\xAF\"",     // overlong, three bytes
        "\"\xED\xA0\x80\"",     // surrogate
        "\"\xF4\x90\x80\x80\"", // above U+10FFFF
        "\"\xFF\"",
    };
    for (const char* input : inputs) {
        const json::Parsed p = json::parse(input);
        EXPECT_FALSE(p.ok()) << input;
        EXPECT_NE(p.error.find("invalid UTF-8"), std::string::npos) << p.error;
    }
    // The counterpart: well-formed sequences of two, three and four bytes in one string are
    // accepted.
    EXPECT_TRUE(json::parse("\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"").ok());
}

// Error text is compared whole, so wording and position are both part of what callers can rely on.
TEST(JsonReader, MessagesCarryLineAndColumn) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"a\":1}\n x", "trailing characters at line 2 column 2"},
        {"[1,\n2,\n", "EOF while parsing a list at line 3 column 0"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"nul!", "expected value at line 1 column 4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::parse(c.text).error, c.message) << c.text;
    }
}

TEST(JsonReader, DepthLimitCountsArraysAndObjects) {
    // Builds text with exactly `depth` open containers, arrays at even levels and objects at odd
    // ones. A depth of 3 gives `[{"k":[1]}]`. The closing loop runs backwards with the same parity
    // test, so each bracket meets its partner.
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) {
            s += (i % 2 == 0) ? "[" : "{\"k\":";
        }
        s += '1';
        for (int i = depth - 1; i >= 0; --i) {
            s += (i % 2 == 0) ? "]" : "}";
        }
        return s;
    };
    // Both sides of the boundary are tested: `kMaxDepth` containers still parse and one more is
    // refused. Since the kinds alternate, a counter that looked at arrays alone would let the
    // second text through.
    EXPECT_TRUE(json::parse(nested(json::kMaxDepth)).ok());
    EXPECT_NE(json::parse(nested(json::kMaxDepth + 1)).error.find("recursion limit"),
              std::string::npos);
    // Deep input far beyond the limit is refused without exhausting the stack.
    EXPECT_FALSE(json::parse(std::string(1000000, '[')).ok());
}

// The kind follows from how the number is written and whether it fits, and the typed getters
// return nullopt instead of converting with loss.
TEST(JsonReader, NumberKinds) {
    const json::Parsed p =
        json::parse("[0,-0,18446744073709551615,18446744073709551616,-9223372036854775808,2.0]");
    ASSERT_TRUE(p.ok());
    // The reference points into `p`, so `p` has to stay alive while `a` is used.
    const json::Array& a = *p.value.asArray();
    EXPECT_EQ(a[0].kind(), json::Kind::UInt);
    // An integer cannot hold a negative zero, so `-0` becomes a double and keeps its sign bit.
    EXPECT_EQ(a[1].kind(), json::Kind::Double);
    EXPECT_TRUE(std::signbit(*a[1].asDouble()));
    EXPECT_EQ(a[2].asUInt64(), std::numeric_limits<std::uint64_t>::max());
    // The largest unsigned 64-bit value has no signed counterpart, so the signed getter gives
    // nothing rather than a wrapped -1.
    EXPECT_EQ(a[2].asInt64(), std::nullopt);
    // One above the unsigned maximum no longer fits an integer and falls back to a double.
    EXPECT_EQ(a[3].kind(), json::Kind::Double);
    EXPECT_EQ(a[4].asInt64(), std::numeric_limits<std::int64_t>::min());
    // `2.0` is a whole number, but the fraction in its spelling makes it a double, and the integer
    // getter does not accept it.
    EXPECT_EQ(a[5].asInt64(), std::nullopt);
    EXPECT_EQ(a[5].asDouble(), 2.0);
}

TEST(JsonWriter, GenericValuesFailOnlyOnBadUtf8) {
    json::Value v = json::Value::object();
    v.set("ok", "é");
    EXPECT_EQ(json::write(v), std::optional<std::string>(R"({"ok":"é"})"));
    // The length is passed explicitly, and the two bytes are a three-byte sequence without its
    // last byte. The whole write then gives nullopt, although the `ok` member alone could be
    // written.
    v.set("bad", std::string("\xE2\x82", 2));
    EXPECT_EQ(json::write(v), std::nullopt);
    // Keys go through the same check as string values, so a bad key under a harmless value fails
    // as well.
    json::Value key = json::Value::object();
    key.set(std::string("\xFF", 1), 1);
    EXPECT_EQ(json::write(key), std::nullopt);
}

// JSON has no spelling for infinities or NaN, so they are written as null and the write still
// succeeds. Zero is written as `0.0`, which keeps it a double when the text is read again.
TEST(JsonWriter, DoublesNonFiniteAsNull) {
    json::Value v = json::Value::array();
    v.push(std::numeric_limits<double>::infinity());
    v.push(-std::numeric_limits<double>::infinity());
    v.push(std::nan(""));
    v.push(0.0);
    v.push(-1.5);
    v.push(1e100);
    EXPECT_EQ(json::write(v), std::optional<std::string>("[null,null,null,0.0,-1.5,1e100]"));
}

TEST(JsonWriter, StreamingWriterKeepsTheCallersOrder) {
    std::string out;
    json::Writer w(out);
    // `key` must be followed by one value, be it a scalar, a container or raw text, while `field`
    // writes both at once. The writer puts in the commas itself. Members appear in the order of
    // the calls, but the value under `generic` is a finished object and comes out as `a`, `b`
    // although it was built as `b`, `a`. The text given to `raw` appears in the output unchanged.
    w.beginObject()
        .field("uid", "17")
        .field("folder", "INBOX")
        .key("toList")
        .beginArray()
        .string("a@example.com")
        .string("b@example.com")
        .endArray()
        .key("size")
        .unsignedInteger(18446744073709551615ULL)
        .key("date")
        .number(1768767347000.0)
        .key("neg")
        .integer(-3)
        .field("read", true)
        .key("meta")
        .null()
        .key("raw")
        .raw("{\"x\":1}")
        .field("generic", json::Value(json::Object{{"b", 1}, {"a", 2}}))
        .key("empty")
        .beginObject()
        .endObject()
        .endObject();
    EXPECT_TRUE(w.ok());
    EXPECT_EQ(out, R"({"uid":"17","folder":"INBOX","toList":["a@example.com","b@example.com"],)"
                   R"("size":18446744073709551615,"date":1768767347000.0,"neg":-3,"read":true,)"
                   R"("meta":null,"raw":{"x":1},"generic":{"a":2,"b":1},"empty":{}})");
    // The streaming writer reports a bad string through `ok()`, not through the chained calls, so
    // a caller has to ask after the last call and before using the text.
    std::string bad;
    json::Writer b(bad);
    b.beginArray().string(std::string("\xC3", 1)).endArray();
    EXPECT_FALSE(b.ok());
}

TEST(JsonValue, SetReplacesAndPushAppends) {
    // A default value is null; the first `set` turns it into an object, and in the same way the
    // first `push` below turns one into an array.
    json::Value v;
    v.set("a", 1);
    v.set("b", 2);
    v.set("a", 3);
    // The second `set` of `a` replaces the old member, so two members remain, not three.
    ASSERT_EQ(v.asObject()->size(), 2u);
    EXPECT_EQ(v.find("a")->asInt64(), 3);
    json::Value list;
    list.push("x");
    list.push(json::Value());
    EXPECT_EQ(json::write(list), std::optional<std::string>("[\"x\",null]"));
    // An empty optional converts to a null value, not to an empty string.
    EXPECT_EQ(json::write(json::Value(std::optional<std::string>())),
              std::optional<std::string>("null"));
}

TEST(TelvoElement, TypedAccess) {
    // Keys with a role of their own (`_tagName`, `_text`, `_children`) fill the element's own
    // parts, and the others, `UID` and `n` here, become attributes with their JSON kind kept.
    const auto parsed = parseTelvoElementJson(
        R"({"_tagName":"folderReport","UID":"17","n":5,"_children":[{"_tagName":"Subject","_text":"Hi"},
            {"_tagName":"Subject","_text":"second"}]})");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    const TelvoElement& e = parsed.element;
    EXPECT_EQ(e.attributeText("UID"), "17");
    EXPECT_EQ(e.attributeText("n"), ""); // not a string
    EXPECT_EQ(e.attribute("n")->asInt64(), 5);
    EXPECT_EQ(e.attribute("missing"), nullptr);
    ASSERT_NE(e.firstChild("Subject"), nullptr);
    // Two children share the tag, and the one that comes first in the text is returned.
    EXPECT_EQ(*e.firstChild("Subject")->text, "Hi");
    EXPECT_EQ(e.firstChild("None"), nullptr);
    // Only the element's own `_text` counts; the text of its children does not.
    EXPECT_FALSE(e.hasText());
    EXPECT_TRUE(e.hasChildren());
}

// The string scan works on blocks of bytes: a byte it must stop at is found at every offset of a
// block, in keys as well as in values, in the element reader as well as the generic one.
TEST(TelvoElement, StringsStopAtEveryOffset) {
    struct Special {
        const char* raw;     // as written in JSON
        const char* decoded; // as read back; nullptr when the text is refused
        const char* error;
    };
    // The first four rows must decode to the given bytes: three escapes and one raw multi-byte
    // character. The last two must be refused, each with its own message.
    const Special specials[] = {
        {"\\n", "\n", nullptr},
        {"\\\"", "\"", nullptr},
        {"\\u00e9", "\xC3\xA9", nullptr},
        {"\xE2\x80\x93", "\xE2\x80\x93", nullptr},
        {"\x01", nullptr, "control character found while parsing a string"},
        {"\xFF", nullptr, "invalid UTF-8"},
    };
    for (const Special& sp : specials) {
        // Padding of 0 to 39 bytes moves the special byte through 40 consecutive offsets, so a
        // scan that misses it at one position in a block is caught.
        for (std::size_t n = 0; n < 40; ++n) {
            const std::string pad(n, 'a');
            // The closing `z` shows that scanning resumes correctly after the special byte.
            const std::string piece = pad + sp.raw + "z";
            // The same piece is used three times: as the element's text, as an attribute key and
            // as that attribute's value.
            const std::string text = "{\"_tagName\":\"t\",\"_text\":\"" + piece + "\",\"" + piece +
                                     "\":\"" + piece + "\"}";
            const auto parsed = parseTelvoElementJson(text);
            const json::Parsed generic = json::parse(text);
            if (sp.decoded == nullptr) {
                EXPECT_NE(parsed.error.find(sp.error), std::string::npos) << parsed.error;
                // Both readers stop at the same byte of the text.
                EXPECT_EQ(parsed.error, generic.error);
                // The text before the piece, `{"_tagName":"t","_text":"`, is 25 bytes long, so the
                // special byte after `n` padding bytes is at column 26 + n, for example 31 when
                // `n` is 5.
                EXPECT_NE(parsed.error.find("column " + std::to_string(26 + n)), std::string::npos)
                    << parsed.error;
                continue;
            }
            ASSERT_TRUE(parsed.ok()) << parsed.error;
            const std::string want = pad + sp.decoded + "z";
            EXPECT_EQ(parsed.element.text.value_or(""), want) << n;
            // Only the piece used as a key is an attribute here; the tag and the text are kept
            // apart from the list.
            ASSERT_EQ(parsed.element.attributes.size(), 1U) << n;
            EXPECT_EQ(parsed.element.attributes[0].key, want) << n;
            EXPECT_EQ(parsed.element.attributeText(want), want) << n;
            ASSERT_TRUE(generic.ok()) << generic.error;
            EXPECT_EQ(generic.value.find("_text")->asString()
                          ? *generic.value.find("_text")->asString()
                          : "",
                      want);
        }
    }
}

} // namespace

namespace {

TEST(JsonWriter, ManyShortWritesOntoALongOutput) {
    // Generic values appended one by one onto a growing text: every write must land after the
    // previous ones, whatever scratch room earlier writes left behind.
    std::string out;
    plenx::json::Writer w(out);
    w.beginArray();
    const plenx::json::Value item(plenx::json::Object{{"uid", "1"}, {"flags", "Seen"}});
    for (int i = 0; i < 200000; ++i) {
        w.value(item);
    }
    w.endArray();
    // One item is written as `{"flags":"Seen","uid":"1"}`, 26 bytes, and a comma makes 27. The
    // last item has no comma and the two brackets add 2, so the total is 5400001. A lost or
    // overwritten item would change it.
    EXPECT_EQ(out.size(), 2 + 200000 * 27 - 1);
    // The first 28 bytes are the opening bracket, one whole item and its comma.
    EXPECT_EQ(out.substr(0, 28), R"([{"flags":"Seen","uid":"1"},)");
}

} // namespace
