// File storage: listings, file contents, share state, access lists and folders shared with us.
//
// Names, owners and paths are copied as the server wrote them; whoever later builds a path, URL or
// XML from them escapes them there.
#include "exports.gen.h"
#include "processors/list_fields.h"
#include "processors/processor.h"
#include "processors/walk.h"
#include "utils/unicode_case.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <vector>

namespace plenx::exports {

namespace {

using processors::appendMember;
using processors::firstChild;
using processors::hasKey;

// Entries named "$..." are the server's own bookkeeping files.
bool listable(std::string_view name) {
    // The empty name is refused first because front() needs a character. Both file listings rely
    // on this: an entry that passes has a non-empty name.
    return !name.empty() && name.front() != '$';
}

std::string_view entryType(const json::Value& item) {
    // Anything that is not tagged directory counts as a file, including an element without a tag.
    return jsonTagName(item) == "directory" ? "directory" : "file";
}

// The share-state root: the first item, or the first item inside it when the reply nests the
// element list one level deeper.
const json::Value& shareRoot(const json::Array& list) {
    // The list must not be empty, which both callers check before the call. A reply of the form
    // [[{...}]] gives the inner object, and [[]] gives the shared empty object, so the caller can
    // read the result without further tests.
    const json::Value& first = list.front();
    if (const json::Array* inner = first.asArray()) {
        return inner->empty() ? processors::emptyObject() : inner->front();
    }
    return first;
}

bool hasNonEmptyChildren(const json::Value& v) {
    return !jsonChildren(v).empty();
}

// The password of a public link, from the root's key or one of its children: the text itself, a
// `key` attribute, the element's text, "" when only its presence is known, absent otherwise.
std::optional<std::string> accessPassword(const json::Value& v) {
    // The callers ask whether a password is present, not whether it has any characters. An empty
    // string found in one of these places therefore still means that a public link exists; only
    // the last return means that there is none.
    if (const std::string* s = v.asString()) {
        return *s;
    }
    if (const json::Value* key = v.find("key"); key != nullptr && key->isString()) {
        return *key->asString();
    }
    if (const json::Value* text = v.find("_text"); text != nullptr && text->isString()) {
        return *text->asString();
    }
    if (hasNonEmptyChildren(v)) {
        return std::string();
    }
    return std::nullopt;
}

// Entries are added to acl without clearing it, so calls for several ACL elements build one list.
// In {"_tagName":"subKey","key":"ann","_text":"lr"} the user is "ann" and the rights are "lr". An
// entry without a user is skipped.
void readAclEntries(const json::Array& entries, json::Value& acl) {
    for (const json::Value& entry : entries) {
        const std::string_view user = jsonStrOrEmpty(entry, "key");
        if (jsonTagName(entry) != "subKey" || user.empty()) {
            continue;
        }
        json::Value e = json::Value::object();
        e.set("displayRights", jsonText(entry));
        e.set("rights", jsonText(entry));
        e.set("user", user);
        acl.push(std::move(e));
    }
}

// The owner is a view into the parsed reply, so a Lock must not outlive that reply; the time is a
// copy of its own. Both have meaning only while locked is true.
struct Lock {
    bool locked = false;
    std::string_view by;
    std::optional<std::string> time;
};

void readLocks(const json::Array& locks, Lock& lock) {
    for (const json::Value& l : locks) {
        if (jsonTagName(l) != "lock") {
            continue;
        }
        // Each lock overwrites the one before, so with several locks the last one supplies both
        // the user and the time. A lock that names nobody still marks the file as locked.
        lock.locked = true;
        lock.by = jsonStr(l, {"user", "owner"});
        lock.time = jsonStrOwned(l, "time");
    }
}

// The last non-empty segment of a path after the owner, "Files" for the owner's root.
std::string_view folderName(std::string_view rest) {
    std::string_view last;
    std::size_t pos = 0;
    // For "/a/b/" the segments are "", "a", "b" and "", and the empty ones leave last alone, so
    // the result is "b". When no slash is left, slash becomes the length, 5 here, and pos becomes
    // 6, which ends the loop.
    while (pos <= rest.size()) {
        std::size_t slash = rest.find('/', pos);
        if (slash == std::string_view::npos) {
            slash = rest.size();
        }
        if (slash > pos) {
            last = rest.substr(pos, slash - pos);
        }
        pos = slash + 1;
    }
    return last.empty() ? std::string_view("Files") : last;
}

} // namespace

// This listing keeps the reply order and includes the creation time and MIME type;
// processListFiles gives fewer members but sorts them.
std::string processFileList(std::string_view elements) {
    return processors::wrapList(elements, "[]", [](const json::Array& list) {
        json::Value out = json::Value::array();
        // The list size is an upper bound, since entries that are not listable are skipped.
        out.asArray()->reserve(list.size());
        for (const json::Value& item : list) {
            const std::string_view name = jsonStr(item, {"name", "fileName"});
            if (!listable(name)) {
                continue;
            }
            // The 6 matches the six members appended below and should change along with them.
            json::Value e = processors::reservedObject(6);
            appendMember(e, "created", jsonStrOwned(item, "created"));
            appendMember(e, "mimeType", jsonStrOwned(item, "mimeType"));
            appendMember(e, "modified", jsonStr(item, {"modified", "timeModified"}));
            appendMember(e, "name", name);
            appendMember(e, "size", jsonInt(item, "size"));
            appendMember(e, "type", entryType(item));
            out.push(std::move(e));
        }
        return out;
    });
}

// The reply is not built into a full tree. A callback picks a few fields from each element into
// Entry records, an index array is sorted over those records, and the result is written straight
// to text. The steps depend on that order, since the sort needs the complete set of entries.
std::string processListFiles(std::string_view elements) {
    struct Entry {
        std::string name;
        std::string lower;
        std::uint64_t prefix; // the first eight bytes of lower, as a big-endian number
        std::string modified;
        std::int64_t size;
        bool directory;
    };
    // A listing of thousands of files is read for these keys only.
    enum Field { FileName, Name, TagName, TimeModified, Size };
    // The positions must agree with Field, because the callback finds its values by that index:
    // v[TimeModified] is v[3], the value of the fourth name here. Adding or moving a field means
    // changing both lists and the array size.
    static constexpr std::array<std::string_view, 5> fields{"fileName", "name", "_tagName",
                                                            "timeModified", "size"};
    std::vector<Entry> entries;
    entries.reserve(elements.size() / 128); // an entry takes a hundred bytes or more
    const bool read =
        processors::readListFields(elements, fields, [&](std::span<json::Value* const> v) {
            // The first of fileName and name that is a non-empty string (as jsonStr).
            json::Value* named = v[FileName];
            // A fileName that is missing, empty or not a string gives way to name.
            if (processors::fieldText(named).empty()) {
                named = v[Name];
            }
            const std::string_view name = processors::fieldText(named);
            if (!listable(name)) {
                return;
            }
            Entry e;
            // The lower-case form is made while name is still valid: name is a view into the
            // string that is moved out a few lines below.
            e.lower = unicode::toLower(name);
            e.prefix = 0;
            for (std::size_t i = 0; i < 8; ++i) {
                // The cast keeps a byte above 0x7F from becoming negative, which would set all the
                // higher bits of the number. Missing bytes count as zero: "ab" gives
                // 0x6162000000000000.
                const auto c = i < e.lower.size() ? static_cast<unsigned char>(e.lower[i]) : 0;
                e.prefix = (e.prefix << 8) | c;
            }
            // The name has passed listable, so it is not empty and named must be a string; that is
            // why asString can be dereferenced without a test. The view in name must not be used
            // after this line.
            e.name = std::move(*named->asString());
            // The value can be missing or of another type; modified then stays empty and the file
            // is still listed.
            if (std::string* modified = v[TimeModified] ? v[TimeModified]->asString() : nullptr) {
                e.modified = std::move(*modified);
            }
            e.size = jsonIntValue(v[Size]).value_or(0);
            e.directory = processors::fieldText(v[TagName]) == "directory";
            entries.push_back(std::move(e));
        });
    // When reading fails, the entries collected so far are dropped as well, so a caller never gets
    // part of a listing.
    if (!read) {
        return "[]";
    }
    // Folders first, then by the lower-case names byte by byte (a shorter prefix first). The
    // entries stay in place and their numbers are sorted, which moves far less.
    std::vector<std::uint32_t> order(entries.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // The sort is stable, so two entries of the same kind whose names differ only in case, such as
    // "README" and "Readme", keep their reply order.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t i, std::uint32_t j) {
        const Entry& a = entries[i];
        const Entry& b = entries[j];
        if (a.directory != b.directory) {
            return a.directory;
        }
        // Zero bytes past the end keep a shorter prefix first, so unequal numbers decide alone.
        if (a.prefix != b.prefix) {
            return a.prefix < b.prefix;
        }
        // This is reached only when the first eight bytes agree, as in "report-2023.txt" and
        // "report-2024.txt", which share "report-2". std::string compares bytes as unsigned
        // values, so it continues the same order as the numbers.
        return a.lower < b.lower;
    });
    std::string out;
    out.reserve(elements.size());
    json::Writer w(out);
    w.beginArray();
    for (const std::uint32_t i : order) {
        const Entry& entry = entries[i];
        w.beginObject();
        w.key("modified").string(entry.modified);
        w.key("name").string(entry.name);
        w.key("size").integer(entry.size);
        w.field("type", entry.directory ? "directory" : "file");
        w.endObject();
    }
    w.endArray();
    // If the writer reports an error, the partial text is thrown away and the result is an empty
    // but valid array.
    if (!w.ok()) {
        return "[]";
    }
    return out;
}

std::string processFileRead(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        // The two known tags are named before the first element, which serves when neither is
        // present. With no element at all, the members are read from an empty object.
        const json::Value& node = processors::chooseNodeOrEmpty(
            list, {processors::byTag("fileRead"), processors::byTag("fileData"),
                   processors::firstElement()});
        json::Value out = json::Value::object();
        out.set("content", jsonStr(node, {"_text", "data", "content"}));
        out.set("mimeType", jsonStrOwned(node, "mimeType"));
        out.set("size", jsonInt(node, {"size", "fileSize"}));
        return out;
    });
}

std::string processSkinFileRead(std::string_view elements) {
    // Within an element a base64 child comes first, then the element's text, then its content
    // attribute, and only after that the next element. Nothing is decoded here: Base64 text is
    // returned as Base64.
    return processors::wrapListText(elements, [](const json::Array& list) -> std::string_view {
        for (const json::Value& item : list) {
            for (const json::Value& child : jsonChildren(item)) {
                if (jsonTagName(child) == "base64" && !jsonText(child).empty()) {
                    return jsonText(child);
                }
            }
            if (const std::string_view text = jsonText(item); !text.empty()) {
                return text;
            }
            if (const std::string_view content = jsonStrOrEmpty(item, "content");
                !content.empty()) {
                return content;
            }
        }
        return {};
    });
}

std::string processFetchItemAttributes(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        // Both flags start as false, so an empty reply still gives all three members, unlike
        // processFileAttributes, which then leaves out hasACL and hasPublicLink.
        bool hasACL = false;
        bool hasPublicLink = false;
        if (!list.empty()) {
            const json::Value& root = shareRoot(list);
            const json::Value* aclKey = root.find("ACL");
            const json::Value* aclChild = firstChild(root, "ACL");
            // The access list may stand as a member of the root or as a child element, and either
            // will do. It must have children: an empty ACL does not make the item shared.
            hasACL = (aclKey != nullptr && hasNonEmptyChildren(*aclKey)) ||
                     (aclChild != nullptr && hasNonEmptyChildren(*aclChild));
            // Only the presence of the key or text matters, not its length, so {"key":""} still
            // marks a link.
            auto marksLink = [](const json::Value& v) {
                return hasKey(v, "key") || hasKey(v, "_text") || hasNonEmptyChildren(v);
            };
            const json::Value* pwdKey = root.find("accessPwd");
            const json::Value* pwdChild = firstChild(root, "accessPwd");
            // As a member of the root, accessPwd may also be a plain string, and even an empty one
            // counts. A child goes through marksLink alone.
            hasPublicLink = (pwdKey != nullptr && (pwdKey->isString() || marksLink(*pwdKey))) ||
                            (pwdChild != nullptr && marksLink(*pwdChild));
        }
        json::Value out = json::Value::object();
        out.set("hasACL", hasACL);
        out.set("hasPublicLink", hasPublicLink);
        out.set("isShared", hasACL || hasPublicLink);
        return out;
    });
}

std::string processFileAttributes(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        json::Value out = json::Value::object();
        std::optional<std::string> password;
        json::Value acl = json::Value::array();
        Lock lock;
        if (!list.empty()) {
            const json::Value& root = shareRoot(list);
            // The root's own member is read first. The children are searched only if it gives no
            // password, and the search stops at the first child that does.
            if (const json::Value* key = root.find("accessPwd")) {
                password = accessPassword(*key);
            }
            for (const json::Value& child : jsonChildren(root)) {
                if (password) {
                    break;
                }
                if (jsonTagName(child) == "accessPwd") {
                    password = accessPassword(child);
                }
            }
            for (const json::Value& child : jsonChildren(root)) {
                if (jsonTagName(child) == "ACL") {
                    readAclEntries(jsonChildren(child), acl);
                }
            }
            // The root's ACL member is used only when the child elements gave no usable entry.
            // Reading both would list a user twice if the reply held the same list in both forms.
            if (acl.asArray()->empty()) {
                if (const json::Value* key = root.find("ACL")) {
                    readAclEntries(jsonChildren(*key), acl);
                }
            }
            for (const json::Value& child : jsonChildren(root)) {
                if (jsonTagName(child) == "locks") {
                    readLocks(jsonChildren(child), lock);
                }
            }
            // The locks follow the same rule: the member is a substitute for the child elements,
            // so it cannot overwrite a lock found there.
            if (!lock.locked) {
                if (const json::Value* key = root.find("locks")) {
                    readLocks(jsonChildren(*key), lock);
                }
            }
            // The empty reply has no share flags at all; any root has them.
            const bool hasACL = !acl.asArray()->empty();
            out.set("hasACL", hasACL);
            out.set("hasPublicLink", password.has_value());
        }
        // This must be computed before the next two lines, which move the password and the list
        // away. It stands outside the block above so that an empty reply gets isShared as false.
        const bool shared = password.has_value() || !acl.asArray()->empty();
        out.set("accessPwd", std::move(password));
        out.set("acl", std::move(acl));
        out.set("isLocked", lock.locked);
        out.set("isShared", shared);
        out.set("lockTime", std::move(lock.time));
        // Null means not locked, while an empty string means locked by someone the reply does not
        // name.
        out.set("lockedBy", lock.locked ? json::Value(lock.by) : json::Value());
        // Filled in by the files service, which knows the server's address.
        out.set("publicUrl", nullptr);
        return out;
    });
}

std::string processACLList(std::string_view elements) {
    return processors::wrapList(elements, "[]", [](const json::Array& list) {
        json::Value out = json::Value::array();
        for (const json::Value& item : list) {
            // Either the tag or the key is enough here, which is looser than readAclEntries: a
            // subKey without a key is listed with an empty user.
            if (jsonTagName(item) != "subKey" && !hasKey(item, "key")) {
                continue;
            }
            json::Value e = json::Value::object();
            e.set("rights", jsonText(item));
            e.set("user", jsonStrOrEmpty(item, "key"));
            out.push(std::move(e));
        }
        return out;
    });
}

std::string processSharedFolders(std::string_view elements) {
    return processors::wrapList(elements, "[]", [](const json::Array& list) {
        // Owners in ascending byte order; folders in reply order within an owner.
        std::map<std::string_view, json::Array> byOwner;
        for (const json::Value& item : list) {
            const std::string_view path = jsonStrOrEmpty(item, "fileName");
            // Only paths that begin with a tilde and an owner belong here; the empty path is
            // excluded first because front() needs a character.
            if (path.empty() || path.front() != '~') {
                continue;
            }
            const std::string_view afterTilde = path.substr(1);
            const std::size_t slash = afterTilde.find('/');
            // For "~bob/docs/plans" the owner is "bob", the rest is "/docs/plans" and the name
            // becomes "plans". For "~bob" no slash is found, so substr takes the whole text as
            // owner, the rest is set to "/" and the name is "Files".
            const std::string_view owner = afterTilde.substr(0, slash);
            const std::string_view rest =
                slash == std::string_view::npos ? std::string_view("/") : afterTilde.substr(slash);
            const std::string_view name =
                rest == "/" ? std::string_view("Files") : folderName(rest);
            json::Value folder = json::Value::object();
            folder.set("children", json::Value::array());
            folder.set("displayName", name);
            folder.set("expanded", false);
            // This is a fixed value: nothing here reads what the folder contains, so it stands
            // beside an empty children array.
            folder.set("hasChildren", true);
            folder.set("isDirectory", true);
            folder.set("name", name);
            folder.set("owner", owner);
            folder.set("path", path);
            folder.set("type", "sharedFolder");
            // The first folder of an owner creates the array, so no owner in the map has an empty
            // one. The key is a view into the parsed reply, which must stay alive as long as the
            // map.
            byOwner[owner].push_back(std::move(folder));
        }
        json::Value out = json::Value::array();
        for (auto& [owner, folders] : byOwner) {
            // The display name is the part before the @. Without one, find gives npos and substr
            // keeps the whole owner.
            const std::string_view name = owner.substr(0, owner.find('@'));
            json::Value node = json::Value::object();
            // The flag is set before the folders are moved into the node on the next line;
            // afterwards the array could no longer be relied on to hold them.
            node.set("hasChildren", !folders.empty());
            node.set("children", json::Value(std::move(folders)));
            node.set("displayName", name);
            node.set("expanded", false);
            node.set("isVirtual", true);
            node.set("name", name);
            node.set("owner", owner);
            // The path keeps the full owner, including any part after the @, since the shortened
            // name may be the same for two owners.
            node.set("path", "~" + std::string(owner));
            node.set("type", "sharedOwner");
            out.push(std::move(node));
        }
        return out;
    });
}

} // namespace plenx::exports
