/*
 * Splits address lines into items, writes them as JSON arrays, and reduces file names to a small
 * set of ASCII characters. splitAddressList does the splitting that respects quotes;
 * splitAddresses writes its items unchanged, while parseRecipients takes each one apart into
 * address and name. parseAddresses does not use it and cuts at every comma, quoted or not. The
 * functions that return JSON fall back to "[]" when the writer reports a failure, so a partial
 * array is never returned.
 */
#include "email/addresses.h"

#include "email/text.h"
#include "exports.gen.h"
#include "utils/json.h"

namespace plenx::mail {

namespace {

// An apostrophe can open a quote only at the start of the text or after a blank or comma. In
// "O'Brien" the character before it is a letter, so it stays part of the name.
bool opensQuote(std::string_view s, std::size_t i) {
    return i == 0 || isBlank(s[i - 1]) || s[i - 1] == ',';
}

bool closesQuote(std::string_view s, std::size_t i) {
    return i + 1 == s.size() || isBlank(s[i + 1]) || s[i + 1] == '<' || s[i + 1] == ',';
}

void addItem(std::vector<std::string>& items, std::string_view item) {
    const std::string_view t = trim(item);
    if (!t.empty()) {
        items.emplace_back(t);
    }
}

// Removes every run of the given characters at both ends.
std::string_view stripEnds(std::string_view s, std::string_view chars) {
    const std::size_t b = s.find_first_not_of(chars);
    if (b == std::string_view::npos) {
        return {};
    }
    const std::size_t e = s.find_last_not_of(chars);
    return s.substr(b, e - b + 1);
}

} // namespace

std::vector<std::string> splitAddressList(std::string_view s) {
    constexpr std::size_t kNone = std::string_view::npos;
    // Scanning from the end: the first apostrophe at or after i that can close a single-quoted
    // run, and the first "<" at or after i.
    std::vector<std::size_t> nextClose(s.size() + 1, kNone);
    std::vector<std::size_t> nextBracket(s.size() + 1, kNone);
    // Filling from the back lets each entry reuse the one after it, so the split stays linear
    // however many apostrophes there are. The extra slot at s.size() holds kNone and makes i + 1 a
    // valid index for the last character.
    for (std::size_t i = s.size(); i-- > 0;) {
        nextClose[i] = s[i] == '\'' && closesQuote(s, i) ? i : nextClose[i + 1];
        nextBracket[i] = s[i] == '<' ? i : nextBracket[i + 1];
    }
    std::vector<std::string> items;
    std::size_t itemStart = 0;
    bool inDouble = false;
    bool inBrackets = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"' && !inBrackets) {
            inDouble = !inDouble;
        } else if (c == '\'' && !inDouble && !inBrackets && opensQuote(s, i)) {
            // A quote only when its run closes before the end and before any address; otherwise
            // the apostrophe is a letter ("'Tis <a@x>"). Inside the run everything is literal.
            const std::size_t close = nextClose[i + 1];
            // For "'Doe, J' <j@y>" the quote closes at 7 and the bracket is at 9, so i jumps to 7
            // and the comma at 4 is never seen. Without a bracket kNone is the largest value, so
            // any closing apostrophe passes.
            if (close != kNone && close < nextBracket[i + 1]) {
                i = close;
            }
        } else if (c == '<' && !inDouble) {
            inBrackets = true;
        } else if (c == '>' && !inDouble) {
            inBrackets = false;
        } else if (c == ',' && !inDouble && !inBrackets) {
            addItem(items, s.substr(itemStart, i - itemStart));
            itemStart = i + 1;
        }
    }
    // The last item has no comma after it. It also takes everything that follows a double quote or
    // bracket left open.
    addItem(items, s.substr(itemStart));
    return items;
}

} // namespace plenx::mail

namespace plenx::exports {

std::string splitAddresses(std::string_view s) {
    std::string out;
    json::Writer w(out);
    w.beginArray();
    for (const std::string& item : mail::splitAddressList(s)) {
        w.string(item);
    }
    w.endArray();
    if (!w.ok()) {
        return "[]";
    }
    return out;
}

std::string parseAddresses(std::string_view addressStr) {
    std::string out;
    json::Writer w(out);
    w.beginArray();
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = addressStr.find(',', from);
        // At the last piece comma is npos, so the count is huge and substr cuts it at the end of
        // the text.
        const std::string_view piece = mail::trim(addressStr.substr(from, comma - from));
        // The last brackets count, so "A <b> <c@x>" gives the address c@x and the name "A <b>".
        const std::size_t open = piece.rfind('<');
        const std::size_t close = piece.rfind('>');
        if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
            w.beginObject();
            w.key("email").string(piece.substr(open + 1, close - open - 1));
            w.key("name").string(mail::stripEnds(mail::trim(piece.substr(0, open)), "\"'"));
            w.endObject();
        } else if (piece.find('@') != std::string_view::npos) {
            w.beginObject();
            w.key("email").string(piece);
            w.key("name").string("");
            w.endObject();
        }
        if (comma == std::string_view::npos) {
            break;
        }
        from = comma + 1;
    }
    w.endArray();
    if (!w.ok()) {
        return "[]";
    }
    return out;
}

std::string parseRecipients(std::string_view input) {
    std::string out;
    json::Writer w(out);
    w.beginArray();
    for (const std::string& item : mail::splitAddressList(input)) {
        const std::string_view s = item;
        const std::size_t open = s.find('<');
        // The search for ">" starts at the "<", so a stray ">" earlier in the name is ignored.
        const std::size_t close = open == std::string_view::npos ? open : s.find('>', open);
        if (open != std::string_view::npos && close != std::string_view::npos) {
            const std::string_view email = mail::trim(s.substr(open + 1, close - open - 1));
            if (!email.empty()) {
                // The second trim removes blanks that stood inside the quotes. Single quotes stay
                // in the name here, while parseAddresses strips them too.
                const std::string_view name =
                    mail::trim(mail::stripEnds(mail::trim(s.substr(0, open)), "\""));
                w.beginObject();
                w.key("email").string(email);
                if (!name.empty()) {
                    w.key("realName").string(name);
                }
                w.endObject();
                continue;
            }
        }
        // Reached without a bracket pair or with an empty one. The brackets are dropped and the
        // rest counts as the address, with no check for "@": "Anna <>" gives the email "Anna".
        std::string bare;
        for (char c : s) {
            if (c != '<' && c != '>') {
                bare += c;
            }
        }
        const std::string_view email = mail::trim(bare);
        if (!email.empty()) {
            w.beginObject();
            w.key("email").string(email);
            w.endObject();
        }
    }
    w.endArray();
    if (!w.ok()) {
        return "[]";
    }
    return out;
}

std::string sanitizeFilename(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (keep) {
            // The test looks at the output, so a kept "_" also absorbs what follows: "a_ b"
            // becomes "a_b", but "a _b" becomes "a__b".
            out += c;
        } else if (out.empty() || out.back() != '_') {
            // Bytes of one non-ASCII character fold into a single "_" like any other run.
            out += '_';
        }
    }
    return out;
}

} // namespace plenx::exports
