// Contact cards: every new card gets its own random UID, and a rewrite followed by writing the
// card back as XML keeps what the edit did not touch.
#include "exports.gen.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

using namespace plenx;

// Drives the contact card exports and checks the XML they return. uidOf cuts out the text between
// the first UID opening pair and the first closing pair, skipping the 12 characters of the opening
// tags. It gives an empty string when either is absent, so a card without a UID fails its check as
// an ordinary mismatch.
std::string uidOf(const std::string& xml) {
    const std::size_t start = xml.find("<UID><VALUE>");
    const std::size_t end = xml.find("</VALUE></UID>");
    if (start == std::string::npos || end == std::string::npos) {
        return {};
    }
    return xml.substr(start + 12, end - start - 12);
}

TEST(ContactCards, NewCardsWithoutUidGetDistinctRandomUuids) {
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    // A missing vcardUid and an empty one both count as no UID. The two inputs share one set, so 2
    // x 50 cards must give 100 different values.
    for (const char* contact : {R"({"displayName":"A"})", R"({"displayName":"A","vcardUid":""})"}) {
        for (int i = 0; i < 50; ++i) {
            const std::string uid = uidOf(exports::buildVCardXml(contact));
            EXPECT_TRUE(std::regex_match(uid, uuid)) << uid;
            seen.insert(uid);
        }
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(ContactCards, AGivenUidIsKept) {
    EXPECT_EQ(uidOf(exports::buildVCardXml(R"({"vcardUid":"abc-1"})")), "abc-1");
}

TEST(ContactCards, RewriteThenWriteKeepsUntouchedProperties) {
    const std::string card =
        R"({"_tagName":"vCard","_children":[)"
        R"({"_tagName":"PHOTO","_children":[{"_tagName":"BINVAL","_text":"AAAA"}]},)"
        R"({"_tagName":"KEY","TYPE":"x509","_text":"MIIB"},)"
        R"({"_tagName":"X-SKYPE","_text":"ann.s"},)"
        R"({"_tagName":"N","_children":[{"_tagName":"FAMILY","_text":"S"},{"_tagName":"SUFFIX","_text":"Jr."}]}]})";
    const std::string xml = exports::serializeVCardToXml(
        exports::updateVCardWithFormData(card, R"({"firstName":"Ann","lastName":"Smith"})"));
    // The comparison is exact, so element order counts: FN goes in front, GIVEN lands between
    // FAMILY and SUFFIX, and X-FILE-AS closes the card.
    EXPECT_EQ(xml, "<vCard><FN><VALUE>Ann Smith</VALUE></FN>"
                   "<PHOTO><BINVAL>AAAA</BINVAL></PHOTO><KEY TYPE=\"x509\">MIIB</KEY>"
                   "<X-SKYPE>ann.s</X-SKYPE>"
                   "<N><FAMILY>Smith</FAMILY><GIVEN>Ann</GIVEN><SUFFIX>Jr.</SUFFIX></N>"
                   "<X-FILE-AS><VALUE>Ann Smith</VALUE></X-FILE-AS></vCard>");
}

} // namespace
