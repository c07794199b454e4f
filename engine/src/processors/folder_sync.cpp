// Folder synchronisation: one folder report, and the reply of a folderSync request.
#include "exports.gen.h"
#include "processors/processor.h"
#include "processors/walk.h"

namespace plenx::exports {

std::string processFolderReportItem(std::string_view element) {
    return processors::wrapValue(element, "{}", [](const json::Value& item) {
        json::Value out = json::Value::object();
        out.set("folder", jsonStrOrEmpty(item, "folder"));
        out.set("mode", jsonStrOrEmpty(item, "mode"));
        out.set("uid", jsonStr(item, {"UID", "uid"}));
        return out;
    });
}

std::string processFolderSyncResponse(std::string_view elements) {
    return processors::wrapList(elements, "[]", [](const json::Array& list) {
        // Every item is passed on; the synchronisation ignores one without a mode.
        json::Value out = json::Value::array();
        for (const json::Value& item : list) {
            json::Value e = json::Value::object();
            e.set("data", item);
            e.set("mode", jsonStrOrEmpty(item, "mode"));
            e.set("uid", jsonStr(item, {"UID", "uid"}));
            out.push(std::move(e));
        }
        return out;
    });
}

} // namespace plenx::exports
