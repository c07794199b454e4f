/*
 * Turns one message, given as JSON, into the flat EmailIndex record the cache keeps, and writes
 * that record back as JSON. buildEmailIndex takes an item in one of two shapes: an element marked
 * by _tagName, read by fromElement, or a plain record, whose strings fromRecord moves out. Both
 * leave the id, the bare addresses, the lower-case subject, the state booleans and the labels to
 * shared steps that run afterwards, so the fields these draw on must be final by then. Dates given
 * as text go through readIndexDate, which yields milliseconds since 1970.
 */
#include "cache/email_index.h"

#include "cache/record_io.h"
#include "email/email_record.h"
#include "email/subject.h"
#include "email/summary.h"
#include "email/text.h"
#include "utils/civil_time.h"
#include "utils/json_walk.h"
#include "utils/telvo_element.h"
#include "utils/unicode_case.h"

#include <cmath>

namespace plenx::cache {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The child-text rule of the index: realName, " <", the text and ">" when the child names
// someone; else the child's text.
std::string childText(const TelvoElement& child) {
    // The angle brackets are what addressOf later looks for to cut the address out. A realName
    // that is not a string is ignored.
    const std::string text = child.text.value_or("");
    if (const json::Value* name = child.attribute("realName"); name && name->isString()) {
        return *name->asString() + " <" + text + ">";
    }
    return text;
}

// An absent child and one without text both give an empty string, so the fallbacks in fromElement
// treat them alike.
std::string firstChildText(const TelvoElement& e, std::string_view tag) {
    const TelvoElement* c = e.firstChild(tag);
    return c != nullptr ? childText(*c) : std::string();
}

std::string allChildTexts(const TelvoElement& e, std::string_view tag) {
    std::string out;
    bool first = true;
    for (const TelvoElement& c : e.childList()) {
        if (c.tagName != tag) {
            continue;
        }
        // Tracks the first child instead of asking whether out is empty, so the separator is
        // written even after a first child without text.
        if (!first) {
            out += ", ";
        }
        out += childText(c);
        first = false;
    }
    return out;
}

bool holds(const std::vector<std::string>& flags, std::string_view flag) {
    for (const std::string& f : flags) {
        if (f == flag) {
            return true;
        }
    }
    return false;
}

bool hasAttachmentFlag(const std::vector<std::string>& flags) {
    return holds(flags, "$HasAttachment") || holds(flags, "Attachment") ||
           holds(flags, "$Attachment");
}

// Drops parentheses, splits at commas and leaves out empty pieces: "(Seen, Flagged,)" gives Seen
// and Flagged.
std::vector<std::string> elementFlags(std::string_view text) {
    std::string bare;
    bare.reserve(text.size());
    for (char c : text) {
        if (c != '(' && c != ')') {
            bare += c;
        }
    }
    std::vector<std::string> flags;
    std::string_view rest = mail::trimWhiteSpace(bare);
    if (rest.empty()) {
        return flags;
    }
    for (;;) {
        const std::size_t comma = rest.find(',');
        // When no comma is left, find gives npos and substr takes the whole rest, so the last flag
        // needs no code of its own.
        const std::string_view piece = mail::trimWhiteSpace(rest.substr(0, comma));
        if (!piece.empty()) {
            flags.emplace_back(piece);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    return flags;
}

// Whatever is not listed, such as "3" or an empty text, counts as normal.
std::string priorityOf(std::string_view text) {
    const std::string p = unicode::toLower(text);
    if (p == "1" || p == "2" || p == "high") {
        return "high";
    }
    if (p == "4" || p == "5" || p == "low") {
        return "low";
    }
    return "normal";
}

void fillAddresses(EmailIndex& e) {
    e.fromEmail = addressOf(e.from);
    e.toEmails = addressesOf(e.to);
    e.ccEmails = addressesOf(e.cc);
    e.subjectLower = unicode::toLower(e.subject);
}

EmailIndex fromElement(const TelvoElement& item) {
    EmailIndex e;
    e.uid = std::string(item.attributeText("UID"));
    e.from = firstChildText(item, "E-From");
    e.to = allChildTexts(item, "E-To");
    e.cc = allChildTexts(item, "E-Cc");
    e.replyTo = firstChildText(item, "Reply-To");
    // The second tag is tried when the first is absent or empty.
    if (e.replyTo.empty()) {
        e.replyTo = firstChildText(item, "E-Reply-To");
    }
    e.subject = firstChildText(item, "Subject");
    if (e.subject.empty()) {
        e.subject = "(No Subject)";
    }
    const std::string_view dateText = mail::internalDateText(item);
    IndexDate date = readIndexDate(dateText);
    e.date = date.millis;
    e.dateStr = std::move(date.text);
    e.size = mail::parseUnsigned64(firstChildText(item, "SIZE")).value_or(0);
    e.flags = elementFlags(firstChildText(item, "FLAGS"));
    e.priority = priorityOf(firstChildText(item, "Pty"));
    e.color = firstChildText(item, "X-Color");
    e.messageId = firstChildText(item, "Message-ID");
    e.references = firstChildText(item, "References");
    e.contentType = firstChildText(item, "Content-Type");
    // Needs flags and contentType, so it comes after both. The type is searched for, not compared,
    // so parameters around it do not matter.
    e.hasAttachment =
        hasAttachmentFlag(e.flags) || e.contentType.find("multipart/mixed") != std::string::npos;
    e.isCalendarEvent = e.contentType.find("text/calendar") != std::string::npos;
    e.isSigned = e.contentType.find("multipart/signed") != std::string::npos;
    return e;
}

// Moves the string out, so each member can be taken only once. A missing member, or one that is no
// string, gives an empty text.
std::string takeText(json::Value* v) {
    if (v != nullptr) {
        if (std::string* s = v->asString()) {
            return std::move(*s);
        }
    }
    return {};
}

EmailIndex fromRecord(json::Value& item) {
    EmailIndex e;
    if (json::Value* uid = item.find("uid")) {
        // The UID may come as a number: 42 becomes "42", so the id built from it is the same in
        // both forms.
        if (uid->isString()) {
            e.uid = takeText(uid);
        } else if (const auto n = uid->asInt64()) {
            e.uid = std::to_string(*n);
        }
    }
    e.from = takeText(item.find("from"));
    e.to = takeText(item.find("to"));
    e.cc = takeText(item.find("cc"));
    e.subject = takeText(item.find("subject"));
    // A text is parsed by readIndexDate; a number is taken as it stands and sets no dateStr.
    if (const json::Value* date = item.find("date")) {
        if (const std::string* s = date->asString()) {
            IndexDate d = readIndexDate(*s);
            e.date = d.millis;
            e.dateStr = std::move(d.text);
        } else if (const auto n = date->asDouble()) {
            e.date = *n;
        }
    }
    if (const json::Value* size = item.find("size")) {
        e.size = size->asUInt64().value_or(0);
    }
    if (json::Value* flags = item.find("flags")) {
        if (json::Array* list = flags->asArray()) {
            for (json::Value& f : *list) {
                if (std::string* s = f.asString()) {
                    e.flags.push_back(std::move(*s));
                }
            }
        }
    }
    // A true hasAttachment is turned into a flag, unless it is there already, so the flags alone
    // decide below. A false one does not cancel an attachment flag in the list.
    const json::Value* att = item.find("hasAttachment");
    if (att != nullptr && att->asBool() != nullptr && *att->asBool() &&
        !holds(e.flags, "$HasAttachment")) {
        e.flags.emplace_back("$HasAttachment");
    }
    e.hasAttachment = hasAttachmentFlag(e.flags);
    return e;
}

// Reads the digits at [at, at + n) of the text; nullopt when they are no number.
std::optional<std::int64_t> numberAt(std::string_view s, std::size_t at, std::size_t n) {
    // substr throws when its start lies past the end, hence the check; a range that runs over the
    // end is just cut short.
    if (at >= s.size()) {
        return std::nullopt;
    }
    return parseDecimalInt(s.substr(at, n));
}

// The zone written after the seconds, in milliseconds east of UTC: "Z", or a sign, two digits of
// hours and optionally two of minutes (with or without a colon), after optional fractional
// seconds. nullopt when the text names no zone, which makes it local time.
std::optional<double> zoneAfterSeconds(std::string_view rest) {
    // The fraction is skipped, not added to the time.
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        while (!rest.empty() && isDigit(rest.front())) {
            rest.remove_prefix(1);
        }
    }
    if (rest == "Z" || rest == "z") {
        return 0.0;
    }
    if (rest.size() < 3 || (rest[0] != '+' && rest[0] != '-') || !isDigit(rest[1]) ||
        !isDigit(rest[2])) {
        return std::nullopt;
    }
    const double sign = rest[0] == '-' ? -1 : 1;
    const int hours = (rest[1] - '0') * 10 + (rest[2] - '0');
    std::string_view tail = rest.substr(3);
    // The colon is dropped only when exactly two characters follow it, as in ":30".
    if (!tail.empty() && tail.front() == ':' && tail.size() == 3) {
        tail.remove_prefix(1);
    }
    int minutes = 0;
    if (tail.size() == 2 && isDigit(tail[0]) && isDigit(tail[1])) {
        minutes = (tail[0] - '0') * 10 + (tail[1] - '0');
    } else if (!tail.empty()) {
        // Any other tail, such as ":3", means that no zone is recognised and the time is read as
        // local.
        return std::nullopt;
    }
    // "+05:30" gives 5 * 3,600,000 + 30 * 60,000 = 19,800,000, and "-0330" gives -12,600,000.
    return sign * (hours * 3'600'000.0 + minutes * 60'000.0);
}

} // namespace

// Takes what stands between the first '<' and the next '>', or the whole trimmed text when there
// is no such pair. The result is in lower case, so two spellings that differ only in case compare
// equal.
std::string addressOf(std::string_view text) {
    const std::size_t lt = text.find('<');
    if (lt != std::string_view::npos) {
        const std::size_t gt = text.find('>', lt + 1);
        if (gt != std::string_view::npos) {
            return unicode::toLower(text.substr(lt + 1, gt - lt - 1));
        }
    }
    return unicode::toLower(mail::trimWhiteSpace(text));
}

// A comma inside double quotes belongs to a name and does not split: the text "Sales, North" x, y
// has two parts, not three. Empty parts and empty addresses are left out.
std::vector<std::string> addressesOf(std::string_view text) {
    std::vector<std::string> out;
    bool quoted = false;
    std::size_t start = 0;
    // Runs one step past the last character so that the final part is handled like the others; the
    // tests of i keep text[i] in range.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] == '"') {
            quoted = !quoted;
        }
        if (i == text.size() || (text[i] == ',' && !quoted)) {
            const std::string_view part = mail::trimWhiteSpace(text.substr(start, i - start));
            if (!part.empty()) {
                std::string address = addressOf(part);
                if (!address.empty()) {
                    out.push_back(std::move(address));
                }
            }
            start = i + 1;
        }
    }
    return out;
}

// Keeps the text, brought into dashed form if it is compact, and works out its instant:
// 20240305T142530 becomes 2024-03-05T14:25:30. An empty text gives a default IndexDate.
IndexDate readIndexDate(std::string_view text) {
    IndexDate d;
    if (text.empty()) {
        return d;
    }
    // More than 14 characters are needed so that the two digits of the seconds, at 13 and 14,
    // exist.
    bool protocolForm = text.size() > 14 && text[8] == 'T';
    for (std::size_t i = 0; protocolForm && i < text.size(); ++i) {
        protocolForm = isDigit(text[i]) || text[i] == 'T';
    }
    if (protocolForm) {
        d.text.reserve(19);
        d.text.append(text.substr(0, 4)).append("-").append(text.substr(4, 2)).append("-");
        d.text.append(text.substr(6, 2)).append("T").append(text.substr(9, 2)).append(":");
        d.text.append(text.substr(11, 2)).append(":").append(text.substr(13, 2));
    } else {
        d.text = std::string(text);
    }
    // A view into d.text, which therefore must not change from here on.
    const std::string_view s = d.text;
    // Too short to reach the end of the seconds at position 18: the text is kept and millis stays
    // at its default.
    if (s.size() <= 18) {
        return d;
    }
    // The fields are cut by position and the separators between them are not looked at. One that
    // is no number falls back to its default: 2000, 1, 1 or 0.
    std::int64_t year = numberAt(s, 0, 4).value_or(2000);
    const std::int64_t month = numberAt(s, 5, 2).value_or(1);
    const std::int64_t day = numberAt(s, 8, 2).value_or(1);
    const std::int64_t hour = numberAt(s, 11, 2).value_or(0);
    const std::int64_t minute = numberAt(s, 14, 2).value_or(0);
    const std::int64_t second = numberAt(s, 17, 2).value_or(0);
    // Month 13 is January of the next year; higher months carry on the same way.
    unsigned monthOfYear = 1;
    // Month 14 of 2023 adds 13 / 12 = 1 year and leaves 13 % 12 + 1 = 2, February 2024. Month 0
    // stays January of the same year.
    if (month > 1) {
        year += (month - 1) / 12;
        monthOfYear = static_cast<unsigned>((month - 1) % 12) + 1;
    }
    // The day is added as an offset from the first of the month, so one past its end runs on:
    // February 31 of 2024 is March 2.
    const double days = static_cast<double>(civil::daysFromCivil(year, monthOfYear, 1)) +
                        static_cast<double>(day - 1);
    const double wall = civil::wallMillis(days, hour, minute, second);
    // Protocol dates are the server's local wall-clock time: read them as local time, as the
    // interface does, unless the text itself names its zone.
    if (const std::optional<double> zone = zoneAfterSeconds(s.substr(19))) {
        // The offset counts east of UTC, so it is subtracted: 12:00 at +02:00 is 10:00 UTC.
        d.millis = wall - *zone;
    } else {
        d.millis = civil::localWallClockToInstant(wall);
    }
    return d;
}

// Works from e.flags alone and clears the labels first, so it can run again after the flags have
// changed. The names are compared exactly, case included.
void deriveFromFlags(EmailIndex& e) {
    e.read = holds(e.flags, "Seen");
    e.flagged = holds(e.flags, "Flagged");
    e.answered = holds(e.flags, "Answered");
    e.forwarded = holds(e.flags, "Redirected");
    e.draft = holds(e.flags, "Draft");
    e.junk = holds(e.flags, "Junk");
    e.deleted = holds(e.flags, "Deleted");
    e.labels.clear();
    for (const std::string& f : e.flags) {
        // What is neither a system flag nor starts with "-" is a label.
        if (!f.starts_with("-") && !mail::isSystemFlag(f)) {
            e.labels.push_back(f);
        }
    }
}

EmailIndex buildEmailIndex(json::Value&& item, std::string_view folder, std::string_view username,
                           double cachedAt) {
    EmailIndex e;
    // This member decides the shape and has to be tested before the item is moved from.
    if (item.find("_tagName") != nullptr) {
        ElementParsed element = readTelvoElement(std::move(item));
        if (element.ok()) {
            e = fromElement(element.element);
        } else {
            // An element that cannot be read still gives a record, with a default uid and the same
            // placeholder subject that fromElement uses.
            e.subject = "(No Subject)";
        }
    } else {
        e = fromRecord(item);
    }
    e.folder = std::string(folder);
    e.username = std::string(username);
    // Needs folder and uid set: INBOX and 42 give "INBOX:42".
    e.id = e.folder + ":" + e.uid;
    // Replaces the addresses and subjectLower from the final from, to, cc and subject, so it must
    // follow both readers.
    fillAddresses(e);
    deriveFromFlags(e);
    e.cachedAt = cachedAt;
    return e;
}

// Writes the members in the order of the Field enum in the cache file reader. Another order would
// only cost that reader its quick match, but a member left out makes it reject the record,
// bodyText excepted.
void writeEmailIndex(RecordOut& o, const EmailIndex& e) {
    o.raw("{\"id\":");
    o.text(e.id);
    o.raw(",\"folder\":");
    o.text(e.folder);
    o.raw(",\"uid\":");
    o.text(e.uid);
    o.raw(",\"username\":");
    o.text(e.username);
    o.raw(",\"from\":");
    o.text(e.from);
    o.raw(",\"fromEmail\":");
    o.text(e.fromEmail);
    o.raw(",\"to\":");
    o.text(e.to);
    o.raw(",\"toEmails\":");
    o.texts(e.toEmails);
    o.raw(",\"cc\":");
    o.text(e.cc);
    o.raw(",\"ccEmails\":");
    o.texts(e.ccEmails);
    o.raw(",\"replyTo\":");
    o.text(e.replyTo);
    o.raw(",\"subject\":");
    o.text(e.subject);
    o.raw(",\"subjectLower\":");
    o.text(e.subjectLower);
    o.raw(",\"date\":");
    o.number(e.date);
    o.raw(",\"dateStr\":");
    o.text(e.dateStr);
    o.raw(",\"size\":");
    o.unsignedInteger(e.size);
    o.raw(",\"flags\":");
    o.texts(e.flags);
    o.raw(",\"read\":");
    o.boolean(e.read);
    o.raw(",\"flagged\":");
    o.boolean(e.flagged);
    o.raw(",\"answered\":");
    o.boolean(e.answered);
    o.raw(",\"forwarded\":");
    o.boolean(e.forwarded);
    o.raw(",\"draft\":");
    o.boolean(e.draft);
    o.raw(",\"junk\":");
    o.boolean(e.junk);
    o.raw(",\"deleted\":");
    o.boolean(e.deleted);
    o.raw(",\"labels\":");
    o.texts(e.labels);
    o.raw(",\"priority\":");
    o.text(e.priority);
    o.raw(",\"color\":");
    o.text(e.color);
    o.raw(",\"hasAttachment\":");
    o.boolean(e.hasAttachment);
    o.raw(",\"messageId\":");
    o.text(e.messageId);
    o.raw(",\"references\":");
    o.text(e.references);
    o.raw(",\"contentType\":");
    o.text(e.contentType);
    o.raw(",\"isCalendarEvent\":");
    o.boolean(e.isCalendarEvent);
    o.raw(",\"isSigned\":");
    o.boolean(e.isSigned);
    // Left out when unset, which the reader accepts for this field only; an empty body is still
    // written as an empty text.
    if (e.bodyText) {
        o.raw(",\"bodyText\":");
        o.text(*e.bodyText);
    }
    o.raw(",\"bodyIndexed\":");
    o.boolean(e.bodyIndexed);
    o.raw(",\"cachedAt\":");
    o.number(e.cachedAt);
    o.put('}');
}

} // namespace plenx::cache
