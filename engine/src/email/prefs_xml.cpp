// The two preference values the mail view keeps as XML dictionaries: the favourite mailboxes
// ("FavoriteMailboxesList") and the user's message labels ("MessageTags"), and label colours.
#include "email/text.h"
#include "exports.gen.h"
#include "utils/json.h"
#include "utils/json_record.h"
#include "utils/json_walk.h"

#include <map>
#include <optional>

namespace plenx::mail {

namespace {

constexpr std::string_view kDefaultLabelColor = "#4B5563";

// Preference replies name their elements by `_tagName`; some readers hand them over with `_name`.
std::string_view elementName(const json::Value& v) {
    return jsonStr(v, {"_tagName", "_name"});
}

// Appends the key of each direct "subKey" child to paths, in document order and with duplicates
// kept. A child with another name, or whose key is missing or not text, is passed over without
// failing the rest. Since it only adds, the caller can gather several lists into one array.
void appendFavoritePaths(const json::Value& list, json::Value& paths) {
    for (const json::Value& child : jsonChildren(list)) {
        if (elementName(child) != "subKey") {
            continue;
        }
        const json::Value* key = child.find("key");
        if (key != nullptr && key->isString()) {
            paths.push(*key->asString());
        }
    }
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// ASCII only: lower and upper case letters lie 32 apart, so 'a' (97) becomes 'A' (65); digits and
// all other bytes come back unchanged.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// An unset member means the stored label had no such entry, and its key is then left out of the
// JSON. That differs from an empty title, which is written as an empty text.
struct LabelStyle {
    std::optional<std::string> color;
    std::optional<std::string> title;
};

// Three outcomes: empty input gives the default colour, "#" with three hex digits is widened to
// six in upper case, and everything else is returned as it came. So "#aabbcc" keeps its lower case
// and "#xyz" or a colour word is not rejected.
std::string normalizedColor(std::string_view color) {
    if (color.empty()) {
        return std::string(kDefaultLabelColor);
    }
    if (color.size() == 4 && color[0] == '#' && isHexDigit(color[1]) && isHexDigit(color[2]) &&
        isHexDigit(color[3])) {
        std::string out = "#";
        // Each digit is written twice, so "#1af" becomes "#11AAFF".
        for (std::size_t i = 1; i < 4; ++i) {
            out += upper(color[i]);
            out += upper(color[i]);
        }
        return out;
    }
    return std::string(color);
}

} // namespace

} // namespace plenx::mail

namespace plenx::exports {

std::string buildFavoritesXml(std::string_view pathsJson) {
    static constexpr std::string_view kEmpty = "<FavoriteMailboxesList/>";
    const json::Parsed parsed = json::parse(pathsJson);
    const json::Array* paths = parsed.value.asArray();
    if (paths == nullptr || paths->empty()) {
        return std::string(kEmpty);
    }
    std::string out = "<FavoriteMailboxesList>";
    for (const json::Value& path : *paths) {
        const std::string* text = path.asString();
        // The paths already in out are dropped too, so the result holds the complete list or
        // nothing: ["Inbox", 3] gives the empty element.
        if (text == nullptr) {
            return std::string(kEmpty); // not a list of paths
        }
        out += "<subKey key=\"";
        mail::appendXmlEscaped(out, *text);
        out += "\"/>";
    }
    out += "</FavoriteMailboxesList>";
    return out;
}

// Accepts three shapes: an array holding the list element, an array whose "prefs" element wraps
// it, or a single object whose children are the entries themselves. The name of that single object
// is not checked. Matching lists found in an array all feed the same result.
std::string parseFavoritesXml(std::string_view dataJson) {
    const json::Parsed parsed = json::parse(dataJson);
    json::Value paths = json::Value::array();
    if (const json::Array* list = parsed.value.asArray()) {
        for (const json::Value& item : *list) {
            const std::string_view name = mail::elementName(item);
            if (name == "FavoriteMailboxesList") {
                mail::appendFavoritePaths(item, paths);
            } else if (name == "prefs") {
                for (const json::Value& child : jsonChildren(item)) {
                    if (mail::elementName(child) == "FavoriteMailboxesList") {
                        mail::appendFavoritePaths(child, paths);
                    }
                }
            }
        }
    } else if (parsed.value.isObject()) {
        mail::appendFavoritePaths(parsed.value, paths);
    }
    return json::write(paths).value_or("[]");
}

// An empty string stands both for unreadable input and for no label worth storing; unlike the
// favourites, there is no empty element for the second case.
std::string buildMessageTagsXml(std::string_view labelsJson) {
    const json::Parsed parsed = json::parse(labelsJson);
    const json::Array* labels = parsed.value.asArray();
    if (labels == nullptr) {
        return {};
    }
    std::string out;
    for (const json::Value& item : *labels) {
        json::RecordReader in(item, {"flag", "title", "color", "editable"});
        std::string flag;
        std::string title;
        std::string color;
        bool editable = false;
        // This check runs before built-in labels are skipped, so one unreadable record of either
        // kind discards the whole list.
        if (!(in.text("flag", flag) && in.text("title", title) && in.text("color", color) &&
              in.boolean("editable", editable))) {
            return {};
        }
        if (!editable || flag.empty()) {
            continue; // built-in labels are not stored
        }
        out += "<subKey key=\"";
        mail::appendXmlEscaped(out, flag);
        out += "\"><subKey key=\"color\">";
        mail::appendXmlEscaped(out, color);
        out += "</subKey><subKey key=\"title\">";
        mail::appendXmlEscaped(out, title);
        out += "</subKey></subKey>";
    }
    if (out.empty()) {
        return {};
    }
    return "<MessageTags>" + out + "</MessageTags>";
}

std::string parseMessageTagsXml(std::string_view elementJson) {
    const json::Parsed parsed = json::parse(elementJson);
    if (!parsed.value.isObject()) {
        return "{}";
    }
    // The map orders labels by flag, so the output order does not depend on the order of the
    // input.
    std::map<std::string, mail::LabelStyle, std::less<>> labels;
    for (const json::Value& label : jsonChildren(parsed.value)) {
        const json::Value* key = label.find("key");
        if (jsonTagName(label) != "subKey" || key == nullptr || !key->isString()) {
            continue;
        }
        mail::LabelStyle style;
        for (const json::Value& entry : jsonChildren(label)) {
            if (jsonTagName(entry) != "subKey") {
                continue;
            }
            const std::string_view which = jsonStrOrEmpty(entry, "key");
            if (which == "color") {
                // An entry with empty text stores the default colour, while a label with no colour
                // entry keeps the member unset.
                style.color = mail::normalizedColor(jsonText(entry));
            } else if (which == "title") {
                style.title = std::string(jsonText(entry));
            }
        }
        // A repeated flag replaces the earlier style as a whole, without merging: a first entry
        // with only a colour and a second with only a title leave just the title.
        labels.insert_or_assign(*key->asString(), std::move(style));
    }
    std::string out;
    json::Writer w(out);
    w.beginObject();
    for (const auto& [flag, style] : labels) {
        w.key(flag).beginObject();
        if (style.color) {
            w.key("color").string(*style.color);
        }
        if (style.title) {
            w.key("title").string(*style.title);
        }
        w.endObject();
    }
    w.endObject();
    // After a writer failure out may hold partial text, so it is given up for an empty object.
    if (!w.ok()) {
        return "{}";
    }
    return out;
}

std::string normalizeColor(std::string_view color) {
    return mail::normalizedColor(color);
}

} // namespace plenx::exports
