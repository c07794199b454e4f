// Mailbox access lists, aliases and subscriptions, remote mail accounts, and meetings.
#include "exports.gen.h"
#include "processors/processor.h"
#include "processors/walk.h"

#include <algorithm>

namespace plenx::exports {

using processors::byKey;
using processors::byTag;
using processors::chooseNode;
using processors::chooseNodeOrEmpty;
using processors::firstElement;
using processors::hasKey;

namespace {

// The POP3 port is the lowest a remote account may name.
constexpr std::int64_t kLowestRpopPort = 110;

// The common form of a found or created meeting. All five members are set whatever the node holds,
// so a node without them still gives an object with the same keys.
json::Value meeting(const json::Value& node) {
    json::Value out = json::Value::object();
    out.set("callbackUrl", jsonStrOrEmpty(node, "callbackUrl"));
    out.set("created", jsonStrOrEmpty(node, "created"));
    out.set("documentUrl", jsonStrOrEmpty(node, "documentUrl"));
    out.set("status", jsonStrOrEmpty(node, "status"));
    out.set("taskId", jsonStr(node, {"taskId", "id"}));
    return out;
}

} // namespace

std::string processMailboxACLList(std::string_view elements) {
    // wrapList holds the list until the result has been written, so the string views taken from
    // items here and in the processors below stay good for as long as they are needed.
    return processors::wrapList(elements, "[]", [](const json::Array& list) {
        json::Value out = json::Value::array();
        for (const json::Value& item : list) {
            const std::string_view tag = jsonTagName(item);
            // Either tag admits an item, and so does an identifier key under another tag. An
            // account key alone does not, although it can supply the identifier of an item that
            // was admitted.
            if (tag != "mailboxACL" && tag != "acl" && !hasKey(item, "identifier")) {
                continue;
            }
            json::Value e = json::Value::object();
            e.set("identifier", jsonStr(item, {"identifier", "account"}));
            e.set("rights", jsonStrOrEmpty(item, "rights"));
            out.push(std::move(e));
        }
        return out;
    });
}

std::string processMailboxAliasList(std::string_view elements) {
    return processors::wrapList(elements, "[]", [](const json::Array& list) {
        json::Value out = json::Value::array();
        for (const json::Value& item : list) {
            // Items with no text under either key are left out. Order and duplicates are kept as
            // they came.
            if (const std::string_view alias = jsonStr(item, {"alias", "_text"}); !alias.empty()) {
                out.push(alias);
            }
        }
        return out;
    });
}

std::string processMailboxSubList(std::string_view elements) {
    return processors::wrapList(elements, "[]", [](const json::Array& list) {
        json::Value out = json::Value::array();
        for (const json::Value& item : list) {
            const std::string_view tag = jsonTagName(item);
            // A mailbox or account key is enough whatever the tag, and either tag is enough
            // without the keys. The members missing from such an item are then written with their
            // empty forms rather than dropped.
            if (!hasKey(item, "mailbox") && !hasKey(item, "account") && tag != "mailboxSub" &&
                tag != "subscription") {
                continue;
            }
            json::Value e = json::Value::object();
            e.set("mailbox", jsonStrOrEmpty(item, "mailbox"));
            e.set("owner", jsonStr(item, {"owner", "account"}));
            e.set("rights", jsonStrOrEmpty(item, "rights"));
            e.set("subscribed", jsonFlag(item, "subscribed"));
            out.push(std::move(e));
        }
        return out;
    });
}

std::string processRpopList(std::string_view elements) {
    return processors::wrapList(elements, "[]", [](const json::Array& list) {
        json::Value out = json::Value::array();
        for (const json::Value& item : list) {
            const std::string_view tag = jsonTagName(item);
            // The same kind of test as for subscriptions: one of the two host keys or one of the
            // two tags admits the item, so an account may be listed with an empty server.
            if (!hasKey(item, "server") && !hasKey(item, "host") && tag != "rpop" &&
                tag != "rpopServer") {
                continue;
            }
            const std::string_view target = jsonStrOrEmpty(item, "targetMailbox");
            json::Value account = json::Value::object();
            account.set("checkInterval", jsonStrOrEmpty(item, "checkInterval"));
            // On unless switched off: an account with no "enabled" text counts as enabled, and
            // only the exact text "no" disables it.
            account.set("enabled", jsonStrOrEmpty(item, "enabled") != "no");
            account.set("id", jsonStr(item, {"id", "name"}));
            account.set("leaveOnServer", jsonFlag(item, "leaveOnServer"));
            // Lower ports are raised, not rejected: 25 becomes 110 while 995 stays 995. There is
            // no upper limit here.
            account.set("port", std::max(jsonInt(item, "port"), kLowestRpopPort));
            account.set("server", jsonStr(item, {"server", "host"}));
            account.set("ssl", jsonFlag(item, "ssl"));
            // An empty target is replaced, so callers receive a mailbox name in each account.
            account.set("targetMailbox", target.empty() ? std::string_view("INBOX") : target);
            account.set("username", jsonStr(item, {"username", "user"}));
            out.push(std::move(account));
        }
        return out;
    });
}

// With firstElement among the choices, an element that has neither the tag nor a taskId can still
// be read as the new meeting. processMeetingFind leaves that choice out, because there a missing
// meeting is a valid answer.
std::string processMeetingCreate(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        return meeting(
            chooseNodeOrEmpty(list, {byTag("meeting"), byKey("taskId"), firstElement()}));
    });
}

std::string processMeetingFind(std::string_view elements) {
    return processors::wrapList(elements, "null", [](const json::Array& list) {
        const json::Value* node = chooseNode(list, {byTag("meeting"), byKey("taskId")});
        // Not found becomes JSON null, the same text as the empty form, so the caller sees one
        // answer for both.
        return node != nullptr ? meeting(*node) : json::Value();
    });
}

// Looks for documentUrl instead of taskId, since the address and the token are all that this
// result carries.
std::string processMeetingActivate(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        const json::Value& node =
            chooseNodeOrEmpty(list, {byTag("meeting"), byKey("documentUrl"), firstElement()});
        json::Value out = json::Value::object();
        out.set("documentUrl", jsonStr(node, {"documentUrl", "url"}));
        out.set("token", jsonStrOwned(node, "token"));
        return out;
    });
}

} // namespace plenx::exports
