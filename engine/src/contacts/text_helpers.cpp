// Text helpers of the contact import and of "add sender to contacts": CSV rows, phone number
// normalisation, and the phone numbers and web address of a message signature.
#include "contacts/contact.h"
#include "email/text.h"
#include "exports.gen.h"
#include "utils/json.h"

#include <array>
#include <set>

namespace plenx::contacts {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Closes the current field. Trimming also applies to quoted fields, so blanks at the edges do not
// survive quoting, and clearing the buffer lets the next field start empty.
void endField(std::string& field, std::vector<std::string>& row) {
    row.emplace_back(mail::trim(field));
    field.clear();
}

// One pass over the text with a single quoted flag, so commas and line breaks inside quotes stay
// in the field. The text a,"b ""c"", d" becomes one row with the two fields a and b "c", d. Rows
// are not padded to equal length, and a blank line gives a row with one empty field.
std::vector<std::vector<std::string>> csvRows(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    std::size_t i = 0;
    while (i < text.size()) {
        // Whole characters: a multi-byte character is copied as one.
        const std::size_t n = std::max<std::size_t>(1, mail::firstCharacterLength(text.substr(i)));
        const char c = text[i];
        if (n > 1) {
            field.append(text.substr(i, n));
            i += n;
            continue;
        }
        if (quoted) {
            if (c == '"') {
                // A doubled quote inside quotes stands for one literal quote. Both bytes are
                // consumed here, otherwise the second would reopen a quoted section.
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    i += 2;
                    continue;
                }
                quoted = false;
            } else {
                field += c;
            }
            ++i;
            continue;
        }
        if (c == ',') {
            endField(field, row);
        } else if (c == '\n') {
            endField(field, row);
            rows.push_back(std::move(row));
            // The vector was moved from, so clearing it puts it back into a known empty state for
            // the next row.
            row.clear();
        } else if (c == '"') {
            quoted = true;
        } else if (c != '\r') {
            field += c;
        }
        ++i;
    }
    // The last row may lack a line feed. Testing the row as well as the field keeps the empty last
    // field of "a,", while a text ending in a line feed gets no extra row.
    if (!field.empty() || !row.empty()) {
        endField(field, row);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Strips the separators, then applies the prefix rules in order. "0170 1234567" becomes
// "+491701234567" by the first rule, "0049 170 1234567" gives the same by the second, and "49 170
// 1234567" by the third. A short number such as "12345" matches none and stays as it is.
std::string normalizedPhone(std::string_view phone) {
    std::string s;
    for (char c : phone) {
        if (c != ' ' && c != '\t' && c != '(' && c != ')' && c != '-' && c != '.') {
            s += c;
        }
    }
    if (s.empty()) {
        return s;
    }
    // A single leading zero is replaced by the German country code. A double zero must be excepted
    // here, or the international form would lose its first zero and never reach the next rule.
    if (s[0] == '0' && !(s.size() > 1 && s[1] == '0')) {
        s = "+49" + s.substr(1);
    }
    if (s.size() >= 2 && s[0] == '0' && s[1] == '0') {
        s = "+" + s.substr(2);
    }
    // Only more than ten characters without a plus are taken as already holding a country code;
    // shorter ones are left alone.
    if (s.size() > 10 && s[0] != '+') {
        s = "+" + s;
    }
    return s;
}

// The lines are views into the body, which must outlive them. An empty body gives one empty line,
// and a final line feed gives an empty last line. A carriage return is dropped only directly
// before a line feed.
std::vector<std::string_view> splitLines(std::string_view body) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t lf = body.find('\n', start);
        std::string_view line =
            body.substr(start, lf == std::string_view::npos ? body.size() - start : lf - start);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (lf == std::string_view::npos) {
            break;
        }
        start = lf + 1;
    }
    return lines;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    // The size test must come first, since the unsigned subtraction would wrap for a text shorter
    // than the suffix.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

// Whether a line (from the fourth on) closes the signature region: a signature separator, a
// quoted-reply header or a forwarded-message banner.
bool endsRegion(std::string_view raw) {
    const std::string_view t = mail::trim(raw);
    if (t == "--" || raw == "-- ") {
        return true;
    }
    if (startsWith(t, "---") && contains(t, "@")) {
        return true;
    }
    const std::string l = lowerAscii(t);
    for (std::string_view p : {"from:", "von:", "de:", "van:", "da:", "fra:", "od:"}) {
        if (startsWith(l, p) && contains(t, "@")) {
            return true;
        }
    }
    // Catches banners such as "-----Original Message-----", which has no "@" and so passes the
    // checks above. The word stems are compared in lower case.
    if (startsWith(t, "--") && endsWith(t, "--") && t.size() >= 11 &&
        (contains(l, "messag") || contains(l, "nachricht"))) {
        return true;
    }
    // An introduction to a quote ends in a colon and names an address. The length limit lets short
    // lines of that shape stay in the region.
    return endsWith(t, ":") && contains(t, "@") && t.size() > 30;
}

// Collects numbers over all lines of one signature. The first sighting of a number decides its
// type, so the order of the calls to extract matters.
struct PhoneFinder {
    std::vector<TypedValue> phones;
    // Digits only, so "030/123456" and "030 123456" count as the same number. A form with a
    // country code has other digits and is kept as a separate entry.
    std::set<std::string> seenDigits;

    void extract(std::string_view text, std::string_view type) {
        text = mail::trim(text);
        // The number must begin right after the label; text in between means that nothing is
        // taken.
        if (text.empty() || !(isDigit(text[0]) || text[0] == '(' || text[0] == '+')) {
            return;
        }
        std::size_t end = 0;
        while (end < text.size()) {
            const char c = text[end];
            if (!(isDigit(c) || c == ' ' || c == '(' || c == ')' || c == '+' || c == '-' ||
                  c == '.' || c == '/')) {
                break;
            }
            ++end;
        }
        const std::string_view number = mail::trim(text.substr(0, end));
        std::string digits;
        for (char c : number) {
            if (isDigit(c)) {
                digits += c;
            }
        }
        // The length is tested first, so a run of fewer than six digits is rejected without being
        // recorded as seen.
        if (digits.size() < 6 || !seenDigits.insert(digits).second) {
            return;
        }
        // The number is stored as it was written, separators included; only the duplicate check
        // uses the bare digits.
        phones.push_back({std::string(type), std::string(number)});
    }
};

struct Label {
    std::string_view word;
    std::string_view type;
};

// Lower-case words, matched anywhere in a lowered line. They are tried in this order, which
// decides the type when two labels lead to the same number.
constexpr std::array<Label, 12> kLabels = {{
    {"tel", "work"},
    {"telefon", "work"},
    {"telephone", "work"},
    {"phone", "work"},
    {"fon", "work"},
    {"fax", "fax"},
    {"mobil", "cell"},
    {"mobile", "cell"},
    {"cell", "cell"},
    {"handy", "cell"},
    {"direct", "work"},
    {"hotline", "work"},
}};

bool prefixBoundary(std::string_view line, std::size_t at) {
    if (at == 0) {
        return true;
    }
    const char c = line[at - 1];
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Tries word labels, then single letters, then a bare leading plus. Several may hit the same
// number: "Telefon: 030 123456" matches both "telefon" and "fon", and the finder drops the second.
void findPhones(std::string_view line, PhoneFinder& finder) {
    const std::string l = lowerAscii(line);
    for (const Label& label : kLabels) {
        // No word boundary is asked for, so "Telefax:" is found through "fax". Lowering changes
        // only ASCII letters and keeps the length, so the offset also holds in the original line.
        const std::size_t at = l.find(label.word);
        if (at == std::string::npos) {
            continue;
        }
        const std::size_t after = at + label.word.size();
        // The mark directly after the word is what makes it a label. In "Telefon:" the entry "tel"
        // is followed by "e" and is passed over.
        if (after < line.size() && (line[after] == ':' || line[after] == '.')) {
            finder.extract(line.substr(after + 1), label.type);
        }
    }
    static constexpr std::array<std::pair<char, std::string_view>, 3> kLetters = {
        {{'T', "work"}, {'F', "fax"}, {'M', "cell"}}};
    // Capital letters only, at the line start or after white space. "T: 030 123456 F: 030 123457"
    // gives a work number ending at the "F" and a fax number.
    for (const auto& [letter, type] : kLetters) {
        for (std::string_view form : {": ", ". ", " : "}) {
            const std::string prefix = std::string(1, letter) + std::string(form);
            for (std::size_t at = line.find(prefix); at != std::string_view::npos;
                 at = line.find(prefix, at + 1)) {
                if (prefixBoundary(line, at)) {
                    finder.extract(line.substr(at + prefix.size()), type);
                    // Each form of a letter is used once per line, at its first properly bounded
                    // place.
                    break;
                }
            }
        }
    }
    const std::string_view trimmed = mail::trim(line);
    // A line that starts with a plus needs no label. Coming last, it cannot replace the type a
    // label on this line already gave the number.
    if (!trimmed.empty() && trimmed[0] == '+') {
        finder.extract(trimmed, "work");
    }
}

std::string_view trimPunctuation(std::string_view w) {
    auto strip = [](char c) { return c == ')' || c == ',' || c == ']' || c == ';'; };
    while (!w.empty() && strip(w.front())) {
        w.remove_prefix(1);
    }
    while (!w.empty() && strip(w.back())) {
        w.remove_suffix(1);
    }
    return w;
}

// Returns the first web address containing the sender's domain, wherever it stands, and otherwise
// the first one found. The result is a copy, so it does not depend on the lines.
std::optional<std::string> findWebsite(const std::vector<std::string_view>& lines,
                                       std::string_view senderAddress) {
    std::optional<std::string_view> domain;
    if (const std::size_t at = senderAddress.find('@'); at != std::string_view::npos) {
        const std::size_t next = senderAddress.find('@', at + 1);
        domain = senderAddress.substr(
            at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1);
    }
    std::optional<std::string_view> first;
    for (std::string_view line : lines) {
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && mail::isBlank(line[i])) {
                ++i;
            }
            std::size_t j = i;
            while (j < line.size() && !mail::isBlank(line[j])) {
                ++j;
            }
            const std::string_view word = trimPunctuation(line.substr(i, j - i));
            i = j;
            if (word.empty()) {
                continue;
            }
            const bool looksLikeUrl = startsWith(word, "http://") || startsWith(word, "https://") ||
                                      startsWith(word, "www.");
            // A word with "@" is refused even when it starts like a web address.
            if (!looksLikeUrl || !contains(word, ".") || contains(word, "@")) {
                continue;
            }
            if (domain && contains(word, *domain)) {
                return std::string(word);
            }
            if (!first) {
                first = word;
            }
        }
    }
    return first ? std::optional<std::string>(*first) : std::nullopt;
}

} // namespace

} // namespace plenx::contacts

namespace plenx::exports {

// Gives an array of rows, each an array of strings. Empty text and a failed writer both give "[]".
std::string parseCsvText(std::string_view text) {
    std::string out;
    json::Writer w(out);
    w.beginArray();
    for (const auto& row : contacts::csvRows(text)) {
        w.beginArray();
        for (const std::string& field : row) {
            w.string(field);
        }
        w.endArray();
    }
    w.endArray();
    if (!w.ok()) {
        return "[]";
    }
    return out;
}

std::string normalizePhone(std::string_view phone) {
    return contacts::normalizedPhone(phone);
}

// Cuts the region off the top of the body, then searches it for phones and a web address. The
// "phones" key is present in every result, "website" only when one was found.
std::string parseEmailSignature(std::string_view body, std::string_view /*senderName*/,
                                std::string_view senderAddress) {
    static const std::string kEmpty = "{\"phones\":[]}";
    if (body.empty()) {
        return kEmpty;
    }
    const std::vector<std::string_view> all = contacts::splitLines(body);
    std::vector<std::string_view> region;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string_view line = all[i];
        // Quoted text ends the region from the second line on, whereas the separators count only
        // from the fourth, so a "--" near the top does not cut off what follows.
        if (i >= 1 && !line.empty() && line[0] == '>') {
            break;
        }
        if (i >= 3 && contacts::endsRegion(line)) {
            break;
        }
        region.push_back(line);
    }
    std::string joined;
    for (std::size_t i = 0; i < region.size(); ++i) {
        if (i > 0) {
            joined += '\n';
        }
        joined += region[i];
    }
    // Trimming the joined text drops blank lines at both ends of the region in one step.
    const std::string_view text = mail::trim(joined);
    if (text.empty()) {
        return kEmpty;
    }
    // From here the lines are views into joined, which must stay unchanged until both searches are
    // done.
    region = contacts::splitLines(text);
    // One finder serves all lines, so a number repeated further down is listed once.
    contacts::PhoneFinder finder;
    for (std::string_view line : region) {
        contacts::findPhones(line, finder);
    }
    const auto website = contacts::findWebsite(region, senderAddress);
    std::string out;
    json::Writer w(out);
    w.beginObject().key("phones").beginArray();
    for (const contacts::TypedValue& tv : finder.phones) {
        w.beginObject()
            .field("type", std::string_view(tv.type))
            .field("value", std::string_view(tv.value))
            .endObject();
    }
    w.endArray();
    if (website) {
        w.field("website", std::string_view(*website));
    }
    w.endObject();
    if (!w.ok()) {
        return kEmpty;
    }
    return out;
}

} // namespace plenx::exports
