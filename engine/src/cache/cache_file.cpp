// The cache file's JSON form, written and read record by record.
#include "cache/store.h"

#include "cache/record_io.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace plenx::cache {

namespace {

// The values of `settings` keep their members in the order they were read, so a file written
// back holds them as they were.
void writeInOrder(RecordOut& o, const json::Value& v) {
    if (const json::Object* members = v.asObject()) {
        o.put('{');
        for (std::size_t i = 0; i < members->size(); ++i) {
            if (i != 0) {
                o.put(',');
            }
            o.text((*members)[i].key);
            o.put(':');
            writeInOrder(o, (*members)[i].value);
        }
        o.put('}');
    } else if (const json::Array* items = v.asArray()) {
        o.put('[');
        for (std::size_t i = 0; i < items->size(); ++i) {
            if (i != 0) {
                o.put(',');
            }
            writeInOrder(o, (*items)[i]);
        }
        o.put(']');
    } else {
        o.scalar(v);
    }
}

// Field numbers of EmailIndex, in the order the record is written.
enum Field : std::uint8_t {
    // Each number serves as the index into kFieldNames and as the bit that emailIndex sets in its
    // 64-bit mask of seen fields. A new field needs its name at the same position of the table and
    // a case in emailIndex, and kFieldCount, now 36, must stay last and not pass 64.
    kId,
    kFolder,
    kUid,
    kUsername,
    kFrom,
    kFromEmail,
    kTo,
    kToEmails,
    kCc,
    kCcEmails,
    kReplyTo,
    kSubject,
    kSubjectLower,
    kDate,
    kDateStr,
    kSize,
    kFlags,
    kRead,
    kFlagged,
    kAnswered,
    kForwarded,
    kDraft,
    kJunk,
    kDeleted,
    kLabels,
    kPriority,
    kColor,
    kHasAttachment,
    kMessageId,
    kReferences,
    kContentType,
    kIsCalendarEvent,
    kIsSigned,
    kBodyText,
    kBodyIndexed,
    kCachedAt,
    kFieldCount
};

// Entry i is the JSON name of Field i. Two swapped names would still compile, but values would
// then be read into each other's members.
constexpr std::array<std::string_view, kFieldCount> kFieldNames{
    "id",           "folder",     "uid",         "username",
    "from",         "fromEmail",  "to",          "toEmails",
    "cc",           "ccEmails",   "replyTo",     "subject",
    "subjectLower", "date",       "dateStr",     "size",
    "flags",        "read",       "flagged",     "answered",
    "forwarded",    "draft",      "junk",        "deleted",
    "labels",       "priority",   "color",       "hasAttachment",
    "messageId",    "references", "contentType", "isCalendarEvent",
    "isSigned",     "bodyText",   "bodyIndexed", "cachedAt"};

// Returns the Field named key, or -1 when the table does not hold it. The bound on expected
// matters after cachedAt, when the caller passes 36, one past the last entry. When bodyText is
// absent, expected is 33 but the key is bodyIndexed, and the scan below finds 34.
int fieldNumber(std::string_view key, int expected) {
    // Files this engine wrote list the fields in order: try the next one first.
    if (expected < kFieldCount && kFieldNames[static_cast<std::size_t>(expected)] == key) {
        return expected;
    }
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        if (kFieldNames[i] == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Each public method wraps a private record reader in whole() and moves error_ into its result
// when that fails, so an instance is used for one read. The private readers return false on a
// failure and their callers pass it up.
class CacheParser : public RecordParser {
public:
    using RecordParser::RecordParser;

    CacheFileRead readFile() {
        CacheFileRead r;
        CacheStore store;
        store.dirty = false;
        // The text is read into a local store that is moved out only on success, so a failed read
        // never hands over a half-filled one.
        if (whole([&] { return cacheStore(store); })) {
            r.store = std::move(store);
        } else {
            r.error = std::move(error_);
        }
        return r;
    }

    FolderMetaRead readMeta() {
        FolderMetaRead r;
        // Unlike readFile this fills the result in place: after a failure r.meta can hold the
        // fields read before the error, so look at r.error first.
        if (!whole([&] { return folderMeta(r.meta); })) {
            r.error = std::move(error_);
        }
        return r;
    }

    EmailIndexListRead readList() {
        EmailIndexListRead r;
        const bool ok = whole([&] {
            return items("EmailIndex list", [&] {
                EmailIndex e;
                if (!emailIndex(e)) {
                    return false;
                }
                r.records.push_back(std::move(e));
                return true;
            });
        });
        if (!ok) {
            // All or nothing: the records read before the failing one are dropped too.
            r.records.clear();
            r.error = std::move(error_);
        }
        return r;
    }

private:
    // Reads one record, its fields in any order. Unknown fields are skipped, a repeated one is an
    // error, and every field but bodyText must be present. Values land in e as they are read, so
    // after false e may be half filled.
    bool emailIndex(EmailIndex& e) {
        std::uint64_t seen = 0;
        int next = 0;
        const bool ok = members("EmailIndex", [&](std::string_view key) {
            const int f = fieldNumber(key, next);
            if (f < 0) {
                return skipValue();
            }
            // The one must be 64 bits wide before the shift, because cachedAt has number 35. For
            // date, number 13, the bit is 0x2000.
            const std::uint64_t bit = std::uint64_t{1} << f;
            if ((seen & bit) != 0) {
                return fieldError("duplicate field", key);
            }
            seen |= bit;
            // Follows the field just found instead of counting up, so the guess is right again
            // after a gap in the record.
            next = f + 1;
            switch (static_cast<Field>(f)) {
            case kId:
                return text(key, e.id);
            case kFolder:
                return text(key, e.folder);
            case kUid:
                return text(key, e.uid);
            case kUsername:
                return text(key, e.username);
            case kFrom:
                return text(key, e.from);
            case kFromEmail:
                return text(key, e.fromEmail);
            case kTo:
                return text(key, e.to);
            case kToEmails:
                return textList(key, e.toEmails);
            case kCc:
                return text(key, e.cc);
            case kCcEmails:
                return textList(key, e.ccEmails);
            case kReplyTo:
                return text(key, e.replyTo);
            case kSubject:
                return text(key, e.subject);
            case kSubjectLower:
                return text(key, e.subjectLower);
            case kDate:
                return floating(key, e.date, true);
            case kDateStr:
                return text(key, e.dateStr);
            case kSize:
                return unsigned64(key, e.size);
            case kFlags:
                return textList(key, e.flags);
            case kRead:
                return boolean(key, e.read);
            case kFlagged:
                return boolean(key, e.flagged);
            case kAnswered:
                return boolean(key, e.answered);
            case kForwarded:
                return boolean(key, e.forwarded);
            case kDraft:
                return boolean(key, e.draft);
            case kJunk:
                return boolean(key, e.junk);
            case kDeleted:
                return boolean(key, e.deleted);
            case kLabels:
                return textList(key, e.labels);
            case kPriority:
                return text(key, e.priority);
            case kColor:
                return text(key, e.color);
            case kHasAttachment:
                return boolean(key, e.hasAttachment);
            case kMessageId:
                return text(key, e.messageId);
            case kReferences:
                return text(key, e.references);
            case kContentType:
                return text(key, e.contentType);
            case kIsCalendarEvent:
                return boolean(key, e.isCalendarEvent);
            case kIsSigned:
                return boolean(key, e.isSigned);
            case kBodyText:
                return optionalText(key, e.bodyText);
            case kBodyIndexed:
                return boolean(key, e.bodyIndexed);
            case kCachedAt:
                return floating(key, e.cachedAt, true);
            case kFieldCount:
                break;
            }
            return skipValue();
        });
        if (!ok) {
            return false;
        }
        for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
            // writeEmailIndex leaves bodyText out when it is not set, so its absence is legal. The
            // loop goes in table order: a record with just id and uid fails on folder.
            if (i != kBodyText && (seen & (std::uint64_t{1} << i)) == 0) {
                return fieldError("missing field", kFieldNames[i]);
            }
        }
        return true;
    }

    // Only uidValidity and lastSync are required; any other field that is absent leaves its member
    // of m as it was.
    bool folderMeta(FolderMeta& m) {
        bool seenFolder = false, seenValidity = false, seenCount = false, seenSync = false,
             seenSyncId = false, seenClient = false;
        // Stands on the left of &&, so a repeated key fails before its value is read and cannot
        // overwrite the first one.
        const auto once = [&](bool& seen, std::string_view key) {
            if (seen) {
                return fieldError("duplicate field", key);
            }
            seen = true;
            return true;
        };
        const bool ok = members("FolderMeta", [&](std::string_view key) {
            if (key == "folder") {
                return once(seenFolder, key) && text(key, m.folder);
            }
            if (key == "uidValidity") {
                return once(seenValidity, key) && unsigned64(key, m.uidValidity);
            }
            if (key == "messageCount") {
                return once(seenCount, key) && unsigned64(key, m.messageCount);
            }
            if (key == "lastSync") {
                return once(seenSync, key) && floating(key, m.lastSync, false);
            }
            if (key == "syncID") {
                return once(seenSyncId, key) && optionalText(key, m.syncID);
            }
            if (key == "clientID") {
                return once(seenClient, key) && optionalText(key, m.clientID);
            }
            return skipValue();
        });
        if (!ok) {
            return false;
        }
        if (!seenValidity) {
            return fieldError("missing field", "uidValidity");
        }
        if (!seenSync) {
            return fieldError("missing field", "lastSync");
        }
        return true;
    }

    // Reads one folder. emails must be present, though it may hold no records; meta may be null or
    // absent.
    bool folderStore(FolderStore& f) {
        bool seenEmails = false, seenMeta = false;
        const bool ok = members("folder", [&](std::string_view key) {
            if (key == "emails") {
                if (seenEmails) {
                    return fieldError("duplicate field", key);
                }
                // emailIndex fills the stored record itself, so a failure leaves a half-read one
                // in f. The false then travels up through folderStore and cacheStore to readFile,
                // which drops the whole store.
                seenEmails = true;
                // Read in place: a file of 100,000 records moves none of them.
                return members(
                    key, [&](std::string_view uid) { return emailIndex(f.emails.replace(uid)); });
            }
            if (key == "meta") {
                if (seenMeta) {
                    return fieldError("duplicate field", key);
                }
                seenMeta = true;
                // CacheFileWriter writes null for a folder without meta, so null is a regular
                // value here and no type error.
                if (atNull()) {
                    f.meta.reset();
                    return null();
                }
                FolderMeta m;
                if (!folderMeta(m)) {
                    return false;
                }
                f.meta = std::move(m);
                return true;
            }
            return skipValue();
        });
        // Reported only when the object itself was read, so an earlier error is not replaced by
        // this one.
        if (ok && !seenEmails) {
            return fieldError("missing field", "emails");
        }
        return ok;
    }

    // Reads the top-level object: version, username and folders are required, settings is
    // optional. Unknown members are skipped and not kept, so they are gone once the store is
    // written back.
    bool cacheStore(CacheStore& s) {
        bool seenVersion = false, seenUser = false, seenFolders = false, seenSettings = false;
        const bool ok = members("CacheStore", [&](std::string_view key) {
            if (key == "version") {
                if (seenVersion) {
                    return fieldError("duplicate field", key);
                }
                seenVersion = true;
                std::uint64_t v = 0;
                if (!unsigned64(key, v)) {
                    return false;
                }
                // Without this check the cast would wrap: 4294967296 would become version 0.
                if (v > std::numeric_limits<std::uint32_t>::max()) {
                    return typeError("a 32-bit unsigned integer", key);
                }
                s.version = static_cast<std::uint32_t>(v);
                return true;
            }
            if (key == "username") {
                if (seenUser) {
                    return fieldError("duplicate field", key);
                }
                seenUser = true;
                return text(key, s.username);
            }
            if (key == "folders") {
                if (seenFolders) {
                    return fieldError("duplicate field", key);
                }
                seenFolders = true;
                return members(key, [&](std::string_view path) {
                    // Each folder is read on its own and put into the store only once it is
                    // complete.
                    FolderStore f;
                    if (!folderStore(f)) {
                        return false;
                    }
                    s.folders.put(path, std::move(f));
                    return true;
                });
            }
            if (key == "settings") {
                if (seenSettings) {
                    return fieldError("duplicate field", key);
                }
                seenSettings = true;
                if (atNull()) {
                    return null();
                }
                // Checked before parsing, because the loop below dereferences asObject(), which
                // needs the value to be an object.
                if (*p_ != '{') {
                    return typeError("an object", key);
                }
                json::Value settings;
                if (!parseValue(settings)) {
                    return false;
                }
                // A key given twice ends with its last value, as in any map.
                json::Value merged = json::Value::object();
                for (json::Member& m : *settings.asObject()) {
                    merged.set(m.key, std::move(m.value));
                }
                s.settings = std::move(*merged.asObject());
                return true;
            }
            return skipValue();
        });
        if (!ok) {
            return false;
        }
        if (!seenVersion) {
            return fieldError("missing field", "version");
        }
        if (!seenUser) {
            return fieldError("missing field", "username");
        }
        if (!seenFolders) {
            return fieldError("missing field", "folders");
        }
        return true;
    }
};

} // namespace

// The commas stand at the head of the later literals, which works because folder is written every
// time. syncID and clientID are left out when unset, and folderMeta accepts that.
void writeFolderMeta(RecordOut& o, const FolderMeta& m) {
    o.raw("{\"folder\":");
    o.text(m.folder);
    o.raw(",\"uidValidity\":");
    o.unsignedInteger(m.uidValidity);
    o.raw(",\"messageCount\":");
    o.unsignedInteger(m.messageCount);
    o.raw(",\"lastSync\":");
    o.number(m.lastSync);
    if (m.syncID) {
        o.raw(",\"syncID\":");
        o.text(*m.syncID);
    }
    if (m.clientID) {
        o.raw(",\"clientID\":");
        o.text(*m.clientID);
    }
    o.put('}');
}

namespace {

// Text written through `write`; false in `ok` when a text in it was not valid UTF-8.
template <typename F> std::string rendered(bool& ok, F&& write) {
    std::string out;
    {
        RecordOut o(out);
        write(o);
        // Can turn ok from true to false but never back: one bad text marks the whole file,
        // however many good parts follow.
        ok = o.ok() && ok;
    }
    return out;
}

} // namespace

// Renders all but the records beforehand: the head, each folder's opening and closing, and the
// tail with the settings. Those parts, meta included, show the store as it is now, while next()
// looks the records up when it runs. At least one record per piece is forced, since 0 would divide
// by zero below.
CacheFileWriter::CacheFileWriter(const CacheStore& store, std::size_t recordsPerPiece)
    : perPiece_(std::max<std::size_t>(1, recordsPerPiece)) {
    head_ = rendered(valid_, [&](RecordOut& o) {
        o.raw("{\"version\":");
        o.unsignedInteger(store.version);
        o.raw(",\"username\":");
        o.text(store.username);
        o.raw(",\"folders\":{");
    });
    std::size_t records = 0;
    folders_.reserve(store.folders.size());
    for (const auto& folder : store.folders.entries()) {
        Folder f;
        f.path = folder.key;
        f.opening = rendered(valid_, [&](RecordOut& o) {
            // The folder joins folders_ only at the end of the loop body, so the list is empty
            // just for the first one, which gets no comma.
            if (!folders_.empty()) {
                o.put(',');
            }
            o.text(folder.key);
            o.raw(":{\"emails\":{");
        });
        f.closing = rendered(valid_, [&](RecordOut& o) {
            o.raw("},\"meta\":");
            if (folder.value.meta) {
                writeFolderMeta(o, *folder.value.meta);
            } else {
                o.raw("null");
            }
            o.put('}');
        });
        f.uids.reserve(folder.value.emails.size());
        for (const auto& record : folder.value.emails.entries()) {
            // Only the UID is kept, so the store may change between two calls of next(). A record
            // removed by then is left out, a changed one is written with its new values, and one
            // added later is not in this file.
            f.uids.push_back(record.key);
        }
        records += f.uids.size();
        folders_.push_back(std::move(f));
    }
    tail_ = rendered(valid_, [&](RecordOut& o) {
        o.raw("},\"settings\":{");
        for (std::size_t i = 0; i < store.settings.size(); ++i) {
            if (i != 0) {
                o.put(',');
            }
            o.text(store.settings[i].key);
            o.put(':');
            writeInOrder(o, store.settings[i].value);
        }
        o.raw("}}");
    });
    // Rounds up, and a store without records still takes one piece for head and tail. 5 records at
    // 2 per piece give 1 + 4 / 2 = 3. This form does not overflow when perPiece_ is the largest
    // size_t, as in writeCacheFile.
    pieces_ = records == 0 ? 1 : 1 + (records - 1) / perPiece_;
}

// Returns the next piece; all pieces joined in order are the file. folder_, record_, opened_ and
// wroteRecord_ remember where the last one stopped. An empty string means either that all pieces
// are out or that a text was invalid, so it alone does not prove a complete file.
std::string CacheFileWriter::next(const CacheStore& store) {
    if (!valid_ || written_ == pieces_) {
        return {};
    }
    std::string out;
    bool ok = true;
    {
        RecordOut o(out);
        if (written_ == 0) {
            o.raw(head_);
        }
        // Counts the UIDs taken, also those whose record is gone, so the number of pieces from the
        // constructor holds. With folders of 3 and 2 UIDs and 2 per piece, the second piece takes
        // the third UID, closes the first folder, opens the second and takes one UID there.
        std::size_t budget = perPiece_;
        while (folder_ < folders_.size()) {
            Folder& f = folders_[folder_];
            if (!opened_) {
                o.raw(f.opening);
                opened_ = true;
                wroteRecord_ = false;
            }
            // Looked up anew for every piece. If the folder is gone, its UIDs are passed over, but
            // its opening and closing are still written.
            const FolderStore* now = store.folders.find(f.path);
            while (record_ < f.uids.size() && budget > 0) {
                const std::string& uid = f.uids[record_++];
                --budget;
                const EmailIndex* e = now != nullptr ? now->emails.find(uid) : nullptr;
                if (e == nullptr) {
                    continue;
                }
                // Asks whether a record was written, not whether record_ is above 0, since the
                // first UIDs may have been skipped. The flag lives across pieces, so a piece that
                // starts inside a folder can begin with the comma.
                if (wroteRecord_) {
                    o.put(',');
                }
                wroteRecord_ = true;
                o.text(uid);
                o.put(':');
                writeEmailIndex(o, *e);
            }
            if (record_ < f.uids.size()) {
                // The budget is spent: every piece but the last takes exactly its number of UIDs,
                // so the last one always reaches the tail.
                break;
            }
            // Reached also with the budget at 0, when it ran out exactly at the folder's end. The
            // loop then still opens the next folder, and closes it too if it has no UIDs.
            o.raw(f.closing);
            ++folder_;
            record_ = 0;
            opened_ = false;
        }
        if (folder_ == folders_.size()) {
            o.raw(tail_);
        }
        ok = o.ok();
    }
    if (!ok) {
        // Makes every later call return an empty string. Pieces handed out before belong to a file
        // that will not be finished.
        valid_ = false;
        return {};
    }
    ++written_;
    // A piece whose records are all gone can be empty, which would look like the end. A space is
    // allowed between JSON tokens and keeps the file valid.
    if (out.empty()) {
        out = " ";
    }
    return out;
}

// With the largest possible budget there is exactly one piece, so one call gives the whole file,
// or an empty string when a text in the store is not valid UTF-8.
std::string writeCacheFile(const CacheStore& store) {
    CacheFileWriter whole(store, std::numeric_limits<std::size_t>::max());
    return whole.next(store);
}

CacheFileRead readCacheFile(std::string_view text) {
    return CacheParser(text).readFile();
}

FolderMetaRead readFolderMeta(std::string_view text) {
    return CacheParser(text).readMeta();
}

EmailIndexListRead readEmailIndexList(std::string_view text) {
    return CacheParser(text).readList();
}

} // namespace plenx::cache
