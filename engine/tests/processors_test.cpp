// Properties every response processor shares, checked across the whole family through the
// registry: results are compact JSON whose objects have their keys in ascending byte order, and
// arguments the reader refuses (too deep, bad UTF-8) give the empty-list answer. The per-processor
// answers are in the fixture tables (tests/fixtures/process*.json).
#include "utils/json.h"
#include "utils/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace {

namespace registry = plenx::registry;
namespace json = plenx::json;

// These processors answer with text that is not JSON, so the JSON checks do not apply to them. A
// new one of this sort has to be added here, or parsing its result is likely to fail the test.
const std::set<std::string_view> kPlainText = {"processFallbackEmail", "processNoteUid",
                                               "processSkinFileRead", "processTotpSetup"};

// A reply that touches every processor: each element carries the tags and keys some processor
// looks for, attributes written in descending order, a repeated key and nested children.
constexpr std::string_view kRichReply = R"([
 {"zeta":"z","type":"subscribe","peer":"eve@x","_tagName":"presence","Alpha":"A","from":"f@x"},
 {"_tagName":"prefs","_children":[
   {"_tagName":"Language","_text":"de"},{"_tagName":"zLast","_text":"1"},{"_tagName":"Aaa","_text":"2"},
   {"_tagName":"MailboxesSort","_children":[{"_tagName":"subKey","key":"INBOX","_children":[
     {"_tagName":"subKey","key":"order","_text":"asc"}]}]},
   {"_tagName":"DirectoryBooks","zz":"1","_children":[{"_tagName":"Co","_text":"ou=x"}]}]},
 {"_tagName":"directory","fileName":"Zeta","name":"zeta","size":"3","timeModified":"t","mimeType":"m"},
 {"_tagName":"file","fileName":"alpha","created":"c","size":7},
 {"_tagName":"fileRead","size":"5","mimeType":"text/plain","_text":"SGVsbG8="},
 {"_tagName":"fileAttrRead","owner":"o","mode":"m","accessPwd":"pw","_children":[
   {"_tagName":"ACL","_children":[{"_tagName":"subKey","key":"bob","_text":"lr"}]},
   {"_tagName":"locks","_children":[{"_tagName":"lock","user":"u","time":"t"}]}]},
 {"_tagName":"subKey","key":"anyone","_text":"l"},
 {"_tagName":"x","fileName":"~owner@x/Docs/Sub"},
 {"_tagName":"rosterItem","subscription":"both","status":"s","presence":"p","name":"n","jid":"j@x",
  "_children":[{"_tagName":"group","_text":"G"}]},
 {"_tagName":"mailbox","mailbox":"Notes/Work","Messages":"3"},
 {"_tagName":"folderReport","UID":"9","mode":"added","folder":"f","_children":[
   {"_tagName":"Subject","_text":"S"},{"_tagName":"SIZE","_text":"12"},
   {"_tagName":"INTERNALDATE","localTime":"l","_text":"d"}]},
 {"_tagName":"certificate","email":"e","_children":[{"_tagName":"x509","subject":"CN=x"}]},
 {"_tagName":"retrievedURL","responseCode":"200","responseText":"OK","_children":[
   {"_tagName":"base64","_text":"eyJhIjoxfQ=="}]},
 {"_tagName":"balance","balance":"1.5","currency":"EUR","creditLimit":"10"},
 {"_tagName":"callHistory","total":"2"},
 {"_tagName":"call","peer":"+49","direction":"in","duration":"5","peerName":"P"},
 {"_tagName":"entry","key":"k","value":"v","modified":"m"},
 {"_tagName":"fileDirInfo","quota":"10","used":"2","totalSize":"3"},
 {"_tagName":"fileLock","lockToken":"t","expires":"e"},
 {"_tagName":"folderStatus","exists":"1","unseen":"0","uidNext":"2","uidValidity":"3"},
 {"_tagName":"summary","mailboxSize":"1","tasksCount":"2"},
 {"_tagName":"readStatus","storageUsed":"1"},
 {"_tagName":"readTime","time":"20260101T000000","timezone":"UTC"},
 {"_tagName":"meeting","taskId":"t","documentUrl":"d","token":"k"},
 {"_tagName":"room","jid":"r@c","description":"d"},
 {"_tagName":"rpop","server":"s","port":"995"},
 {"_tagName":"session","userName":"u","rights":"Calendar"},
 {"_tagName":"mailboxACL","identifier":"i","rights":"r"},
 {"_tagName":"subscription","mailbox":"m","subscribed":"YES"},
 {"_tagName":"k","name":"Known","_children":[{"_tagName":"v","_text":"1"}]}
])";

// Picks processors by the prefix of their registered name, so a newly registered one is covered by
// the tests below without a change here.
std::vector<const registry::Export*> processors() {
    std::vector<const registry::Export*> out;
    for (const registry::Export& e : registry::all()) {
        // processResultMessage reads one search hit, not a reply's element list, and writes a
        // record in declaration order: it is no response processor despite its name.
        if (e.name.starts_with("process") && e.name != "processResultMessage") {
            out.push_back(&e);
        }
    }
    return out;
}

registry::Result call(const registry::Export& e, std::string_view argument) {
    // One argument is made for each declared parameter, and only the first is filled. An export
    // must therefore declare at least one parameter, since `args[0]` is used without a check.
    std::vector<registry::Arg> args(e.args.size());
    args[0].text = std::string(argument);
    // processDatasetGet's key: empty, so the first element answers.
    return e.call(args);
}

// The argument for a processor: the two that read one value get one element of the reply.
std::string argumentFor(const registry::Export& e, std::string_view list) {
    // This processor takes an object that holds the books and a flag together, so it cannot be
    // given the list.
    if (e.name == "processDirectoryBooks") {
        return R"({"directoryBooks":{"_tagName":"DirectoryBooks","_children":[)"
               R"({"_tagName":"subKey","key":"Sales","_text":"ou=s"}]},"enableDomainBooks":"YES"})";
    }
    if (e.name == "processFolderReportItem") {
        return R"({"_tagName":"folderReport","uid":"1","mode":"added","folder":"f"})";
    }
    return std::string(list);
}

// Walks the value recursively and compares each key with the one before it. The comparison is
// strict, so a repeated key fails as well as a misplaced one. `where` grows with each step into a
// path such as `name.meta[0]` that tells where the failure is.
void expectSortedKeys(const json::Value& v, const std::string& where) {
    if (const json::Object* o = v.asObject()) {
        for (std::size_t i = 1; i < o->size(); ++i) {
            EXPECT_LT((*o)[i - 1].key, (*o)[i].key) << where;
        }
        for (const json::Member& m : *o) {
            expectSortedKeys(m.value, where + "." + m.key);
        }
    } else if (const json::Array* a = v.asArray()) {
        for (std::size_t i = 0; i < a->size(); ++i) {
            expectSortedKeys((*a)[i], where + "[" + std::to_string(i) + "]");
        }
    }
}

// One rich reply is given to every processor, so each has something to find and the order is
// checked on results that have content.
TEST(ResponseProcessors, ResultsAreCompactJsonWithKeysInAscendingByteOrder) {
    for (const registry::Export* e : processors()) {
        SCOPED_TRACE(e->name);
        const registry::Result r = call(*e, argumentFor(*e, kRichReply));
        // An `ASSERT` ends the whole test and not just this round, so the processors that follow
        // are not checked after such a failure.
        ASSERT_EQ(r.kind, registry::ResultKind::Text);
        // For plain text it is enough that the reply produced something.
        if (kPlainText.contains(e->name)) {
            EXPECT_FALSE(r.text.empty());
            continue;
        }
        const json::Parsed parsed = json::parse(r.text);
        ASSERT_TRUE(parsed.ok()) << r.text;
        expectSortedKeys(parsed.value, std::string(e->name));
        // Compact: exactly what the writer gives for the value it holds.
        EXPECT_EQ(json::write(parsed.value).value_or(""), r.text);
    }
}

TEST(ResponseProcessors, ArgumentsTheReaderRefusesCountAsAnEmptyList) {
    // Each round opens an object and an array, so with the first bracket 401 containers are open.
    // None is closed, so the text is also incomplete.
    std::string tooDeep = "[";
    for (int i = 0; i < 200; ++i) {
        tooDeep += R"({"_tagName":"prefs","_children":[)";
    }
    // The other rows are a UTF-8 lead byte followed by `(`, which cannot continue it, an escaped
    // surrogate without its partner, and a comma with no item after it. The raw bytes sit in a
    // normal literal between two raw ones, because `\x` has no meaning inside a raw literal.
    const std::vector<std::string> refused = {
        tooDeep,
        std::string(R"([{"_tagName":"file","name":"bad)") + "\xC3\x28" + R"("}])",
        R"([{"_tagName":"file","name":"\ud800"}])",
        R"([{"_tagName":"file","name":"a"},])",
    };
    for (const registry::Export* e : processors()) {
        SCOPED_TRACE(e->name);
        // The expected answer comes from the same processor, so no result has to be spelled out
        // here. The two that read a single value get `null`, because unreadable text reaches them
        // as a null value and not as an empty list.
        const std::string empty =
            call(*e, e->name == "processDirectoryBooks" || e->name == "processFolderReportItem"
                         ? "null"
                         : "[]")
                .text;
        for (const std::string& argument : refused) {
            EXPECT_EQ(call(*e, argument).text, empty);
        }
    }
}

TEST(ResponseProcessors, ListFilesOrdersALargeListingStably) {
    // Mixed case, accents and repeated names in a shuffled listing: folders first, then by the
    // lower-case name, reply order kept among equal names.
    const std::vector<std::string> stems = {"report", "Report", "RÉSUMÉ", "résumé", "Zebra",
                                            "apple",  "Äpfel",  "b",      "B",      "ÉTÉ"};
    std::vector<std::string> items;
    // The stem repeats every 10 items and the folder flag every 3. These periods share no factor,
    // so every stem occurs both as a folder and as a file. `size` holds the item's number and
    // identifies it after sorting.
    for (int i = 0; i < 400; ++i) {
        const std::string& stem = stems[static_cast<std::size_t>(i) % stems.size()];
        const bool dir = i % 3 == 0;
        items.push_back(std::string(R"({"_tagName":")") + (dir ? "directory" : "file") +
                        R"(","fileName":")" + stem + R"(","size":")" + std::to_string(i) + R"("})");
    }
    // A fixed seed makes a run repeatable with the same library. The checks do not depend on the
    // particular order, because positions are taken from the shuffled list.
    std::mt19937 rng(7);
    std::shuffle(items.begin(), items.end(), rng);
    std::string reply = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        reply += (i ? "," : "") + items[i];
    }
    reply += "]";
    // The position of each size in the reply, to check stability.
    std::vector<std::size_t> replyIndex(items.size());
    // Maps an item's number to its place in the reply: if the item with size 17 stands fourth,
    // `replyIndex[17]` is 3. The sizes are the numbers 0 to 399, each used once, so every slot is
    // filled.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const json::Parsed item = json::parse(items[i]);
        replyIndex[std::stoul(*item.value.find("size")->asString())] = i;
    }

    const registry::Export* e = registry::find("processListFiles");
    ASSERT_NE(e, nullptr);
    const json::Parsed out = json::parse(call(*e, reply).text);
    ASSERT_TRUE(out.ok());
    const json::Array& list = *out.value.asArray();
    // Without equal counts, items could be lost or doubled while the order checks below still
    // passed.
    ASSERT_EQ(list.size(), items.size());
    // Expected order of the stems' lower-case forms, byte by byte.
    const std::vector<std::string> order = {"apple", "b",     "report", "résumé",
                                            "zebra", "äpfel", "été"};
    // Spellings with the same lower-case form get the same rank: `RÉSUMÉ` and `résumé` are both 3.
    // Accented letters start with a byte above all ASCII letters, so `äpfel` and `été` come after
    // `zebra`. A name outside the table makes `at` throw, which fails the test.
    auto rank = [&](const std::string& name) {
        static const std::map<std::string, std::string> lower = {
            {"report", "report"}, {"Report", "report"}, {"RÉSUMÉ", "résumé"}, {"résumé", "résumé"},
            {"Zebra", "zebra"},   {"apple", "apple"},   {"Äpfel", "äpfel"},   {"b", "b"},
            {"B", "b"},           {"ÉTÉ", "été"}};
        return std::find(order.begin(), order.end(), lower.at(name)) - order.begin();
    };
    // Comparing neighbours is enough, since an order that holds for every adjacent pair holds for
    // the whole list.
    for (std::size_t i = 1; i < list.size(); ++i) {
        const json::Value& a = list[i - 1];
        const json::Value& b = list[i];
        const bool aDir = *a.find("type")->asString() == "directory";
        const bool bDir = *b.find("type")->asString() == "directory";
        ASSERT_TRUE(aDir || !bDir) << "a folder after a file at " << i;
        // The names start over where folders end and files begin, so a pair across that border
        // says nothing about name order.
        if (aDir != bDir) {
            continue;
        }
        const auto ra = rank(*a.find("name")->asString());
        const auto rb = rank(*b.find("name")->asString());
        ASSERT_LE(ra, rb) << "at " << i;
        if (ra == rb) {
            // The size went in as a string and comes out as an integer, which serves as the index.
            // For example, `Report` before `report` is right only if it also came first in the
            // reply.
            EXPECT_LT(replyIndex[static_cast<std::size_t>(*a.find("size")->asInt64())],
                      replyIndex[static_cast<std::size_t>(*b.find("size")->asInt64())])
                << "reply order lost at " << i;
        }
    }
}

} // namespace
