// Chat roster, notes folders and notes, and the mailbox names listing.
#include "exports.gen.h"
#include "processors/processor.h"
#include "processors/walk.h"
#include "utils/json_walk.h"

namespace plenx::exports {

namespace {

using processors::hasKey;

// The decimal text of a UID given as a JSON number; "" for a number that is not an integer.
std::string numberText(const json::Value& v) {
    // The signed reading goes first, so a number that both readings accept is printed from there.
    // The unsigned one serves what cannot fit in 64 signed bits, such as 18446744073709551615.
    if (auto n = v.asInt64()) {
        return std::to_string(*n);
    }
    if (auto n = v.asUInt64()) {
        return std::to_string(*n);
    }
    return {};
}

} // namespace

// The names come out in reply order and duplicates stay. An element without a usable name is left
// out, so the result can be shorter than the reply.
std::string processMailboxNames(std::string_view elements) {
    return processors::wrapList(elements, "[]", [](const json::Array& list) {
        json::Value names = json::Value::array();
        for (const json::Value& item : list) {
            // The attribute goes before the element's text, and an empty attribute does not stop
            // the search: {"mailbox":"","_text":"INBOX"} still gives INBOX.
            const std::string_view name = jsonStr(item, {"mailbox", "_text"});
            if (!name.empty()) {
                names.push(name);
            }
        }
        return names;
    });
}

std::string processRosterList(std::string_view elements) {
    // The fallback keeps the order in which callers have always received it; they parse it.
    return processors::wrapList(
        elements, R"({"roster":[],"pendingSubscriptions":[]})", [](const json::Array& list) {
            json::Value pending = json::Value::array();
            json::Value roster = json::Value::array();
            for (const json::Value& item : list) {
                // This test must come before the roster test below. A request can carry peer as
                // well, so without the early continue it would also be listed as a contact.
                if (jsonStrOrEmpty(item, "type") == "subscribe") {
                    json::Value p = json::Value::object();
                    p.set("jid", jsonStr(item, {"peer", "from"}));
                    p.set("type", "subscribe");
                    pending.push(std::move(p));
                    continue;
                }
                const std::string_view tag = jsonTagName(item);
                // One of the four marks is enough. An element accepted by its tag alone may have
                // neither peer nor jid and is then listed with an empty jid.
                if (!hasKey(item, "peer") && !hasKey(item, "jid") && tag != "rosterItem" &&
                    tag != "item") {
                    continue;
                }
                json::Value groups = json::Value::array();
                for (const json::Value& child : jsonChildren(item)) {
                    // A group without text is skipped, so a contact that belongs to no named group
                    // gets an empty array.
                    if (jsonTagName(child) == "group" && !jsonText(child).empty()) {
                        groups.push(jsonText(child));
                    }
                }
                json::Value e = json::Value::object();
                e.set("groups", std::move(groups));
                e.set("jid", jsonStr(item, {"peer", "jid"}));
                e.set("name", jsonStrOwned(item, "name"));
                e.set("presence", jsonStrOwned(item, "presence"));
                e.set("status", jsonStrOwned(item, "status"));
                e.set("subscription", jsonStrOwned(item, "subscription"));
                roster.push(std::move(e));
            }
            json::Value out = json::Value::object();
            // The two lists are set in the reverse order of the fallback text. Both results have
            // the same two keys, so a reader must look them up by name and not by position.
            out.set("pendingSubscriptions", std::move(pending));
            out.set("roster", std::move(roster));
            return out;
        });
}

std::string processNoteFolders(std::string_view elements) {
    return processors::wrapList(elements, "[]", [](const json::Array& list) {
        json::Value out = json::Value::array();
        for (const json::Value& item : list) {
            const std::string_view path = jsonStr(item, {"mailbox", "path"});
            // Two different things are called mailbox here: the tag, which must match, and the
            // attribute holding the path. An element that has the attribute under another tag is
            // not a folder.
            if (jsonTagName(item) != "mailbox" || path.empty()) {
                continue;
            }
            const std::size_t slash = path.rfind('/');
            json::Value folder = json::Value::object();
            folder.set("messages", jsonInt(item, {"Messages", "messages"}));
            // The name is what follows the last slash: for "Notes/Work/2024" the slash is at 10
            // and the name is "2024". A top-level path such as "Notes" has no slash and serves as
            // its own name.
            folder.set("name", slash == std::string_view::npos ? path : path.substr(slash + 1));
            folder.set("path", path);
            out.push(std::move(folder));
        }
        return out;
    });
}

std::string processNoteList(std::string_view elements) {
    return processors::wrapList(elements, "[]", [](const json::Array& list) {
        json::Value out = json::Value::array();
        for (const json::Value& item : list) {
            const std::string_view uid = jsonStrOrEmpty(item, "UID");
            if (jsonTagName(item) != "folderReport" || uid.empty()) {
                continue;
            }
            // These start afresh for each report, so a note without a Subject or a SIZE cannot
            // inherit the values of the one before. The views point into the parsed reply and must
            // not outlive it. If a child tag is repeated, the last one counts.
            std::string_view title;
            std::string_view date;
            std::int64_t size = 0;
            for (const json::Value& child : jsonChildren(item)) {
                const std::string_view tag = jsonTagName(child);
                if (tag == "Subject") {
                    title = jsonText(child);
                } else if (tag == "INTERNALDATE") {
                    const json::Value* local = child.find("localTime");
                    // A localTime string wins over the element's text, even when it is empty. The
                    // text is used only when localTime is missing or is not a string.
                    date = local != nullptr && local->isString()
                               ? std::string_view(*local->asString())
                               : jsonText(child);
                } else if (tag == "SIZE") {
                    // A size that cannot be parsed becomes 0 and the note is still listed.
                    size = parseDecimalInt(jsonText(child)).value_or(0);
                }
            }
            json::Value note = json::Value::object();
            // Filled when a note is opened; the listing carries no bodies.
            note.set("body", "");
            note.set("date", date);
            note.set("htmlBody", "");
            note.set("preview", "");
            note.set("size", size);
            note.set("title", title.empty() ? std::string_view("Untitled") : title);
            note.set("uid", uid);
            out.push(std::move(note));
        }
        return out;
    });
}

std::string processNoteUid(std::string_view elements) {
    return processors::wrapListText(elements, [](const json::Array& list) -> std::string {
        for (const json::Value& item : list) {
            // Both spellings are tried on one element before the next element is looked at, so
            // [{"uid":7},{"UID":"9"}] gives "7". The result is the first usable UID in reply
            // order, not the first upper-case one.
            for (std::string_view key : {"UID", "uid"}) {
                const json::Value* v = item.find(key);
                if (v == nullptr) {
                    continue;
                }
                // A string is returned as it stands, without checking that it holds digits. An
                // empty string, a null or a fraction does not end the search; the next key or
                // element is tried.
                if (const std::string* s = v->asString(); s != nullptr && !s->empty()) {
                    return *s;
                }
                if (std::string n = numberText(*v); !n.empty()) {
                    return n;
                }
            }
        }
        return {};
    });
}

} // namespace plenx::exports
