// The mail index cache beyond the export tables: a large store with awkward texts survives the
// file form unchanged, every cut-off file is refused, and the two console messages say what
// failed without spilling more of the input than their previews.
#include "exports.gen.h"
#include "utils/host.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace plenx;

std::string item(int i) {
    // Escapes, non-ASCII, a character outside the Basic Multilingual Plane and control
    // characters in the texts; every third message a protocol element.
    const std::string n = std::to_string(i);
    // The varying digits keep the values well-formed: i % 10 gives the days 10 to 19, and i = 3
    // yields the date 20260113T101500 with the flags Seen and $Label3.
    if (i % 3 == 0) {
        return R"({"_tagName":"message","UID":")" + n +
               R"(","_children":[{"_tagName":"E-From","_text":"a)" + n +
               R"(@x","realName":"Ünal \"Q\" O'Brien"},{"_tagName":"Subject","_text":"Tab\there \ud83d\ude00 \\ )" +
               n + R"("},{"_tagName":"INTERNALDATE","_text":"2026011)" + std::to_string(i % 10) +
               R"(T101500"},{"_tagName":"FLAGS","_text":"(Seen,$Label)" + std::to_string(i % 5) +
               ")\"}]}";
    }
    // The flat form of a message. 1 + i % 9 stays a single digit from 1 to 9, so i = 10 gives
    // 2026-02-02; size is written as a number, and odd i have an attachment.
    return R"({"uid":")" + n + R"(","from":"Zoë <z@x>","to":"\"Doe, J\" <j@y>, k@z","cc":"c@c",)" +
           R"("subject":"Line\nbreak )" + n + R"(","date":"2026-02-0)" + std::to_string(1 + i % 9) +
           R"(T08:00:00","size":)" + n + R"(,"flags":["Flagged"],"hasAttachment":)" +
           (i % 2 ? "true" : "false") + "}";
}

// The export functions work on one store shared by the process, so each test opens it anew and
// shuts it down afterwards. Tests may call cacheInit again to swap in another user's empty store.
class CacheFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed clock and time zone keep results from depending on the machine and the day the
        // tests run.
        host::setClockForTesting(1'700'000'000'000.0);
        host::setTimeZoneForTesting("Europe/Berlin");
        exports::cacheInit("anna@example.com");
    }
    void TearDown() override {
        exports::cacheShutdown();
        host::setClockForTesting(std::nullopt);
        host::setTimeZoneForTesting(std::nullopt);
    }

    // Fills the store and returns its whole file form. Message numbers run on across folders, so
    // no uid repeats: fill(3, 7) puts 14 to 20 into the third folder. The folder names carry
    // slashes and a non-ASCII letter.
    std::string fill(int folders, int perFolder) {
        for (int f = 0; f < folders; ++f) {
            std::string items = "[";
            for (int i = 0; i < perFolder; ++i) {
                items += (i ? "," : "") + item(f * perFolder + i);
            }
            items += "]";
            // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
            // returns a value.
            EXPECT_EQ(exports::cacheIndexAndStore(items, "Folder/" + std::to_string(f) + "/Ä", ""),
                      static_cast<std::uint32_t>(perFolder));
            exports::cacheSetFolderMeta("Folder/" + std::to_string(f) + "/Ä",
                                        R"({"uidValidity":)" + std::to_string(f) +
                                            R"(,"lastSync":1.5,"syncID":"s\u0001"})");
        }
        return exports::cacheExportJson();
    }
};

TEST_F(CacheFile, ALargeStoreReadsBackEqual) {
    const std::string file = fill(6, 400);
    // Guards the premise of the test: 6 folders of 400 messages must come to more than a million
    // bytes.
    ASSERT_GT(file.size(), 1'000'000U);
    // The store is emptied before loading, so an equal export can come only from the file. Byte
    // equality also demands that folders, records and keys are written in the same order again.
    exports::cacheShutdown();
    ASSERT_TRUE(exports::cacheLoadFromJson(file));
    EXPECT_FALSE(exports::cacheIsDirty());
    EXPECT_EQ(exports::cacheExportJson(), file);
    EXPECT_EQ(exports::cacheGetEmailCount("Folder/5/Ä"), 400U);
}

TEST_F(CacheFile, EveryCutOffFileIsRefusedAndTheStoreKept) {
    const std::string file = fill(2, 3);
    // Puts an empty store with another user name in place, so that anything taken from a refused
    // file would show in the name or the export below.
    exports::cacheInit("keep");
    // Keeps the messages of the many refused loads out of the test log.
    testing::internal::CaptureStderr();
    // Starts at the empty text and stops one byte short of the whole file. Some cuts fall inside a
    // multi-byte character or an escape. The assertion ends the test at the first prefix accepted
    // and prints its length.
    for (std::size_t n = 0; n < file.size(); ++n) {
        ASSERT_FALSE(exports::cacheLoadFromJson(std::string_view(file).substr(0, n))) << n;
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(exports::cacheGetUsername(), "keep");
    EXPECT_EQ(exports::cacheExportJson(),
              R"({"version":2,"username":"keep","folders":{},"settings":{}})");
}

TEST_F(CacheFile, ConsoleMessagesNameTheOperationAndCutTheirPreviews) {
    // A two-byte character across byte 200 of the argument, and one across byte 300.
    const std::string bad =
        "{\"version\":\"x\"," + std::string(184, ' ') + "\xC3\xA4" + std::string(200, 'y');
    testing::internal::CaptureStderr();
    EXPECT_FALSE(exports::cacheLoadFromJson(bad));
    const std::string load = testing::internal::GetCapturedStderr();
    EXPECT_NE(load.find("cacheLoadFromJson"), std::string::npos);
    EXPECT_NE(load.find("`version`"), std::string::npos);
    // The opening text is 15 bytes and the spaces are 184, so the two-byte character occupies
    // bytes 199 and 200. A cut at 200 bytes would split it, so the preview has to stop at 199,
    // with the line end directly after it.
    EXPECT_NE(load.find(bad.substr(0, 199) + "\n"), std::string::npos) << load;
    // Neither half of the split character may reach the message.
    EXPECT_EQ(load.find("\xC3"), std::string::npos);

    // The same layout for a limit of 300: 22 bytes of opening text and 277 spaces put the
    // character on bytes 299 and 300. The object is valid JSON but lacks `uidValidity`, which the
    // message has to name.
    const std::string meta = "{\"lastSync\":1,\"note\":\"" + std::string(277, ' ') + "\xC3\xA4" +
                             std::string(100, 'z') + "\"}";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(exports::cacheSetFolderMeta("Drafts", meta));
    const std::string set = testing::internal::GetCapturedStderr();
    EXPECT_NE(set.find("cacheSetFolderMeta"), std::string::npos);
    EXPECT_NE(set.find("Drafts"), std::string::npos);
    EXPECT_NE(set.find("uidValidity"), std::string::npos);
    EXPECT_NE(set.find(meta.substr(0, 299) + "\n"), std::string::npos) << set;
    // A refused call must leave no meta behind for the folder.
    EXPECT_EQ(exports::cacheGetFolderMeta("Drafts"), "null");
}

TEST_F(CacheFile, SummariesAreTheListFieldsInColumnsInTheOrderOfTheFullRecords) {
    const std::string empty =
        R"({"uid":[],"from":[],"to":[],"cc":[],"subject":[],"date":[],)"
        R"("size":[],"flags":[],"hasAttachment":[],"texts":[],"flagLists":[]})";
    // A folder that was never stored yields the full set of columns, each empty, rather than
    // "null".
    EXPECT_EQ(exports::cacheGetEmailSummaries("INBOX"), empty);
    ASSERT_EQ(
        exports::cacheIndexAndStore(
            R"([{"uid":"9","from":"Zoë \"Z\" <z@x>","to":"a@x","cc":"c@x",)"
            R"("subject":"Tab\there","date":"2026-01-18T20:15:47Z","size":12,)"
            R"("flags":["Seen","$Label1"],"hasAttachment":true},{"uid":"3","subject":"Zwei"}])",
            "INBOX", "anna@example.com"),
        2u);
    // The numbers in the text columns are positions in `texts`, which fills in order of first use.
    // The second message has no sender, recipient or copy, so those three share entry 4, the empty
    // text, and its subject becomes entry 5. A missing date reads 0.0 and a missing size 0. The
    // attachment adds $HasAttachment to the first flag list.
    EXPECT_EQ(exports::cacheGetEmailSummaries("INBOX"),
              R"({"uid":["9","3"],"from":[0,4],"to":[1,4],"cc":[2,4],"subject":[3,5],)"
              R"("date":[1768767347000.0,0.0],"size":[12,0],"flags":[0,1],)"
              R"("hasAttachment":[true,false],)"
              R"("texts":["Zoë \"Z\" <z@x>","a@x","c@x","Tab\there","","Zwei"],)"
              R"("flagLists":[["Seen","$Label1","$HasAttachment"],[]]})");
    // The same order as the full records.
    const std::string full = exports::cacheGetEmails("INBOX");
    // Row n of the columns must describe the same message as record n, so uid 9 has to precede uid
    // 3 in both forms.
    EXPECT_LT(full.find(R"("uid":"9")"), full.find(R"("uid":"3")"));
    EXPECT_EQ(exports::cacheGetEmailSummaries("Archive"), empty);
}

TEST_F(CacheFile, SummariesHoldEachTextAndFlagListOnce) {
    // A text is one entry of the table whichever column it stands in; flag lists are the same
    // list only with the same flags in the same order.
    ASSERT_EQ(
        exports::cacheIndexAndStore(
            R"([{"uid":"1","from":"a@x","to":"b@x","subject":"a@x","flags":["Seen"]},)"
            R"({"uid":"2","from":"b@x","to":"a@x","subject":"Hi","flags":["Seen","Flagged"]},)"
            R"({"uid":"3","from":"a@x","to":"b@x","subject":"Hi","flags":["Flagged","Seen"]},)"
            R"({"uid":"4","from":"a@x","to":"b@x","subject":"Hi","flags":["Seen"]}])",
            "INBOX", "anna@example.com"),
        4u);
    // "a@x" is entry 0 as sender, recipient and subject alike. Messages 2 and 3 have the same two
    // flags in a different order and so get lists 1 and 2, while message 4 reuses list 0 of
    // message 1.
    EXPECT_EQ(exports::cacheGetEmailSummaries("INBOX"),
              R"({"uid":["1","2","3","4"],"from":[0,1,0,0],"to":[1,0,1,1],"cc":[2,2,2,2],)"
              R"("subject":[0,3,3,3],"date":[0.0,0.0,0.0,0.0],"size":[0,0,0,0],"flags":[0,1,2,0],)"
              R"("hasAttachment":[false,false,false,false],"texts":["a@x","b@x","","Hi"],)"
              R"("flagLists":[["Seen"],["Seen","Flagged"],["Flagged","Seen"]]})");
}

// Joins the pieces of one save; "!" marks the point where the save was ended.
std::string piecesOf(std::uint32_t perPiece, std::uint32_t* count = nullptr,
                     const std::function<void(std::uint32_t)>& between = {}) {
    // Begin announces the number of pieces, and each call of Next hands out one.
    const std::uint32_t n = exports::cacheExportBegin(perPiece);
    if (count != nullptr) {
        *count = n;
    }
    std::string file;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::string piece = exports::cacheExportNext();
        // An empty piece before the announced number is reached means the save was ended. A
        // complete file closes with a brace, so the added "!" cannot be mistaken for its end.
        if (piece.empty()) {
            return file + "!";
        }
        file += piece;
        // Runs after a piece is taken and before the next is asked for, which lets a test change
        // the store in the middle of a save.
        if (between) {
            between(i);
        }
    }
    EXPECT_EQ(exports::cacheExportNext(), "") << "a piece after the last";
    return file;
}

TEST_F(CacheFile, PiecesJoinToTheWholeFileForEveryPieceSize) {
    const std::string file = fill(3, 7);
    // A folder without records adds nothing to the piece count but must still appear in the joined
    // file; the assertion below checks that it changed the export at all.
    EXPECT_EQ(exports::cacheIndexAndStore("[]", "Empty", ""), 0U);
    const std::string whole = exports::cacheExportJson();
    ASSERT_NE(whole, file);
    // Sizes that end pieces inside a folder, on its last record, and past all 21 records.
    for (std::uint32_t per : {0U, 1U, 2U, 6U, 7U, 8U, 20U, 21U, 22U, 1000U}) {
        std::uint32_t count = 0;
        EXPECT_EQ(piecesOf(per, &count), whole) << per;
        const std::uint32_t size = per == 0 ? 1 : per;
        // Rounds up: 21 records at 8 per piece make (21 + 7) / 8 = 3 pieces. A size of 0 counts as
        // 1 and gives 21.
        EXPECT_EQ(count, (21 + size - 1) / size) << per;
    }
    // A store without any record must still come out whole, whereas after shutdown there is
    // nothing to save and no piece is announced.
    exports::cacheInit("nobody");
    EXPECT_EQ(piecesOf(5), exports::cacheExportJson());
    exports::cacheShutdown();
    EXPECT_EQ(exports::cacheExportBegin(5), 0U);
    EXPECT_EQ(exports::cacheExportNext(), "");
}

TEST_F(CacheFile, ASaveInPiecesTakesRecordsAsTheyAreWhenTheirPieceIsWritten) {
    // Six records at two per piece: uids 0 and 1 are in the first piece when the callback changes
    // the store.
    fill(1, 6);
    const std::string folder = "Folder/0/Ä";
    const std::string file = piecesOf(2, nullptr, [&](std::uint32_t piece) {
        if (piece != 0) {
            return;
        }
        // After the first piece: one record not yet written changes, two go, one arrives, and
        // the meta moves on.
        exports::cacheUpdateFlags(folder, "4", R"(["Seen"])");
        exports::cacheRemoveEmail(folder, "2");
        exports::cacheRemoveEmail(folder, "3");
        exports::cacheIndexAndStore("[" + item(99) + "]", folder, "");
        exports::cacheSetFolderMeta(folder, R"({"uidValidity":1,"lastSync":2,"syncID":"later"})");
    });
    exports::cacheShutdown();
    ASSERT_TRUE(exports::cacheLoadFromJson(file)) << file;
    const std::string records = exports::cacheGetEmails(folder);
    for (const char* uid : {R"("uid":"0")", R"("uid":"1")", R"("uid":"4")", R"("uid":"5")"}) {
        EXPECT_NE(records.find(uid), std::string::npos) << uid;
    }
    // Uids 0 and 1 were already written, 2 and 3 went before their turn, and 4 and 5 remain. The
    // count of four also shows that message 99, which arrived during the save, is left out.
    EXPECT_EQ(exports::cacheGetEmailCount(folder), 4U);
    // Just message 4 can match this: 1 and 5 carry Flagged, and 0 has a label besides Seen.
    EXPECT_NE(records.find(R"("flags":["Seen"])"), std::string::npos);
    // The meta is the one taken when the save began: never newer than the records.
    EXPECT_NE(exports::cacheGetFolderMeta(folder).find(R"("syncID":"s\u0001")"), std::string::npos);
}

TEST_F(CacheFile, ASaveInPiecesEndsWhenTheStoreOrAFolderGoesFromUnderIt) {
    const std::vector<std::pair<const char*, std::function<void()>>> endings = {
        {"clear a folder", [] { exports::cacheClearFolder("Folder/1/Ä"); }},
        {"clear an unknown folder", [] { exports::cacheClearFolder("Nowhere"); }},
        {"clear all", [] { exports::cacheClearAll(); }},
        {"init", [] { exports::cacheInit("anna@example.com"); }},
        {"load", [] { exports::cacheLoadFromJson(exports::cacheExportJson()); }},
        {"shutdown", [] { exports::cacheShutdown(); }},
    };
    for (const auto& ending : endings) {
        const std::function<void()>& end = ending.second;
        // Each case starts from a fresh store, because the one before may have cleared it or shut
        // it down.
        exports::cacheInit("anna@example.com");
        fill(2, 4);
        // Eight records at three per piece make three pieces, so two are still due when the ending
        // strikes after the first.
        const std::string file = piecesOf(3, nullptr, [&](std::uint32_t piece) {
            if (piece == 0) {
                end();
            }
        });
        // The save must stop even when the ending leaves the records as they were, as clearing an
        // unknown folder or reloading the store's own export does.
        EXPECT_TRUE(file.ends_with("!")) << ending.first;
    }
}

} // namespace
