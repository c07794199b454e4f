// libFuzzer target over the element reader and writer, the JSON reader and writer and the
// processor wrapper. Besides crashes and sanitizer reports it checks two properties:
// whatever is read is written again, written text reads back to the same text, and the direct
// element reader agrees with the generic reader.
#include "exports.gen.h"
#include "processors/processor.h"
#include "utils/error_template.h"
#include "utils/json.h"
#include "utils/json_walk.h"
#include "utils/telvo_element.h"
#include "utils/xml.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace plenx;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// A processor touching every walking function, the way real processors read replies.
json::Value walkAll(const json::Array& list) {
    json::Value out = json::Value::object();
    json::Value items = json::Value::array();
    for (const json::Value& item : list) {
        json::Value entry = json::Value::object();
        entry.set("tag", jsonTagName(item));
        entry.set("text", jsonText(item));
        entry.set("name", jsonStr(item, {"name", "fileName", "_text"}));
        entry.set("key", jsonStrOrEmpty(item, "key"));
        entry.set("owned", jsonStrOwned(item, "owned"));
        entry.set("size", jsonInt(item, {"size", "fileSize"}));
        entry.set("float", jsonFloat(item, "balance"));
        entry.set("flag", jsonFlag(item, "enabled"));
        entry.set("children", static_cast<std::uint64_t>(jsonChildren(item).size()));
        if (const json::Value* found = jsonFindByTag(jsonChildren(item), "base64")) {
            entry.set("found", *found);
        }
        items.push(std::move(entry));
    }
    out.set("items", std::move(items));
    if (const json::Value* first = jsonFindByTag(list, "prefs")) {
        out.set("prefs", *first);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    json::Parsed parsed = json::parse(text);
    // The direct element reader must agree with reading the generic value as an element.
    const ElementParsed direct = parseTelvoElementJson(text);
    if (parsed.ok()) {
        const ElementParsed viaValue = readTelvoElement(json::Value(parsed.value));
        check(direct.ok() == viaValue.ok());
        if (direct.ok()) {
            check(writeTelvoElementJson(direct.element) == writeTelvoElementJson(viaValue.element));
        }
    } else {
        check(!direct.ok());
    }
    if (parsed.ok()) {
        const auto written = json::write(parsed.value);
        check(written.has_value()); // the reader only lets valid UTF-8 in
        const json::Parsed again = json::parse(*written);
        check(again.ok());
        check(json::write(again.value) == written);
    }

    const ElementParsed& element = direct;
    if (element.ok()) {
        const auto written = writeTelvoElementJson(element.element);
        check(written.has_value());
        const ElementParsed again = parseTelvoElementJson(*written);
        check(again.ok());
        check(writeTelvoElementJson(again.element) == written);
        (void)writeXmlElement(element.element);
        (void)findElement(element.element, "a");
    } else {
        (void)readErrorObject(element.error, text);
    }

    const std::string result = processors::wrapList(text, "{}", walkAll);
    check(json::parse(result).ok());
    (void)processors::wrapValue(text, "null", [](const json::Value& v) { return v; });
    (void)processors::wrapListText(text, [](const json::Array& list) {
        return list.empty() ? std::string() : std::string(jsonText(list.front()));
    });

    (void)exports::findNode(text, "a");
    (void)exports::serializeXmlNode(text);
    (void)exports::resolveCmds(text);
    (void)exports::parseDate(text);
    (void)exports::parseTELVODate(text);
    (void)exports::verifyTotpCode(text, "123456", 1);
    (void)exports::getOwnerFromPath(text);
    (void)exports::hasRight(text, text);
    return 0;
}
