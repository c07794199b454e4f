/*
 * Formats header child elements as display strings and gathers them by tag name. The two lookup
 * functions pass each matching child through headerText, and joinHeaderTexts turns a gathered list
 * into one line. The results are owned strings, so they don't depend on the parsed elements
 * afterwards.
 */
#include "email/header_text.h"

namespace plenx::mail {

std::string headerText(const TelvoElement& child) {
    const std::string_view text = child.text ? std::string_view(*child.text) : std::string_view();
    const std::string_view name = child.attributeText("realName");
    if (name.empty()) {
        return std::string(text);
    }
    if (text.empty()) {
        return std::string(name);
    }
    std::string out;
    // The 5 extra bytes are the space, "<" and ">" plus the two optional quotes.
    out.reserve(name.size() + text.size() + 5);
    const bool quote = name.find_first_of(",;") != std::string_view::npos;
    if (quote) {
        out += '"';
    }
    out += name;
    if (quote) {
        out += '"';
    }
    out += " <";
    out += text;
    out += '>';
    return out;
}

std::string firstHeaderText(const TelvoElement& parent, std::string_view name) {
    const TelvoElement* child = parent.firstChild(name);
    return child ? headerText(*child) : std::string();
}

std::vector<std::string> allHeaderTexts(const TelvoElement& parent, std::string_view name) {
    std::vector<std::string> out;
    for (const TelvoElement& child : parent.childList()) {
        if (child.tagName != name) {
            continue;
        }
        std::string t = headerText(child);
        if (!t.empty()) {
            out.push_back(std::move(t));
        }
    }
    return out;
}

std::string joinHeaderTexts(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) {
        // Tests the output, not the position, so empty texts at the front leave no leading ", ".
        if (!out.empty()) {
            out += ", ";
        }
        out += t;
    }
    return out;
}

} // namespace plenx::mail
