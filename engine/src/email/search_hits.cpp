/*
 * Turns one message object from a mail search into a normalised record and writes that record as
 * JSON. Lookups try several key spellings in a fixed order, and missing or wrongly typed values
 * become defaults or stay unset instead of failing the message. The flag text is split first,
 * because the read, flagged, label and attachment facts are computed from the resulting list.
 * Attachments are gathered by a separate step that can also be called alone. Data moves from
 * parsed JSON to record to writer, with no state kept between calls.
 */
#include "email/search_hits.h"

#include "email/subject.h"
#include "email/text.h"

#include <initializer_list>
#include <span>

namespace plenx::mail {

namespace {

// "X, else Y": the value of the first key the object has, whatever its kind, so a present key of
// the wrong kind does not fall back to the next one.
const json::Value* firstPresent(const json::Value& object,
                                std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        if (const json::Value* v = object.find(key)) {
            return v;
        }
    }
    return nullptr;
}

// Null when none of the keys is present, but also when the first present one is not text: a
// numeric "From" hides a usable "from". The pointer refers into the object and is valid only as
// long as that object is.
const std::string* firstText(const json::Value& object,
                             std::initializer_list<std::string_view> keys) {
    const json::Value* v = firstPresent(object, keys);
    return v != nullptr ? v->asString() : nullptr;
}

// A text of digits (one optional "+") or a non-negative JSON integer; 0 otherwise.
std::uint64_t sizeOf(const json::Value* v) {
    if (v == nullptr) {
        return 0;
    }
    if (const std::string* s = v->asString()) {
        return parseUnsigned64(*s).value_or(0);
    }
    return v->asUInt64().value_or(0);
}

std::optional<std::string> optionalText(const json::Value& object,
                                        std::initializer_list<std::string_view> keys) {
    if (const std::string* s = firstText(object, keys)) {
        return *s;
    }
    return std::nullopt;
}

void writeTexts(json::Writer& w, const std::vector<std::string>& texts) {
    w.beginArray();
    for (const std::string& t : texts) {
        w.string(t);
    }
    w.endArray();
}

// Exact comparison including letter case, so "seen" does not count as "Seen".
bool holds(const std::vector<std::string>& flags, std::string_view flag) {
    for (const std::string& f : flags) {
        if (f == flag) {
            return true;
        }
    }
    return false;
}

} // namespace

std::vector<SearchAttachment> searchAttachments(const json::Value& message) {
    std::vector<SearchAttachment> out;
    const json::Value* list =
        firstPresent(message, {"attachments", "Attachments", "parts", "Parts"});
    if (list == nullptr) {
        return out;
    }
    const json::Value* one = list;
    // Starts as a span over the single value, so a lone attachment object goes through the same
    // loop as an array. The span only points into the message and copies nothing.
    std::span<const json::Value> candidates(one, 1);
    if (const json::Array* items = list->asArray()) {
        candidates = std::span<const json::Value>(items->data(), items->size());
    }
    for (const json::Value& c : candidates) {
        // One naming or numbering key is enough to keep an entry; what it lacks is filled in
        // below. Entries with none of them, or that are not objects, are dropped.
        if (!c.isObject() ||
            firstPresent(c, {"filename", "name", "partId", "part", "id"}) == nullptr) {
            continue;
        }
        SearchAttachment a;
        const std::string* partId = firstText(c, {"partId", "part", "id"});
        // The fallback also covers a part id that is not text: a numeric "part" of 2 ends up as
        // "1", not "2".
        a.partId = partId != nullptr ? *partId : "1";
        const std::string* filename = firstText(c, {"filename", "name"});
        a.filename = filename != nullptr ? *filename : "attachment";
        a.size = sizeOf(firstPresent(c, {"size", "Size"}));
        a.contentType = optionalText(c, {"contentType", "Content-Type", "type"});
        a.contentSnippet = optionalText(c, {"snippet", "content", "text", "preview"});
        out.push_back(std::move(a));
    }
    return out;
}

SearchResult searchResult(const json::Value& message) {
    SearchResult r;
    if (const json::Value* uid = firstPresent(message, {"uid", "UID"})) {
        // Text is kept as it is and numbers become decimal text. The signed read goes first; the
        // unsigned one catches values above 9223372036854775807. Any other kind leaves the uid
        // empty.
        if (const std::string* s = uid->asString()) {
            r.uid = *s;
        } else if (const auto n = uid->asInt64()) {
            r.uid = std::to_string(*n);
        } else if (const auto u = uid->asUInt64()) {
            r.uid = std::to_string(*u);
        }
    }
    if (const std::string* s = firstText(message, {"mailbox"})) {
        r.mailbox = *s;
    }
    if (const std::string* s = firstText(message, {"From", "from"})) {
        r.from = *s;
    }
    if (const std::string* s = firstText(message, {"To", "to"})) {
        r.to = *s;
    }
    const std::string* subject = firstText(message, {"Subject", "subject"});
    // Only a missing or non-text subject gets the placeholder; an empty subject stays empty.
    r.subject = subject != nullptr ? *subject : "(No Subject)";
    r.date = optionalText(message, {"Date"});
    r.size = sizeOf(firstPresent(message, {"Size", "size"}));
    if (const std::string* flags = firstText(message, {"FLAGS", "flags"});
        flags && !flags->empty()) {
        std::string_view rest = *flags;
        // Splits at commas, trims each piece and drops empty ones: "Seen, ,$Label1" gives "Seen"
        // and "$Label1". Order and duplicates are kept.
        for (;;) {
            const std::size_t comma = rest.find(',');
            const std::string_view piece = trimWhiteSpace(rest.substr(0, comma));
            if (!piece.empty()) {
                r.flags.emplace_back(piece);
            }
            // This exit must come before the cut below. With no comma left, npos + 1 wraps to 0,
            // nothing would be removed and the loop would never end.
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
    }
    // From here on the facts depend on the finished flag list, so this part must stay below the
    // split.
    r.read = holds(r.flags, "Seen");
    r.flagged = holds(r.flags, "Flagged");
    r.attachments = searchAttachments(message);
    // Either source is enough, so hasAttachment can be true while the attachment list is empty and
    // its key is left out of the JSON.
    r.hasAttachment = holds(r.flags, "$HasAttachment") || !r.attachments.empty();
    // The user's own labels ("$CustomLabel<n>") are labels like the built-in ones, so a message
    // shows the same labels as a search hit as it does in its folder.
    for (const std::string& f : r.flags) {
        // A prefix test, so whatever follows the prefix is accepted. The labels are copies; the
        // same texts also stay in the flags.
        if (f.starts_with("$Label") || f.starts_with("$CustomLabel")) {
            r.labels.push_back(f);
        }
    }
    return r;
}

void writeSearchAttachment(json::Writer& w, const SearchAttachment& a) {
    w.beginObject();
    w.key("partId").string(a.partId);
    w.key("filename").string(a.filename);
    w.key("size").unsignedInteger(a.size);
    if (a.contentType) {
        w.key("contentType").string(*a.contentType);
    }
    if (a.contentSnippet) {
        w.key("contentSnippet").string(*a.contentSnippet);
    }
    w.endObject();
}

void writeSearchResult(json::Writer& w, const SearchResult& r) {
    w.beginObject();
    w.key("uid").string(r.uid);
    w.key("mailbox").string(r.mailbox);
    w.key("from").string(r.from);
    w.key("to").string(r.to);
    if (r.cc) {
        w.key("cc").string(*r.cc);
    }
    if (r.bcc) {
        w.key("bcc").string(*r.bcc);
    }
    w.key("subject").string(r.subject);
    // The key is written in both cases and must be followed by exactly one value, hence the null
    // when there is no date.
    w.key("date");
    if (r.date) {
        w.string(*r.date);
    } else {
        w.null();
    }
    w.key("size").unsignedInteger(r.size);
    w.key("flags");
    writeTexts(w, r.flags);
    w.key("read").boolean(r.read);
    w.key("flagged").boolean(r.flagged);
    w.key("hasAttachment").boolean(r.hasAttachment);
    w.key("labels");
    writeTexts(w, r.labels);
    if (!r.attachments.empty()) {
        w.key("attachments").beginArray();
        for (const SearchAttachment& a : r.attachments) {
            writeSearchAttachment(w, a);
        }
        w.endArray();
    }
    w.endObject();
}

} // namespace plenx::mail

namespace plenx::exports {

// "{}" stands for a failure. A message object without any known key still gives a full record,
// with the subject "(No Subject)", a null date, size 0 and empty flags.
std::string processResultMessage(std::string_view msgJson) {
    const json::Parsed parsed = json::parse(msgJson);
    if (!parsed.ok()) {
        return "{}";
    }
    std::string out;
    json::Writer w(out);
    mail::writeSearchResult(w, mail::searchResult(parsed.value));
    if (!w.ok()) {
        return "{}";
    }
    return out;
}

// Failure and a message without attachments both give "[]", so the caller cannot tell them apart.
std::string parseSearchAttachments(std::string_view msgJson) {
    const json::Parsed parsed = json::parse(msgJson);
    if (!parsed.ok()) {
        return "[]";
    }
    std::string out;
    json::Writer w(out);
    w.beginArray();
    for (const mail::SearchAttachment& a : mail::searchAttachments(parsed.value)) {
        mail::writeSearchAttachment(w, a);
    }
    w.endArray();
    if (!w.ok()) {
        return "[]";
    }
    return out;
}

} // namespace plenx::exports
