// Calls, balance, chat rooms and presence probes.
#include "exports.gen.h"
#include "processors/processor.h"
#include "processors/walk.h"

namespace plenx::exports {

using processors::byKey;
using processors::byTag;
using processors::chooseNodeOrEmpty;
using processors::firstElement;
using processors::hasKey;

std::string processBalance(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        // The lookup hands back a reference, so the reads below need no null check.
        const json::Value& node = chooseNodeOrEmpty(list, {byTag("balance"), firstElement()});
        const std::string_view currency = jsonStrOrEmpty(node, "currency");
        json::Value out = json::Value::object();
        out.set("balance", jsonFloat(node, "balance"));
        // A missing limit is written as a default-constructed value instead of a number, which
        // keeps it distinct from a limit of 0.
        out.set("creditLimit", hasKey(node, "creditLimit")
                                   ? json::Value(jsonFloat(node, "creditLimit"))
                                   : json::Value());
        // A missing and an empty currency are treated alike: "" becomes "USD", while "EUR" stays.
        out.set("currency", currency.empty() ? std::string_view("USD") : currency);
        return out;
    });
}

std::string processCallHistory(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        json::Value calls = json::Value::array();
        // The total is taken from the `callHistory` element, not counted: a stated total of 120
        // beside two `cdr` items gives 120 and a list of two. Without that element it stays 0.
        std::int64_t total = 0;
        for (const json::Value& item : list) {
            const std::string_view tag = jsonTagName(item);
            // This test comes before the filter so that the summary element never becomes a call,
            // even if it has a `peer` key.
            if (tag == "callHistory") {
                total = jsonInt(item, "total");
                continue;
            }
            // Either tag is enough by itself; an element with another tag needs a `peer` key. One
            // that has only `remoteParty` therefore gets in by its tag alone.
            if (tag != "call" && tag != "cdr" && !hasKey(item, "peer")) {
                continue;
            }
            const std::string_view direction = jsonStr(item, {"direction", "type"});
            json::Value call = json::Value::object();
            // Only the exact texts "incoming" and "in" count as incoming; everything else, an
            // empty direction included, is written as "outgoing".
            call.set("direction",
                     direction == "incoming" || direction == "in" ? "incoming" : "outgoing");
            call.set("duration", jsonInt(item, "duration"));
            call.set("id", jsonStrOrEmpty(item, "id"));
            call.set("peer", jsonStr(item, {"peer", "remoteParty"}));
            call.set("peerName", jsonStrOwned(item, "peerName"));
            call.set("startTime", jsonStr(item, {"startTime", "timestamp"}));
            call.set("status", jsonStr(item, {"status", "result"}));
            calls.push(std::move(call));
        }
        json::Value out = json::Value::object();
        out.set("calls", std::move(calls));
        out.set("total", total);
        return out;
    });
}

std::string processCallStart(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        // An element with a `callId` key is asked for ahead of the plain first element, so the
        // call need not lead the list.
        const json::Value& node = chooseNodeOrEmpty(list, {byKey("callId"), firstElement()});
        json::Value out = json::Value::object();
        out.set("callId", jsonStrOrEmpty(node, "callId"));
        out.set("legId", jsonStr(node, {"callLegId", "legId"}));
        return out;
    });
}

std::string processCliExecute(std::string_view elements) {
    // The result here is a JSON string, not an object, so the text passed along is a quoted empty
    // string where the other functions give "{}" or "[]".
    return processors::wrapList(elements, R"("")", [](const json::Array& list) {
        // front() needs an element, so the empty list is answered first.
        if (list.empty()) {
            return json::Value("");
        }
        return json::Value(jsonStr(list.front(), {"_text", "output", "result"}));
    });
}

std::string processMucList(std::string_view elements) {
    return processors::wrapList(elements, "[]", [](const json::Array& list) {
        json::Value out = json::Value::array();
        for (const json::Value& item : list) {
            const std::string_view tag = jsonTagName(item);
            // A `jid` key admits an element whatever its tag; a `room` or `item` is kept even
            // without one and then has an empty `jid`.
            if (!hasKey(item, "jid") && tag != "room" && tag != "item") {
                continue;
            }
            const std::string_view jid = jsonStrOrEmpty(item, "jid");
            const std::string_view name = jsonStrOrEmpty(item, "name");
            json::Value room = json::Value::object();
            room.set("description", jsonStrOwned(item, "description"));
            room.set("jid", jid);
            // A room without a name shows its `jid`: name "" with jid "room1" gives "room1".
            room.set("name", name.empty() ? jid : name);
            out.push(std::move(room));
        }
        return out;
    });
}

std::string processPresenceProbe(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        const json::Value& node =
            chooseNodeOrEmpty(list, {byTag("presence"), byKey("show"), firstElement()});
        const std::string_view show = jsonStrOrEmpty(node, "show");
        // The order of the tests matters: type "unavailable" gives "offline" even when `show` is
        // "away". Otherwise a non-empty `show` is passed on unchanged, and with neither the status
        // stays "online".
        std::string_view status = "online";
        if (jsonStrOrEmpty(node, "type") == "unavailable") {
            status = "offline";
        } else if (!show.empty()) {
            status = show;
        }
        json::Value out = json::Value::object();
        out.set("resource", jsonStrOwned(node, "resource"));
        out.set("status", status);
        // The input's `status` text goes out as `statusText`, because the output's `status` holds
        // the state worked out above.
        out.set("statusText", jsonStrOwned(node, "status"));
        return out;
    });
}

} // namespace plenx::exports
