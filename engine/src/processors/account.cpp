// Account security: one-time-code state and set-up image, the S/MIME certificate and the recovery
// address.
#include "exports.gen.h"
#include "processors/processor.h"
#include "processors/walk.h"

namespace plenx::exports {

namespace {

// The text of the element's first `base64` child that has text, else its own text.
std::string_view base64OrText(const json::Value& item) {
    // A `base64` child without text is passed over, so a later one can still supply the result.
    // The view returned is not a copy: the text behind it must outlive its use.
    for (const json::Value& child : jsonChildren(item)) {
        if (jsonTagName(child) == "base64" && !jsonText(child).empty()) {
            return jsonText(child);
        }
    }
    return jsonText(item);
}

} // namespace

std::string processTwoFactorInfo(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        // An empty list reads from the empty object, so all five keys are written in either case
        // and front() is never called on an empty list.
        const json::Value& node = list.empty() ? processors::emptyObject() : list.front();
        json::Value out = json::Value::object();
        out.set("enabled", jsonFlag(node, "enabled"));
        out.set("qrCode", jsonStrOwned(node, "qrCode"));
        out.set("secret", jsonStrOwned(node, "secret"));
        out.set("setupRequired", jsonFlag(node, "setupRequired"));
        out.set("type", jsonStr(node, {"type", "method"}));
        return out;
    });
}

std::string processTotpSetup(std::string_view elements) {
    return processors::wrapListText(elements, [](const json::Array& list) -> std::string_view {
        // The first item that yields text ends the search; items with none are passed over, so
        // texts "" and "abc" give "abc".
        for (const json::Value& item : list) {
            if (const std::string_view found = base64OrText(item); !found.empty()) {
                return found;
            }
        }
        return {};
    });
}

std::string processSMIMECert(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        const json::Value* node = processors::chooseNode(
            list, {processors::byTag("certificate"), processors::byTag("x509")});
        json::Value out = json::Value::object();
        // Without a certificate the answer holds `exists` alone, so a reader has to check it
        // before the other keys.
        if (node == nullptr) {
            out.set("exists", false);
            return out;
        }
        // From here on every read, `email` included, goes to the inner `x509` element; fields on
        // the element around it no longer count.
        if (const json::Value* inner = processors::firstChild(*node, "x509")) {
            node = inner;
        }
        // The subject starts from the node's own field and a `subject` child replaces it. Issuer
        // and dates come from children only and stay empty without them; of repeated children the
        // last wins.
        std::string_view subject = jsonStrOrEmpty(*node, "subject");
        std::string_view issuer;
        std::string_view validFrom;
        std::string_view validTo;
        for (const json::Value& child : jsonChildren(*node)) {
            const std::string_view tag = jsonTagName(child);
            if (tag == "subject") {
                subject = jsonText(child);
            } else if (tag == "issuer") {
                issuer = jsonText(child);
            } else if (tag == "validFrom") {
                validFrom = jsonText(child);
            } else if (tag == "validTill") {
                // The input's `validTill` leaves as `validTo`.
                validTo = jsonText(child);
            }
        }
        out.set("email", jsonStrOwned(*node, "email"));
        out.set("exists", true);
        out.set("issuer", issuer);
        out.set("subject", subject);
        out.set("validFrom", validFrom);
        out.set("validTo", validTo);
        return out;
    });
}

std::string processFallbackEmail(std::string_view elements) {
    return processors::wrapListText(elements, [](const json::Array& list) -> std::string_view {
        // Items with an empty result are skipped; if none has text, the result is an empty view.
        for (const json::Value& item : list) {
            if (const std::string_view found = jsonStr(item, {"email", "_text"}); !found.empty()) {
                return found;
            }
        }
        return {};
    });
}

} // namespace plenx::exports
