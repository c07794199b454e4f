// Reading the Email record back, as the thread and cache code does: required and optional
// fields, repeated and unknown keys, and the written form reading back unchanged.
#include "email/email_record.h"
#include "email/summary.h"
#include "utils/telvo_element.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace plenx;

// Tests reading an Email record from JSON, writing it back, and sorting its flags. kFull is the
// base text: the round trip compares the writer's output with it byte for byte, so its key order
// and spacing must match what writeEmailTo produces. The failure table makes one edit to a copy of
// it per case, so its patterns must go on matching this text. The size is the largest unsigned
// 64-bit number, which a detour through a signed or floating-point type would not preserve.
const char* kFull = R"({"uid":"7","folder":"INBOX","from":"a@x","to":"b@y, c@z","cc":"d@w",)"
                    R"("toList":["b@y","c@z"],"ccList":["d@w"],"subject":"Hi","date":)"
                    R"("2026-01-18T20:15:47","size":18446744073709551615,"flags":["Seen",)"
                    R"("$Label1"],"hasAttachment":true,"read":true,"flagged":false})";

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one.
mail::EmailRead readText(const std::string& text) {
    const json::Parsed parsed = json::parse(text);
    EXPECT_TRUE(parsed.ok()) << parsed.error;
    return mail::readEmail(parsed.value);
}

TEST(EmailRecord, WrittenRecordReadsBackUnchanged) {
    const mail::EmailRead r = readText(kFull);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.email.size, 18446744073709551615ULL);
    EXPECT_EQ(r.email.ccList, std::vector<std::string>{"d@w"});
    std::string out;
    ASSERT_TRUE(mail::writeEmailTo(out, r.email));
    EXPECT_EQ(out, kFull);
}

TEST(EmailRecord, OptionalFieldsMayBeNullOrMissingUnknownKeysAreSkipped) {
    // "extra" appears twice on purpose: repeating an unknown key is accepted, whereas a repeated
    // known key is an error. The cc, bcc and toList fields are null, and ccList is left out
    // altogether.
    const mail::EmailRead r = readText(
        R"({"extra":[1,{"x":2}],"uid":"1","folder":"f","from":"","to":"","cc":null,"bcc":null,)"
        R"("toList":null,"subject":"s","date":"","size":0,"flags":[],"hasAttachment":false,)"
        R"("read":false,"flagged":true,"extra":3})");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(r.email.cc.empty());
    EXPECT_TRUE(r.email.toList.empty());
    EXPECT_TRUE(r.email.flagged);
}

TEST(EmailRecord, UnreadableRecordsNameTheField) {
    // An empty "to" deletes the matched text, which is how the missing-field cases are made.
    struct Case {
        const char* from;
        const char* to;
        const char* error;
    };
    // Each case edits the full record once.
    const Case cases[] = {
        {R"("uid":"7",)", "", "missing field `uid`"},
        {R"("read":true,)", "", "missing field `read`"},
        {R"("uid":"7",)", R"("uid":"7","uid":"8",)", "duplicate field `uid`"},
        {R"("cc":"d@w",)", R"("cc":"d@w","cc":null,)", "duplicate field `cc`"},
        {R"("size":18446744073709551615)", R"("size":-1)", "`size`"},
        {R"("size":18446744073709551615)", R"("size":"12")", "`size`"},
        {R"("flags":["Seen",)", R"("flags":[1,)", "`flags`"},
        {R"("cc":"d@w")", R"("cc":5)", "`cc`"},
        {R"("read":true)", R"("read":"yes")", "`read`"},
    };
    for (const Case& c : cases) {
        std::string text = kFull;
        const std::size_t at = text.find(c.from);
        // Stops when a pattern no longer occurs in kFull; otherwise replace would throw on the
        // npos position.
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, std::strlen(c.from), c.to);
        const mail::EmailRead r = readText(text);
        EXPECT_FALSE(r.ok()) << text;
        // Looks for a part of the message only, so the type errors need to name the field but may
        // word the rest freely.
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    }
    // Valid JSON that is not an object must be refused too.
    EXPECT_FALSE(readText("[]").ok());
    EXPECT_FALSE(readText("null").ok());
}

// The match is by exact bytes: "RECALL" is a system flag but "Recall" is not, and " Seen" is not
// trimmed first. The empty string is no system flag either.
TEST(EmailRecord, SystemFlagsAreExactAndEverythingElseIsALabel) {
    for (const char* flag :
         {"Seen", "Flagged", "Answered", "Redirected", "Draft", "Deleted", "Junk", "Recent",
          "MDNSent", "RECALL", "$HasAttachment", "Attachment", "$Attachment"}) {
        EXPECT_TRUE(mail::isSystemFlag(flag)) << flag;
    }
    for (const char* flag : {"seen", "SEEN", "$Label1", "$CustomLabel3", "Recall", " Seen", ""}) {
        EXPECT_FALSE(mail::isSystemFlag(flag)) << flag;
    }
}

// Parentheses vanish wherever they stand, so "a(b)c, d" gives "abc" and "d". Items are split at
// commas and trimmed; empty ones and those starting with "-" are dropped, while duplicates stay in
// order.
TEST(EmailSummary, FlagListsTable) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"(Seen, Flagged,  $Label2 ,-Deleted)", {"Seen", "Flagged", "$Label2"}},
        {"()", {}},
        {"", {}},
        {" ( ) ", {}},
        {"Seen,,Seen", {"Seen", "Seen"}},
        {"(-Seen)", {}},
        {"a(b)c, d", {"abc", "d"}},
        {" \t Seen \n", {"Seen"}},
    };
    for (const auto& [text, flags] : cases) {
        EXPECT_EQ(mail::splitFlags(text), flags) << text;
    }
}

} // namespace
