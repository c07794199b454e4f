// Storage and account summaries, folder status, file attributes and locks, server time, and the
// skin (template) file listing.
#include "exports.gen.h"
#include "processors/processor.h"
#include "processors/walk.h"

#include <optional>

namespace plenx::exports {

using processors::byKey;
using processors::byTag;
using processors::chooseNodeOrEmpty;
using processors::firstElement;

namespace {

// A limit that may be unknown: a decimal integer written as text, else null.
json::Value optionalDecimal(const json::Value& node, std::string_view key) {
    const json::Value* v = node.find(key);
    const std::string* s = v != nullptr ? v->asString() : nullptr;
    // A missing key and a value of another kind end here: the string "500" gives 500, while the
    // JSON number 500 gives null.
    if (s == nullptr) {
        return {};
    }
    const std::optional<std::int64_t> n = parseDecimalInt(*s);
    // Text that does not parse also gives null, which keeps an unknown limit apart from a real 0.
    return n ? json::Value(*n) : json::Value();
}

// The storage and message figures that the summary and the session status share.
void storageFigures(const json::Value& node, json::Value& out) {
    // Adds six members to the caller's object, which must already be one, and leaves its other
    // members alone. Where two names are given, a reply may use either: storageLimit can supply
    // mailboxQuota.
    out.set("fileStorageQuota", jsonInt(node, "fileStorageQuota"));
    out.set("fileStorageSize", jsonInt(node, "fileStorageSize"));
    out.set("mailboxQuota", jsonInt(node, {"mailboxQuota", "storageLimit"}));
    out.set("mailboxSize", jsonInt(node, {"mailboxSize", "storageUsed"}));
    out.set("messagesTotal", jsonInt(node, {"messagesTotal", "messages"}));
    out.set("messagesUnread", jsonInt(node, {"messagesUnread", "unread"}));
}

// Passed as it stands to wrapList by both time processors below, so the same reply gives the same
// result in each.
json::Value serverTime(const json::Array& list) {
    // Two tags are accepted, then any element with a "time" key, then the first element, so a
    // reply with an unfamiliar tag is still read.
    const json::Value& node =
        chooseNodeOrEmpty(list, {byTag("readTime"), byTag("time"), byKey("time"), firstElement()});
    json::Value out = json::Value::object();
    out.set("serverTime", jsonStr(node, {"time", "serverTime"}));
    out.set("timezone", jsonStrOrEmpty(node, "timezone"));
    out.set("timezoneOffset", jsonInt(node, "timezoneOffset"));
    return out;
}

} // namespace

// Unlike its neighbours, this one has no fixed set of members: it copies the node's string
// attributes under their own names and drops values of other kinds.
std::string processFileAttrRead(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        const json::Value& node =
            chooseNodeOrEmpty(list, {byTag("fileAttrRead"), byTag("attributes"), firstElement()});
        json::Value out = json::Value::object();
        // A node that is not an object has no members to copy, and the result stays an empty
        // object.
        if (const json::Object* members = node.asObject()) {
            for (const json::Member& m : *members) {
                if (!m.key.empty() && m.key.front() == '_') {
                    continue;
                }
                // A repeated attribute counts with its last value, as everywhere.
                const json::Value* last = node.find(m.key);
                // Comparing addresses picks out the last occurrence. For {"a":"x","a":"y"} the
                // first pass is skipped and "y" is set once. For {"a":"x","a":5} nothing is set,
                // as the earlier text is no fallback for a last value of another kind.
                if (last == &m.value && last->isString()) {
                    out.set(m.key, *last);
                }
            }
        }
        return out;
    });
}

std::string processFileDirInfo(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        const json::Value& node =
            chooseNodeOrEmpty(list, {byTag("fileDirInfo"), byTag("dirInfo"), firstElement()});
        json::Value out = json::Value::object();
        out.set("dirCount", jsonInt(node, {"dirCount", "directories"}));
        out.set("fileCount", jsonInt(node, {"fileCount", "files"}));
        // quota and used may be null, so callers must tell an unknown limit from a number. The
        // counts and the total size are read as plain integers instead.
        out.set("quota", optionalDecimal(node, "quota"));
        out.set("totalSize", jsonInt(node, {"totalSize", "size"}));
        out.set("used", optionalDecimal(node, "used"));
        return out;
    });
}

std::string processFileLock(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        // An element with a lockToken key is accepted under another tag, and the first element
        // serves when neither test finds one.
        const json::Value& node =
            chooseNodeOrEmpty(list, {byTag("fileLock"), byKey("lockToken"), firstElement()});
        json::Value out = json::Value::object();
        out.set("expires", jsonStr(node, {"expires", "expiry"}));
        out.set("lockToken", jsonStr(node, {"lockToken", "token"}));
        return out;
    });
}

std::string processFolderStatus(std::string_view elements) {
    return processors::wrapList(elements, "null", [](const json::Array& list) {
        // No elements at all means no status, hence null. Once there is an element, the result is
        // an object, even if the element lacks the tag and the figures.
        if (list.empty()) {
            return json::Value();
        }
        const json::Value& node = chooseNodeOrEmpty(list, {byTag("folderStatus"), firstElement()});
        json::Value out = json::Value::object();
        out.set("exists", jsonInt(node, "exists"));
        out.set("uidNext", jsonInt(node, "uidNext"));
        out.set("uidValidity", jsonInt(node, "uidValidity"));
        out.set("unseen", jsonInt(node, "unseen"));
        return out;
    });
}

std::string processGetSummary(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        // mailboxSize is the key that marks a summary when neither tag is there. It is also one of
        // the figures read by storageFigures.
        const json::Value& node = chooseNodeOrEmpty(
            list, {byTag("summary"), byTag("getSummary"), byKey("mailboxSize"), firstElement()});
        json::Value out = json::Value::object();
        // The order of these calls does not matter, since the wrapper sorts the keys when it
        // writes.
        storageFigures(node, out);
        out.set("contactsCount", jsonInt(node, {"contactsCount", "contacts"}));
        out.set("eventsCount", jsonInt(node, {"eventsCount", "events"}));
        out.set("tasksCount", jsonInt(node, {"tasksCount", "tasks"}));
        return out;
    });
}

// The same six figures as the summary, without the contact, event and task counts, and with no key
// test between the tags and the first element.
std::string processSessionReadStatus(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        const json::Value& node =
            chooseNodeOrEmpty(list, {byTag("readStatus"), byTag("accountStatus"), firstElement()});
        json::Value out = json::Value::object();
        storageFigures(node, out);
        return out;
    });
}

// Reads the same tags as processSessionReadStatus but answers with four figures under other names.
// The source names are listed in the opposite order to storageFigures: storageLimit stands before
// mailboxQuota here and after it there.
std::string processReadStatus(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        const json::Value& node =
            chooseNodeOrEmpty(list, {byTag("readStatus"), byTag("accountStatus"),
                                     byKey("storageUsed"), firstElement()});
        json::Value out = json::Value::object();
        out.set("messagesCount", jsonInt(node, {"messagesCount", "messagesTotal"}));
        out.set("storageLimit", jsonInt(node, {"storageLimit", "mailboxQuota"}));
        out.set("storageUsed", jsonInt(node, {"storageUsed", "mailboxSize"}));
        out.set("unreadCount", jsonInt(node, {"unreadCount", "messagesUnread"}));
        return out;
    });
}

// The result of serverTime is an object even for an empty list, so "{}" is returned only when
// writing fails.
std::string processReadTime(std::string_view elements) {
    return processors::wrapList(elements, "{}", serverTime);
}

std::string processSessionReadTime(std::string_view elements) {
    return processors::wrapList(elements, "{}", serverTime);
}

std::string processSkinFileList(std::string_view elements) {
    return processors::wrapList(elements, "[]", [](const json::Array& list) {
        json::Value out = json::Value::array();
        for (const json::Value& item : list) {
            const std::string_view name = jsonStr(item, {"name", "fileName"});
            // An entry that cannot be named is left out, while one that merely lacks a date or
            // size is kept.
            if (name.empty()) {
                continue;
            }
            json::Value file = json::Value::object();
            file.set("modified", jsonStrOwned(item, "modified"));
            file.set("name", name);
            file.set("size", jsonInt(item, "size"));
            out.push(std::move(file));
        }
        return out;
    });
}

} // namespace plenx::exports
