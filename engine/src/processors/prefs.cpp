// Preferences after sign-in, and the directory books kept in one of them.
#include "exports.gen.h"
#include "processors/processor.h"
#include "processors/walk.h"

#include <algorithm>
#include <vector>

namespace plenx::exports {

namespace {

// The members are views into the parsed reply or into string literals, so the list they came from
// must live until they are written.
struct SortOrder {
    std::string_view mailbox;
    std::string_view field;
    std::string_view order;
};

// One mailbox's sort order from a MailboxesSort entry; later "field"/"order" entries win.
SortOrder sortOrder(std::string_view mailbox, const json::Value& entry) {
    // These defaults stand for a mailbox whose entry names no field or no order. A setting that is
    // present replaces its default even when its text is empty.
    SortOrder s{mailbox, "INTERNALDATE", "desc"};
    for (const json::Value& setting : jsonChildren(entry)) {
        if (jsonTagName(setting) != "subKey") {
            continue;
        }
        const std::string_view key = jsonStrOrEmpty(setting, "key");
        if (key == "field") {
            s.field = jsonText(setting);
        } else if (key == "order") {
            s.order = jsonText(setting);
        }
    }
    return s;
}

// Borrows from the parsed reply like SortOrder. When element is set, text is left empty and not
// written.
struct Pref {
    std::string_view tag;
    std::string_view text;
    const json::Value* element = nullptr; // written as itself when set
};

// The members of a generic object in the order the processor wrapper writes them: keys in
// ascending byte order, of a repeated key only the last.
template <class T, class Key> void inWrittenOrder(std::vector<T>& members, Key key) {
    // The sort must be stable: equal keys then keep their reply order, and the last of a run is
    // the latest one. An unstable sort could let an older value win.
    std::stable_sort(members.begin(), members.end(),
                     [&](const T& a, const T& b) { return key(a) < key(b); });
    // Closes the gaps in place. Keys b1, a1, b2 sort to a1, b1, b2; b1 is skipped because b
    // follows it, so a1 and b2 remain and kept is 2. kept does not pass i, so no unread member is
    // overwritten.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && key(members[i]) == key(members[i + 1])) {
            continue;
        }
        members[kept++] = members[i];
    }
    members.resize(kept);
}

} // namespace

// Thousands of preferences: the result is written straight from the reply, in the form the
// processor wrapper would write it.
std::string processPrefsResponse(std::string_view elements) {
    // Has to stay in scope to the end: sorts and prefs hold views and pointers into it.
    const json::Array list = processors::readList(elements);
    std::vector<SortOrder> sorts;
    std::vector<Pref> prefs;
    if (const json::Value* root = jsonFindByTag(list, "prefs")) {
        prefs.reserve(jsonChildren(*root).size());
        for (const json::Value& child : jsonChildren(*root)) {
            const std::string_view tag = jsonTagName(child);
            // The tag becomes the key in the output, so a child without one has nothing to be
            // written under.
            if (tag.empty()) {
                continue;
            }
            // Goes to its own part of the result and does not appear under "prefs". Should the
            // element occur more than once, the entries are pooled and the later one wins for a
            // mailbox.
            if (tag == "MailboxesSort") {
                for (const json::Value& entry : jsonChildren(child)) {
                    const std::string_view mailbox = jsonStrOrEmpty(entry, "key");
                    if (jsonTagName(entry) == "subKey" && !mailbox.empty()) {
                        sorts.push_back(sortOrder(mailbox, entry));
                    }
                }
            } else if (tag == "DirectoryBooks") {
                // Kept as the element itself: processDirectoryBooks reads its children.
                prefs.push_back({tag, {}, &child});
            } else {
                prefs.push_back({tag, jsonText(child), nullptr});
            }
        }
    }
    // The writer gets the keys in the order of the calls, so sorting and dropping repeats must
    // come first. The fixed keys below are already ascending: mailboxesSort before prefs, field
    // before order.
    inWrittenOrder(sorts, [](const SortOrder& s) { return s.mailbox; });
    inWrittenOrder(prefs, [](const Pref& p) { return p.tag; });
    std::string out;
    out.reserve(elements.size());
    json::Writer w(out);
    w.beginObject().key("mailboxesSort").beginObject();
    for (const SortOrder& s : sorts) {
        w.key(s.mailbox).beginObject().field("field", s.field).field("order", s.order).endObject();
    }
    w.endObject().key("prefs").beginObject();
    for (const Pref& p : prefs) {
        w.key(p.tag);
        if (p.element != nullptr) {
            w.value(*p.element);
        } else {
            w.string(p.text);
        }
    }
    w.endObject().endObject();
    // After a failed write the text in out is given up whole, not returned in part.
    if (!w.ok()) {
        return "{}";
    }
    return out;
}

std::string processDirectoryBooks(std::string_view value) {
    return processors::wrapValue(value, "[]", [](const json::Value& arg) {
        const json::Value* enable = arg.find("enableDomainBooks");
        // Only the exact string "YES" switches the domain book on; a JSON true or "yes" does not.
        const bool domainBooks =
            enable != nullptr && enable->asString() != nullptr && *enable->asString() == "YES";
        const json::Value* books = arg.find("directoryBooks");
        json::Value out = json::Value::array();
        bool hasDomain = false;
        auto add = [&](std::string_view name, std::string_view baseDN) {
            json::Value book = json::Value::object();
            book.set("baseDN", baseDN);
            book.set("name", name);
            out.push(std::move(book));
            // Judged by the base DN, not the name, so a domain book listed under another name
            // still stops a second one from being added below.
            hasDomain = hasDomain || baseDN == "$domain$";
        };
        if (books != nullptr) {
            for (const json::Value& child : jsonChildren(*books)) {
                const std::string_view key = jsonStrOrEmpty(child, "key");
                const std::string_view tag = jsonTagName(child);
                // A child names its book in one of two ways: by its "key", which goes first, or by
                // its tag. Tags starting with an underscore are not taken as names.
                if (!key.empty()) {
                    add(key, jsonText(child));
                } else if (!tag.empty() && tag.front() != '_') {
                    add(tag, jsonText(child));
                }
            }
        }
        // Added last, and also when "directoryBooks" is missing, so the result can be this one
        // book.
        if (domainBooks && !hasDomain) {
            add("(My Domain)", "$domain$");
        }
        return out;
    });
}

} // namespace plenx::exports
