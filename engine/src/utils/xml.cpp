/*
 * Writes element trees as XML and escapes text for it. The recursive writeXmlElement appends a
 * whole tree to one output string and sends attribute values and text through appendFiltered,
 * which takes the escape rule as a function returning a replacement, or nullptr to keep the
 * character. appendEscapedXmlText has its own loop, because it drops no characters. The exported
 * functions parse their JSON argument into an element first and answer with an empty string or
 * "null" when that fails.
 */
#include "utils/xml.h"

#include "exports.gen.h"

namespace plenx {

namespace {

// Copies `text` with the given escapes, leaving out characters XML 1.0 forbids.
template <class Escape>
void appendFiltered(std::string& out, std::string_view text, Escape escape) {
    const char* p = text.data();
    const char* end = p + text.size();
    // Marks the first byte not yet copied. Plain bytes are passed over and copied as one run when
    // a replacement, a dropped character or the end is reached.
    const char* start = p;
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        const char* replacement = nullptr;
        std::size_t skip = 0;
        if (c < 0x20) {
            if (c != '\t' && c != '\n' && c != '\r') {
                skip = 1;
            }
        } else if (c == 0xEF && end - p >= 3 && static_cast<unsigned char>(p[1]) == 0xBF &&
                   (static_cast<unsigned char>(p[2]) == 0xBE ||
                    static_cast<unsigned char>(p[2]) == 0xBF)) {
            // These are the bytes EF BF BE and EF BF BF. The length is tested before p[1] and
            // p[2], so a text cut off after EF is not read past its end.
            skip = 3; // U+FFFE, U+FFFF
        } else {
            replacement = escape(static_cast<char>(c));
        }
        if (skip == 0 && replacement == nullptr) {
            continue;
        }
        out.append(start, p);
        if (replacement != nullptr) {
            out += replacement;
            start = p + 1;
        } else {
            // The loop's own ++p supplies the last step: for a skip of 3, p moves by 2 here and
            // the next run starts one byte further.
            p += skip - 1;
            start = p + 1;
        }
    }
    out.append(start, end);
}

// ">" and the apostrophe can stay, because writeXmlElement puts values between double quotes.
const char* attributeEscape(char c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '"':
        return "&quot;";
    case '<':
        return "&lt;";
    default:
        return nullptr;
    }
}

const char* textEscape(char c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    default:
        return nullptr;
    }
}

const char* cardEscape(char c) {
    return c == '"' ? "&quot;" : textEscape(c);
}

} // namespace

void appendCardEscaped(std::string& out, std::string_view text) {
    appendFiltered(out, text, cardEscape);
}

void writeXmlElement(const TelvoElement& e, std::string& out) {
    out += '<';
    out += e.tagName;
    for (const json::Member& a : e.attributes) {
        const std::string* value = a.value.asString();
        if (value == nullptr) {
            continue;
        }
        out += ' ';
        out += a.key;
        out += "=\"";
        appendFiltered(out, *value, attributeEscape);
        out += '"';
    }
    // Judged before filtering, so a text holding nothing but forbidden characters gives an opening
    // and a closing tag with nothing between them, not a self-closing one.
    const bool hasText = e.text && !e.text->empty();
    if (!hasText && !e.hasChildren()) {
        out += "/>";
        return;
    }
    out += '>';
    if (hasText) {
        appendFiltered(out, *e.text, textEscape);
    }
    for (const TelvoElement& child : e.childList()) {
        writeXmlElement(child, out);
    }
    out += "</";
    out += e.tagName;
    out += '>';
}

std::string writeXmlElement(const TelvoElement& e) {
    std::string out;
    writeXmlElement(e, out);
    return out;
}

void appendEscapedXmlText(std::string& out, std::string_view text) {
    const char* start = text.data();
    const char* end = start + text.size();
    for (const char* p = start; p < end; ++p) {
        const char* r = nullptr;
        switch (*p) {
        case '&':
            r = "&amp;";
            break;
        case '<':
            r = "&lt;";
            break;
        case '>':
            r = "&gt;";
            break;
        case '"':
            r = "&quot;";
            break;
        case '\'':
            r = "&apos;";
            break;
        default:
            // Leaves the byte in the pending run. For "a'b" the apostrophe first flushes "a", then
            // adds its entity, and the final append copies "b".
            continue;
        }
        out.append(start, p);
        out += r;
        start = p + 1;
    }
    out.append(start, end);
}

std::string escapeXmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscapedXmlText(out, text);
    return out;
}

// The result points into root's own tree, so it lasts only as long as root stays alive and
// unchanged.
const TelvoElement* findElement(const TelvoElement& root, std::string_view tagName) {
    if (root.tagName == tagName) {
        return &root;
    }
    for (const TelvoElement& child : root.childList()) {
        // A match deep inside an earlier child wins over a later child that matches directly.
        if (const TelvoElement* found = findElement(child, tagName)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace plenx

namespace plenx::exports {

std::string serializeXmlNode(std::string_view element) {
    const ElementParsed parsed = parseTelvoElementJson(element);
    if (!parsed.ok()) {
        return {};
    }
    return writeXmlElement(parsed.element);
}

std::string findNode(std::string_view element, std::string_view tagName) {
    const ElementParsed parsed = parseTelvoElementJson(element);
    if (!parsed.ok()) {
        return "null";
    }
    const TelvoElement* found = findElement(parsed.element, tagName);
    if (found == nullptr) {
        return "null";
    }
    // The answer is also "null" when a string of the found element is not valid UTF-8. `found`
    // points into `parsed`, so it has to be written out before this function returns.
    return writeTelvoElementJson(*found).value_or("null");
}

std::string escapeXml(std::string_view text) {
    return escapeXmlText(text);
}

} // namespace plenx::exports
