/*
 * Turns folder-report items into JSON summaries, one item at a time or a whole list. The item text
 * is parsed to an element, summarizeItem gathers its headers, date, size and flags into an Email,
 * and the Email writer puts that out as JSON. An item that yields no message ends as "null" in the
 * single form and is left out of the list form. No state is kept between calls, and the exported
 * functions report failure through the text they return.
 */
#include "email/summary.h"

#include "email/header_text.h"
#include "email/text.h"
#include "exports.gen.h"
#include "utils/dates.h"
#include "utils/error_template.h"
#include "utils/utf8.h"

namespace plenx::mail {

// "(Seen, -Deleted,, Flagged)" gives "Seen" and "Flagged". The loop works on views into bare, so
// each kept piece is copied into the result before bare goes away.
std::vector<std::string> splitFlags(std::string_view flagsText) {
    std::string bare;
    bare.reserve(flagsText.size());
    for (char c : flagsText) {
        if (c != '(' && c != ')') {
            bare += c;
        }
    }
    std::vector<std::string> flags;
    std::string_view rest = trim(bare);
    if (rest.empty()) {
        return flags;
    }
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = trim(rest.substr(0, comma));
        if (!piece.empty() && piece[0] != '-') {
            flags.emplace_back(piece);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        // After a trailing comma rest is empty: the next round finds no comma, drops the empty
        // piece and ends.
        rest.remove_prefix(comma + 1);
    }
    return flags;
}

// The view may point into the item's own child, so the item must outlive it.
std::string_view internalDateText(const TelvoElement& item) {
    const TelvoElement* d = item.firstChild("INTERNALDATE");
    if (d == nullptr) {
        return {};
    }
    std::string_view text = d->attributeText("localTime");
    if (text.empty() && d->text) {
        text = *d->text;
    }
    return text;
}

std::optional<Email> summarizeItem(const TelvoElement& item, std::string_view folder) {
    Email e;
    e.toList = allHeaderTexts(item, "E-To");
    e.ccList = allHeaderTexts(item, "E-Cc");
    e.bccList = allHeaderTexts(item, "E-Bcc");
    e.to = joinHeaderTexts(e.toList);
    e.cc = joinHeaderTexts(e.ccList);
    e.bcc = joinHeaderTexts(e.bccList);
    e.from = firstHeaderText(item, "E-From");
    e.subject = firstHeaderText(item, "Subject");
    if (e.subject.empty()) {
        e.subject = "(No Subject)";
    }
    const std::string_view dateText = internalDateText(item);
    e.date = isoFromTelvoDate(dateText);
    const std::string sizeText = firstHeaderText(item, "SIZE");
    const std::string flagsText = firstHeaderText(item, "FLAGS");
    const std::string contentType = firstHeaderText(item, "Content-Type");

    // The placeholder is already set here, so a message whose real subject is "(No Subject)"
    // counts as having none. A size such as "512" is enough to keep an item without sender and
    // subject.
    if (e.from.empty() && e.subject == "(No Subject)" && (sizeText.empty() || sizeText == "0")) {
        return std::nullopt;
    }

    e.flags = splitFlags(flagsText);
    // Names must match in exact case. "-Seen" cannot mark a message as read, because splitFlags
    // has already dropped it.
    for (const std::string& f : e.flags) {
        if (f == "$HasAttachment" || f == "Attachment" || f == "$Attachment") {
            e.hasAttachment = true;
        } else if (f == "Seen") {
            e.read = true;
        } else if (f == "Flagged") {
            e.flagged = true;
        }
    }
    // Media types are case-insensitive (RFC 2045): "Multipart/Mixed" carries attachments too.
    if (!e.hasAttachment && containsNoCase(contentType, "multipart/mixed")) {
        e.hasAttachment = true;
    }
    e.uid = std::string(item.attributeText("UID"));
    e.folder = std::string(folder);
    // A size that is not a plain number, or does not fit 64 bits, becomes 0 instead of costing the
    // item.
    e.size = parseUnsigned64(sizeText).value_or(0);
    return e;
}

std::string summaryErrorObject(std::string_view readerMessage, std::string_view argument) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::string_view preview = utf8::prefixAtBoundary(argument, kErrorPreviewBytes);
    std::string out;
    // A first guess, not a limit: 40 covers the 33 fixed bytes, but a control character grows from
    // one byte to six.
    out.reserve(40 + readerMessage.size() + preview.size() * 2);
    out += "{\"_error\":\"json: ";
    auto copy = [&out](std::string_view text) {
        const char* end = text.data() + text.size();
        for (const char* p = text.data(); p < end; ++p) {
            const char c = *p;
            // Plain char may be signed; bytes from 0x80 up would then be negative and pass the
            // control character test.
            const auto b = static_cast<unsigned char>(c);
            if (c == '"') {
                out += '\'';
            } else if (c == '\\') {
                out += "\\\\";
            } else if (b < 0x20) {
                out += "\\u00";
                out += kHex[b >> 4];
                out += kHex[b & 0xF];
            } else if (b >= 0x80) {
                const std::size_t n = utf8::sequenceLength(p, end);
                if (n == 0) {
                    // Native callers only: the binding always passes well-formed UTF-8.
                    out += "\xEF\xBF\xBD"; // U+FFFD
                } else {
                    out.append(p, n);
                    // The loop header adds the last step: a three-byte character moves p by two
                    // here and by one there.
                    p += n - 1;
                }
            } else {
                out += c;
            }
        }
    };
    copy(readerMessage);
    out += "\",\"_preview\":\"";
    copy(preview);
    out += "\"}";
    return out;
}

} // namespace plenx::mail

namespace plenx::exports {

std::string parseEmailSummary(std::string_view itemJson, std::string_view folder) {
    const ElementParsed parsed = parseTelvoElementJson(itemJson);
    if (!parsed.ok()) {
        return mail::summaryErrorObject(parsed.error, itemJson);
    }
    const std::optional<mail::Email> email = mail::summarizeItem(parsed.element, folder);
    if (!email) {
        return "null";
    }
    std::string out;
    if (!mail::writeEmailTo(out, *email)) {
        return "null";
    }
    return out;
}

std::string parseEmailSummaries(std::string_view itemsJson, std::string_view folder) {
    std::string out;
    out.reserve(itemsJson.size() / 4 * 3); // a summary takes about 70% of its item's text
    json::Writer w(out);
    w.beginArray();
    // One unreadable item never costs the others; text that is no JSON list costs all.
    const bool read = forEachTelvoElementJson(itemsJson, [&](const TelvoElement& element) {
        // Items without a message are skipped, so positions in the result need not match positions
        // in the input.
        if (const std::optional<mail::Email> email = mail::summarizeItem(element, folder)) {
            mail::writeEmail(w, *email);
        }
    });
    if (!read) {
        return "[]";
    }
    w.endArray();
    if (!w.ok()) {
        return "[]";
    }
    return out;
}

std::string resolveFlags(std::string_view flagsJson) {
    const json::Parsed parsed = json::parse(flagsJson);
    const json::Array* items = parsed.value.asArray();
    if (items == nullptr) {
        return "[]";
    }
    // All entries are checked before anything is written: one that is not a string turns the whole
    // answer into "[]".
    for (const json::Value& item : *items) {
        if (!item.isString()) {
            return "[]";
        }
    }
    std::string out;
    json::Writer w(out);
    w.beginArray();
    for (const json::Value& item : *items) {
        const std::string& flag = *item.asString();
        // Unlike splitFlags, this neither trims nor drops empty entries: ["Seen","-Flagged",""]
        // gives ["Seen",""].
        if (flag.empty() || flag[0] != '-') {
            w.string(flag);
        }
    }
    w.endArray();
    if (!w.ok()) {
        return "[]";
    }
    return out;
}

} // namespace plenx::exports
