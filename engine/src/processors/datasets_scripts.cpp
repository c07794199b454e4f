// Datasets, known values, scripts, identity checks and the session's own account.
#include "exports.gen.h"
#include "processors/processor.h"
#include "processors/walk.h"

namespace plenx::exports {

using processors::appendMember;
using processors::byKey;
using processors::byTag;
using processors::chooseNodeOrEmpty;
using processors::firstElement;
using processors::hasKey;

namespace {

// The first of the keys the element carries, whatever its value; nullptr when it has none.
const json::Value* firstPresent(const json::Value& item,
                                std::initializer_list<std::string_view> keys) {
    // The order of the keys decides, not the order of the members. With value before _text,
    // {"_text":"a","value":null} gives the null. The pointer leads into the element and is valid
    // only as long as that is.
    for (std::string_view key : keys) {
        if (const json::Value* v = item.find(key)) {
            return v;
        }
    }
    return nullptr;
}

} // namespace

// An empty key asks for the first element whatever it is called; any other key must match exactly.
// The result is null both when nothing matches and when the stored value is null, so a caller
// cannot tell the two apart.
std::string processDatasetGet(std::string_view elements, std::string_view key) {
    return processors::wrapList(elements, "null", [key](const json::Array& list) {
        const json::Value* match = nullptr;
        if (key.empty()) {
            // front() may not be called on an empty array, hence the test; an empty reply ends as
            // null.
            match = list.empty() ? nullptr : &list.front();
        } else {
            for (const json::Value& item : list) {
                // The name counts only when key gives no text: an element with key "a" and name
                // "b" is found as "a" and not as "b". The first match wins if a key is repeated.
                if (jsonStr(item, {"key", "name"}) == key) {
                    match = &item;
                    break;
                }
            }
        }
        if (match == nullptr) {
            return json::Value();
        }
        // The value may be of any JSON type and is passed on whole, so an object or an array keeps
        // its structure.
        const json::Value* value = firstPresent(*match, {"value", "_text", "data"});
        return value != nullptr ? *value : json::Value();
    });
}

std::string processDatasetList(std::string_view elements) {
    return processors::wrapList(elements, "[]", [](const json::Array& list) {
        json::Value out = json::Value::array();
        for (const json::Value& item : list) {
            // The entry tag alone is enough, so an entry can be listed with an empty key. Elements
            // with neither mark are dropped.
            if (!hasKey(item, "key") && !hasKey(item, "name") && jsonTagName(item) != "entry") {
                continue;
            }
            const json::Value* value = firstPresent(item, {"value", "_text"});
            json::Value entry = json::Value::object();
            entry.set("key", jsonStr(item, {"key", "name"}));
            entry.set("modified", jsonStrOwned(item, "modified"));
            // An entry that carries no value is still listed, with null, so the member is present
            // in each entry.
            entry.set("value", value != nullptr ? *value : json::Value());
            out.push(std::move(entry));
        }
        return out;
    });
}

std::string processDatasetSubsets(std::string_view elements) {
    return processors::wrapList(elements, "[]", [](const json::Array& list) {
        json::Value out = json::Value::array();
        for (const json::Value& item : list) {
            // The name attribute is preferred to the element's text. An element where both are
            // empty adds nothing, and repeated names are kept.
            if (const std::string_view name = jsonStr(item, {"name", "_text"}); !name.empty()) {
                out.push(name);
            }
        }
        return out;
    });
}

std::string processListKnownValues(std::string_view elements) {
    return processors::wrapList(elements, "[]", [](const json::Array& list) {
        json::Value out = json::Value::array();
        for (const json::Value& item : list) {
            // Here the element's own text comes first and the attributes are only a substitute:
            // {"_text":"","email":"x"} gives "x".
            if (const std::string_view v = jsonStr(item, {"_text", "value", "email"}); !v.empty()) {
                out.push(v);
            }
        }
        return out;
    });
}

std::string processSessionKnownValues(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        json::Value out = json::Value::object();
        for (const json::Value& item : list) {
            const std::string_view name = jsonStr(item, {"name", "key"});
            if (name.empty()) {
                continue;
            }
            // The values are the texts of the child elements. A named set whose children have no
            // text is kept with an empty array, while a set without a name is dropped above
            // because it would have no key.
            json::Value values = json::Value::array();
            for (const json::Value& child : jsonChildren(item)) {
                if (const std::string_view text = jsonText(child); !text.empty()) {
                    values.push(text);
                }
            }
            appendMember(out, name, std::move(values));
        }
        return out;
    });
}

std::string processRunScript(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        json::Value out = json::Value::object();
        for (const json::Value& item : list) {
            const json::Object* members = item.asObject();
            // Only objects have members to merge; a bare string or number among the elements is
            // passed over.
            if (members == nullptr) {
                continue;
            }
            for (const json::Member& m : *members) {
                // Keys with a leading underscore, such as _tagName and _text, describe the element
                // itself and are not results of the script. The empty key is tested first because
                // front() needs at least one character; such a key is kept. Members of several
                // elements end up in the same object.
                if (m.key.empty() || m.key.front() != '_') {
                    appendMember(out, m.key, m.value);
                }
            }
        }
        return out;
    });
}

std::string processVerifyIdentity(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        // The first element is passed on unchanged, with its underscore keys, and later ones are
        // ignored. The test for an empty list must come before front().
        return list.empty() ? json::Value::object() : list.front();
    });
}

std::string processWhoAmI(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        // The candidates run from the named session elements to the catch-all first element, so a
        // reply with an unfamiliar tag can still be read.
        const json::Value& node = chooseNodeOrEmpty(
            list, {byTag("session"), byTag("whoAmI"), byKey("userName"), firstElement()});
        const std::string_view rights = jsonStrOrEmpty(node, "rights");
        // This is a case-sensitive search for a substring, so the separator between the rights
        // does not matter: "Calendar,Contacts" sets hasCalendar and hasContacts and leaves the
        // other flags false. Without a rights attribute the text is empty and each flag is false.
        auto grants = [rights](std::string_view word) {
            return rights.find(word) != std::string_view::npos;
        };
        json::Value out = json::Value::object();
        out.set("accountName", jsonStr(node, {"userName", "accountName"}));
        out.set("canChangePassword", grants("ModifyPassword"));
        out.set("canCreateMailboxes", grants("CreateMailboxes"));
        out.set("canModifyRules", grants("ModifyRules"));
        out.set("domain", jsonStrOrEmpty(node, "domain"));
        out.set("hasCalendar", grants("Calendar"));
        out.set("hasContacts", grants("Contacts"));
        out.set("hasFileStorage", grants("FileStorage"));
        out.set("realName", jsonStrOrEmpty(node, "realName"));
        // The full text goes along with the flags, so a right that has no flag here still reaches
        // the caller.
        out.set("rights", rights);
        return out;
    });
}

} // namespace plenx::exports
