// Preferences after sign-in, and the directory books kept in one of them.
#include "exports.gen.h"
#include "processors/processor.h"
#include "processors/walk.h"

namespace plenx::exports {

namespace {

using processors::appendMember;

// One mailbox's sort order from a MailboxesSort entry; later "field"/"order" entries win.
json::Value sortOrder(const json::Value& entry) {
    std::string_view field = "INTERNALDATE";
    std::string_view order = "desc";
    for (const json::Value& setting : jsonChildren(entry)) {
        if (jsonTagName(setting) != "subKey") {
            continue;
        }
        const std::string_view key = jsonStrOrEmpty(setting, "key");
        if (key == "field") {
            field = jsonText(setting);
        } else if (key == "order") {
            order = jsonText(setting);
        }
    }
    json::Value out = json::Value::object();
    out.set("field", field);
    out.set("order", order);
    return out;
}

} // namespace

std::string processPrefsResponse(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        json::Value sorts = json::Value::object();
        json::Value prefs = json::Value::object();
        if (const json::Value* root = jsonFindByTag(list, "prefs")) {
            for (const json::Value& child : jsonChildren(*root)) {
                const std::string_view tag = jsonTagName(child);
                if (tag.empty()) {
                    continue;
                }
                if (tag == "MailboxesSort") {
                    for (const json::Value& entry : jsonChildren(child)) {
                        const std::string_view mailbox = jsonStrOrEmpty(entry, "key");
                        if (jsonTagName(entry) == "subKey" && !mailbox.empty()) {
                            appendMember(sorts, mailbox, sortOrder(entry));
                        }
                    }
                } else if (tag == "DirectoryBooks") {
                    // Kept as the element itself: processDirectoryBooks reads its children.
                    appendMember(prefs, tag, child);
                } else {
                    appendMember(prefs, tag, jsonText(child));
                }
            }
        }
        json::Value out = json::Value::object();
        out.set("mailboxesSort", std::move(sorts));
        out.set("prefs", std::move(prefs));
        return out;
    });
}

std::string processDirectoryBooks(std::string_view value) {
    return processors::wrapValue(value, "[]", [](const json::Value& arg) {
        const json::Value* enable = arg.find("enableDomainBooks");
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
            hasDomain = hasDomain || baseDN == "$domain$";
        };
        if (books != nullptr) {
            for (const json::Value& child : jsonChildren(*books)) {
                const std::string_view key = jsonStrOrEmpty(child, "key");
                const std::string_view tag = jsonTagName(child);
                if (!key.empty()) {
                    add(key, jsonText(child));
                } else if (!tag.empty() && tag.front() != '_') {
                    add(tag, jsonText(child));
                }
            }
        }
        if (domainBooks && !hasDomain) {
            add("(My Domain)", "$domain$");
        }
        return out;
    });
}

} // namespace plenx::exports
