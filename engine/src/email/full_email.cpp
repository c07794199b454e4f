/*
 * Builds the full view of one message from its element tree and writes it as JSON. readFullEmail
 * finds the message, copies its headers and then walks the same tree separately for the bodies,
 * the attachments, a sync request and a calendar request. An attached message goes through the
 * same body and attachment walks, so messages nest as deep as the tree does. The writers at the
 * end mirror that nesting and leave out optional fields that have no value.
 */
#include "email/full_email.h"

#include "email/header_text.h"
#include "email/text.h"
#include "exports.gen.h"
#include "utils/dates.h"
#include "utils/xml.h"

namespace plenx::mail {

namespace {

bool isMime(const TelvoElement& e, std::string_view type, std::string_view subtype) {
    return e.tagName == "MIME" && e.attributeText("type") == type &&
           e.attributeText("subtype") == subtype;
}

// Marks the border at which the body and attachment walks stop. The searches for sync and calendar
// requests do not use it and go on into attached messages.
bool isAttachedMessage(const TelvoElement& e) {
    return isMime(e, "message", "rfc822");
}

// An attribute's text when it is present as a string.
std::optional<std::string> presentText(const TelvoElement& e, std::string_view name) {
    // Unlike a plain attributeText, this tells a missing attribute from an empty one:
    // disposition="" comes back as an empty text, so a value_or default applies only when the
    // attribute is missing or no string.
    const json::Value* v = e.attribute(name);
    if (v == nullptr || !v->isString()) {
        return std::nullopt;
    }
    return *v->asString();
}

// The first attribute of the list with a non-empty text; "" when none.
std::string_view firstNonEmpty(const TelvoElement& e,
                               std::initializer_list<std::string_view> names) {
    // The order of the names is their priority. The returned view points into the element, so it
    // must not outlive it.
    for (std::string_view n : names) {
        const std::string_view v = e.attributeText(n);
        if (!v.empty()) {
            return v;
        }
    }
    return {};
}

std::string_view textOf(const TelvoElement& e) {
    return e.text ? std::string_view(*e.text) : std::string_view();
}

// Accepts either spelling of the attribute. An empty id counts as none, which matters because
// having an id is enough to list a part as an attachment.
std::optional<std::string> contentIdOf(const TelvoElement& e) {
    const std::string_view id = firstNonEmpty(e, {"contentID", "Content-ID"});
    if (id.empty()) {
        return std::nullopt;
    }
    return std::string(id);
}

// Each match overwrites the pointer, so the last HTML part and the last plain part in document
// order win, independently of each other. Both pointers must be null at the start, since one left
// untouched means that no such body exists.
void bodyWalk(const TelvoElement& e, const TelvoElement*& html, const TelvoElement*& text) {
    if (isAttachedMessage(e)) {
        return; // an attached message has bodies of its own
    }
    // A part without text is passed over, so it cannot replace a body found earlier, and
    // collectBodies can dereference the text without a check of its own.
    if (e.hasText()) {
        if (isMime(e, "text", "html")) {
            html = &e;
        } else if (isMime(e, "text", "plain")) {
            text = &e;
        }
    }
    for (const TelvoElement& child : e.childList()) {
        bodyWalk(child, html, text);
    }
}

// Builds the list entry for an attached message together with its parsed content. Without an EMail
// child the entry still gets an innerEmail, with empty fields and the placeholder subject.
EmailAttachment attachedMessage(const TelvoElement& e) {
    EmailAttachment a;
    auto inner = std::make_unique<InnerEmail>();
    if (const TelvoElement* mail = e.firstChild("EMail")) {
        inner->subject = firstHeaderText(*mail, "Subject");
        inner->from = firstHeaderText(*mail, "From");
        inner->date = firstHeaderText(*mail, "Date");
        inner->to = joinHeaderTexts(allHeaderTexts(*mail, "To"));
        inner->cc = joinHeaderTexts(allHeaderTexts(*mail, "Cc"));
        // The walk has to start at the EMail child: started at e, it would meet the attached
        // message check and return at once.
        collectBodies(*mail, inner->htmlBody, inner->textBody);
        for (const TelvoElement& child : mail->childList()) {
            if (child.tagName == "MIME") {
                // A message attached to this one leads back into attachedMessage from here, which
                // is how deeper levels are built.
                collectAttachments(child, inner->attachments);
            }
        }
    }
    std::string_view name = firstNonEmpty(e, {"Disposition-filename", "Type-name"});
    if (!name.empty()) {
        a.filename = name;
    } else if (!inner->subject.empty()) {
        a.filename = inner->subject + ".eml";
    } else {
        a.filename = "message.eml";
    }
    // The placeholder is set only after the file name is chosen, so a message without name and
    // subject is called "message.eml" and not "(No Subject).eml".
    if (inner->subject.empty()) {
        inner->subject = "(No Subject)";
    }
    a.type = "message/rfc822";
    a.size = parseUnsigned64(e.attributeText("estimatedSize")).value_or(0);
    a.partId = e.attributeText("partID");
    a.contentID = contentIdOf(e);
    a.disposition = presentText(e, "disposition").value_or("attachment");
    // Moved last, because the file name and the placeholder above still use inner.
    a.innerEmail = std::move(inner);
    return a;
}

// Lists parts depth first, in document order. A part that is listed still has its children walked;
// only an attached message ends its branch.
void attachmentWalk(const TelvoElement& e, std::vector<EmailAttachment>& out) {
    if (e.tagName == "MIME") {
        if (isAttachedMessage(e)) {
            out.push_back(attachedMessage(e));
            return; // its parts belong to the attached message's own list
        }
        const std::optional<std::string> disposition = presentText(e, "disposition");
        std::optional<std::string> contentId = contentIdOf(e);
        // A part is listed for either of the two dispositions or for a content id alone. A missing
        // disposition compares unequal to both texts, so a plain body part with neither stays out
        // of the list.
        if (disposition == "attachment" || disposition == "inline" || contentId) {
            EmailAttachment a;
            const std::string_view type = e.attributeText("type");
            const std::string_view subtype = e.attributeText("subtype");
            // The two halves fall back separately: a part with type "image" and no subtype becomes
            // "image/octet-stream".
            a.type = std::string(type.empty() ? "application" : type) + "/" +
                     std::string(subtype.empty() ? "octet-stream" : subtype);
            const std::string_view name = firstNonEmpty(e, {"Disposition-filename", "Type-name"});
            a.filename = name.empty() ? "attachment" : name;
            a.size = parseUnsigned64(e.attributeText("estimatedSize")).value_or(0);
            a.partId = e.attributeText("partID");
            a.contentID = std::move(contentId);
            a.disposition = disposition.value_or("inline"); // listed for its content id
            out.push_back(std::move(a));
        }
    }
    for (const TelvoElement& child : e.childList()) {
        attachmentWalk(child, out);
    }
}

// The text between the first `<tag>` and the first `</tag>` after it; "" when either is missing.
std::string_view between(std::string_view text, std::string_view tag) {
    // This is a plain text search, not XML parsing: the opening tag must match exactly, so one
    // with attributes is not found, and entities in the result stay as they are.
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    const std::size_t a = text.find(open);
    if (a == std::string_view::npos) {
        return {};
    }
    const std::size_t from = a + open.size();
    const std::size_t b = text.find(close, from);
    if (b == std::string_view::npos) {
        return {};
    }
    return text.substr(from, b - from);
}

// Tries the request as parsed child elements first, then as markup inside the part's text. Only
// params is required; title and request may come back empty. Parsed elements without params do not
// end the attempt, and the text is still tried.
std::optional<SyncRequest> syncRequestOf(const TelvoElement& candidate) {
    if (const TelvoElement* sync = candidate.firstChild("syncRequest")) {
        auto childText = [sync](std::string_view name) {
            const TelvoElement* c = sync->firstChild(name);
            return c ? std::string(textOf(*c)) : std::string();
        };
        SyncRequest r{childText("title"), childText("request"), childText("params")};
        if (!r.params.empty()) {
            return r;
        }
    }
    if (candidate.hasText()) {
        const std::string_view text = *candidate.text;
        SyncRequest r{std::string(between(text, "title")), std::string(between(text, "request")),
                      std::string(between(text, "params"))};
        if (!r.params.empty()) {
            return r;
        }
    }
    return std::nullopt;
}

// Returns the first usable request, depth first. A part of the right type without a usable request
// does not stop the search: its children and the elements after it are still tried.
std::optional<SyncRequest> syncSearch(const TelvoElement& e) {
    if (isMime(e, "application", "lumitrex+xml")) {
        if (auto r = syncRequestOf(e)) {
            return r;
        }
    }
    for (const TelvoElement& child : e.childList()) {
        if (auto r = syncSearch(child)) {
            return r;
        }
    }
    return std::nullopt;
}

// Calendar addresses arrive as "mailto:" URIs; the scheme is case-insensitive (RFC 6068), so
// "MAILTO:", "mailto:" and "Mailto:" all go.
std::string calendarAddress(std::string_view text) {
    // The loop also removes a doubled scheme: "mailto:MAILTO:a@x" loses seven characters twice and
    // leaves "a@x".
    while (startsWithNoCase(text, "mailto:")) {
        text.remove_prefix(7);
    }
    return std::string(text);
}

// Changes only the bytes a to z, so UTF-8 text passes through intact and the result does not
// depend on the locale.
std::string asciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return out;
}

// Keeps an element without text apart from one with a value, so the field is left out of the JSON
// and not written as "".
std::optional<std::string> nonEmptyText(const TelvoElement& e) {
    if (!e.hasText()) {
        return std::nullopt;
    }
    return *e.text;
}

// nullopt when the candidate carries no usable request; its children are then not searched.
std::optional<ICalendarRequest> calendarRequestOf(const TelvoElement& candidate,
                                                  const TelvoElement* parent) {
    const TelvoElement* ical = candidate.firstChild("iCalendar");
    const TelvoElement* vcal = ical ? ical->firstChild("vCalendar") : nullptr;
    if (vcal == nullptr) {
        return std::nullopt;
    }
    ICalendarRequest r;
    // Upper case first, so "request" is accepted as well. Any other method, such as CANCEL, gives
    // no request.
    r.method = asciiUpper(vcal->attributeText("method"));
    if (r.method != "REQUEST" && r.method != "PUBLISH" && r.method != "REPLY") {
        return std::nullopt;
    }
    // A vtodo wins over a vevent when both are present, and only the first component of the chosen
    // kind is read.
    const TelvoElement* component = vcal->firstChild("vtodo");
    r.type = "vtodo";
    if (component == nullptr) {
        component = vcal->firstChild("vevent");
        r.type = "vevent";
    }
    if (component == nullptr) {
        return std::nullopt;
    }
    // One pass over the children, in any order. A repeated field keeps its last value, while
    // attendees add up.
    for (const TelvoElement& c : component->childList()) {
        const std::string& n = c.tagName;
        if (n == "uid") {
            r.uid = textOf(c);
        } else if (n == "summary") {
            r.summary = textOf(c);
        } else if (n == "percent-complete") {
            r.percentComplete = parseSigned32(textOf(c));
        } else if (n == "priority") {
            r.priority = parseSigned32(textOf(c));
        } else if (n == "dtstart") {
            r.dtStart = nonEmptyText(c);
        } else if (n == "dtend") {
            r.dtEnd = nonEmptyText(c);
        } else if (n == "due") {
            r.due = nonEmptyText(c);
        } else if (n == "location") {
            r.location = nonEmptyText(c);
        } else if (n == "status") {
            r.status = nonEmptyText(c);
        } else if (n == "organizer") {
            r.organizer = RequestOrganizer{presentText(c, "CN"), calendarAddress(textOf(c))};
        } else if (n == "attendee") {
            r.attendees.push_back(RequestAttendee{presentText(c, "CN"), calendarAddress(textOf(c)),
                                                  presentText(c, "PARTSTAT")});
        }
    }
    // Either a uid or a summary is enough; a component with neither is not reported.
    if (r.uid.empty() && r.summary.empty()) {
        return std::nullopt;
    }
    // Keeps the whole iCalendar element, so properties that have no field of their own here still
    // reach the reader of the JSON.
    r.iCalendarXml = writeXmlElement(*ical);
    // Parts next to the calendar part count as its attachments only inside a multipart. The parent
    // is null when the search began at the calendar part itself, and the list then stays empty.
    if (parent != nullptr && parent->tagName == "MIME" &&
        parent->attributeText("type") == "multipart") {
        for (const TelvoElement& sibling : parent->childList()) {
            // The comparison is by address, which works because candidate refers to the very
            // element in the parent's list. Passing a copy down would make the calendar part list
            // itself.
            if (&sibling == &candidate || sibling.tagName != "MIME") {
                continue;
            }
            const std::string_view partId = sibling.attributeText("partID");
            // A sibling without a part id is left out, whereas a missing name or size only leaves
            // that field empty.
            if (partId.empty()) {
                continue;
            }
            r.attachmentParts.push_back(
                RequestAttachmentPart{std::string(partId), presentText(sibling, "Type-name"),
                                      parseUnsigned64(sibling.attributeText("estimatedSize"))});
        }
    }
    return r;
}

// Hands each child its parent, which calendarRequestOf needs to find the sibling parts. A calendar
// part without a usable request ends only its own branch: the loop one level up goes on to the
// next sibling.
std::optional<ICalendarRequest> calendarSearch(const TelvoElement& e, const TelvoElement* parent) {
    if (isMime(e, "text", "calendar")) {
        return calendarRequestOf(e, parent);
    }
    for (const TelvoElement& child : e.childList()) {
        if (auto r = calendarSearch(child, &e)) {
            return r;
        }
    }
    return std::nullopt;
}

} // namespace

// Both outputs are always assigned, so a body that is not found clears whatever the caller had
// there.
void collectBodies(const TelvoElement& start, BodyText& htmlBody, BodyText& textBody) {
    const TelvoElement* html = nullptr;
    const TelvoElement* text = nullptr;
    bodyWalk(start, html, text);
    htmlBody = html ? BodyText{*html->text, html->textJson} : BodyText{};
    textBody = text ? BodyText{*text->text, text->textJson} : BodyText{};
}

// Appends without clearing the list; attachedMessage relies on this when it calls once per MIME
// child.
void collectAttachments(const TelvoElement& start, std::vector<EmailAttachment>& out) {
    attachmentWalk(start, out);
}

std::optional<SyncRequest> findSyncRequest(const TelvoElement& start) {
    return syncSearch(start);
}

std::optional<ICalendarRequest> findCalendarRequest(const TelvoElement& start) {
    return calendarSearch(start, nullptr);
}

// Sets uid and folder before looking for the message, so a reply without one still gives a record
// that says which message was asked for, with its headers unset.
EmailBodyContent readFullEmail(const std::vector<TelvoElement>& reply, std::string_view folder,
                               std::string_view uid) {
    EmailBodyContent c;
    c.uid = uid;
    c.folder = folder;
    const TelvoElement* message = nullptr;
    for (const TelvoElement& e : reply) {
        if (e.tagName == "folderMessage") {
            message = &e;
            break;
        }
    }
    const TelvoElement* mail = message ? message->firstChild("EMail") : nullptr;
    if (mail == nullptr) {
        return c;
    }
    MessageHeaders h;
    // Recipients can be spread over several headers, so all of them are joined; for the other
    // headers only the first counts.
    h.to = joinHeaderTexts(allHeaderTexts(*mail, "To"));
    h.cc = joinHeaderTexts(allHeaderTexts(*mail, "Cc"));
    h.bcc = joinHeaderTexts(allHeaderTexts(*mail, "Bcc"));
    h.from = firstHeaderText(*mail, "From");
    h.subject = firstHeaderText(*mail, "Subject");
    h.date = firstHeaderText(*mail, "Date");
    h.replyTo = firstHeaderText(*mail, "Reply-To");
    h.messageId = firstHeaderText(*mail, "Message-ID");
    h.references = firstHeaderText(*mail, "References");
    h.inReplyTo = firstHeaderText(*mail, "In-Reply-To");
    // These copies have to be made before h is moved into c.headers below.
    c.from = h.from;
    c.to = h.to;
    c.cc = h.cc;
    c.bcc = h.bcc;
    c.subject = h.subject;
    // The record gets the converted date, while the headers keep the text as it arrived.
    c.date = isoFromTelvoDate(h.date);
    c.messageId = h.messageId;
    c.references = h.references;
    c.headers = std::move(h);
    // Here message cannot be null: without it mail would be null too, and the function would have
    // returned above.
    c.size = parseUnsigned64(message->attributeText("SIZE")).value_or(0);
    collectBodies(*mail, c.htmlBody, c.textBody);
    collectAttachments(*mail, c.attachments);
    c.syncRequest = findSyncRequest(*mail);
    c.iCalendarRequest = findCalendarRequest(*mail);
    return c;
}

namespace {

// A body that still has its escaped form is written from it directly, which spares escaping it
// again; otherwise the plain text is escaped here.
void writeBody(json::Writer& w, std::string_view key, const BodyText& body) {
    w.key(key);
    if (!body.json.empty()) {
        w.escapedString(body.json);
    } else {
        w.string(body.text);
    }
}

void writeAttachments(json::Writer& w, const std::vector<EmailAttachment>& list) {
    w.beginArray();
    for (const EmailAttachment& a : list) {
        writeEmailAttachment(w, a);
    }
    w.endArray();
}

// Only cc is left out when empty; the other keys are present even with an empty text.
void writeInnerEmail(json::Writer& w, const InnerEmail& m) {
    w.beginObject();
    w.key("subject").string(m.subject);
    w.key("from").string(m.from);
    w.key("to").string(m.to);
    if (!m.cc.empty()) {
        w.key("cc").string(m.cc);
    }
    w.key("date").string(m.date);
    writeBody(w, "htmlBody", m.htmlBody);
    writeBody(w, "textBody", m.textBody);
    w.key("attachments");
    writeAttachments(w, m.attachments);
    w.endObject();
}

// Goes by presence, not content: an optional holding "" is written as "".
void writeOptionalText(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
    if (v) {
        w.key(key).string(*v);
    }
}

} // namespace

// Together with writeInnerEmail and writeAttachments this forms a recursion: an attachment with an
// inner message writes that message, whose attachments come back here. It ends at attachments
// without an innerEmail.
void writeEmailAttachment(json::Writer& w, const EmailAttachment& a) {
    w.beginObject();
    w.key("partId").string(a.partId);
    w.key("filename").string(a.filename);
    w.key("type").string(a.type);
    w.key("size").unsignedInteger(a.size);
    writeOptionalText(w, "contentID", a.contentID);
    writeOptionalText(w, "disposition", a.disposition);
    if (a.innerEmail) {
        w.key("innerEmail");
        writeInnerEmail(w, *a.innerEmail);
    }
    w.endObject();
}

// The type, method, uid, summary and iCalendarXml keys are always written. The others appear only
// when they hold something, so readers must expect them to be missing.
void writeICalendarRequest(json::Writer& w, const ICalendarRequest& r) {
    w.beginObject();
    w.key("type").string(r.type);
    w.key("method").string(r.method);
    w.key("uid").string(r.uid);
    w.key("summary").string(r.summary);
    if (r.percentComplete) {
        w.key("percentComplete").integer(*r.percentComplete);
    }
    if (r.priority) {
        w.key("priority").integer(*r.priority);
    }
    writeOptionalText(w, "dtStart", r.dtStart);
    writeOptionalText(w, "dtEnd", r.dtEnd);
    writeOptionalText(w, "due", r.due);
    writeOptionalText(w, "location", r.location);
    writeOptionalText(w, "status", r.status);
    if (r.organizer) {
        w.key("organizer").beginObject();
        writeOptionalText(w, "name", r.organizer->name);
        w.key("email").string(r.organizer->email);
        w.endObject();
    }
    if (!r.attendees.empty()) {
        w.key("attendees").beginArray();
        for (const RequestAttendee& a : r.attendees) {
            w.beginObject();
            writeOptionalText(w, "name", a.name);
            w.key("email").string(a.email);
            writeOptionalText(w, "partstat", a.partstat);
            w.endObject();
        }
        w.endArray();
    }
    w.key("iCalendarXml").string(r.iCalendarXml);
    if (!r.attachmentParts.empty()) {
        w.key("attachmentParts").beginArray();
        for (const RequestAttachmentPart& p : r.attachmentParts) {
            w.beginObject();
            w.key("partId").string(p.partId);
            writeOptionalText(w, "name", p.name);
            // Tests whether a size is known, not its value, so a known size of 0 is written.
            if (p.size) {
                w.key("size").unsignedInteger(*p.size);
            }
            w.endObject();
        }
        w.endArray();
    }
    w.endObject();
}

void writeEmailBodyContent(json::Writer& w, const EmailBodyContent& c) {
    w.beginObject();
    w.key("uid").string(c.uid);
    w.key("folder").string(c.folder);
    w.key("from").string(c.from);
    w.key("to").string(c.to);
    if (!c.cc.empty()) {
        w.key("cc").string(c.cc);
    }
    if (!c.bcc.empty()) {
        w.key("bcc").string(c.bcc);
    }
    w.key("subject").string(c.subject);
    w.key("date").string(c.date);
    w.key("size").unsignedInteger(c.size);
    writeBody(w, "htmlBody", c.htmlBody);
    writeBody(w, "textBody", c.textBody);
    w.key("attachments");
    writeAttachments(w, c.attachments);
    // The object is opened outside the check, so a record without headers has "headers": {} and
    // the key is always there. When headers are set, all ten are written, even empty ones, with
    // the keys in ascending byte order.
    w.key("headers").beginObject();
    if (c.headers) {
        const MessageHeaders& h = *c.headers;
        w.key("Bcc").string(h.bcc);
        w.key("Cc").string(h.cc);
        w.key("Date").string(h.date);
        w.key("From").string(h.from);
        w.key("In-Reply-To").string(h.inReplyTo);
        w.key("Message-ID").string(h.messageId);
        w.key("References").string(h.references);
        w.key("Reply-To").string(h.replyTo);
        w.key("Subject").string(h.subject);
        w.key("To").string(h.to);
    }
    w.endObject();
    if (!c.messageId.empty()) {
        w.key("messageId").string(c.messageId);
    }
    if (!c.references.empty()) {
        w.key("references").string(c.references);
    }
    if (c.syncRequest) {
        w.key("syncRequest").beginObject();
        w.key("title").string(c.syncRequest->title);
        w.key("request").string(c.syncRequest->request);
        w.key("params").string(c.syncRequest->params);
        w.endObject();
    }
    if (c.iCalendarRequest) {
        w.key("iCalendarRequest");
        writeICalendarRequest(w, *c.iCalendarRequest);
    }
    w.endObject();
}

} // namespace plenx::mail

namespace plenx::exports {

std::string parseFullEmail(std::string_view dataJson, std::string_view folder,
                           std::string_view uid) {
    // The bodies are written from their escaped form in dataJson, which outlives the record.
    std::vector<TelvoElement> reply;
    // Only input that does not parse gives "{}" here. A readable reply without a message gives a
    // full record with the folder, the uid and empty fields.
    if (!parseTelvoElementListJson(dataJson, reply, true)) {
        return "{}";
    }
    const mail::EmailBodyContent content = mail::readFullEmail(reply, folder, uid);
    std::string out;
    // The output is expected to be about as long as the input. This only saves reallocations and
    // sets no limit.
    out.reserve(dataJson.size());
    json::Writer w(out);
    mail::writeEmailBodyContent(w, content);
    if (!w.ok()) {
        return "{}";
    }
    return out;
}

// Returns the JSON text "null" for an unreadable element, for one without a usable request and
// when writing fails, so the result can always be parsed. The search starts without a parent:
// given the calendar part alone, attachmentParts is missing, while given the multipart around it
// the siblings are listed.
std::string extractICalendarRequest(std::string_view elJson) {
    const ElementParsed parsed = parseTelvoElementJson(elJson);
    if (!parsed.ok()) {
        return "null";
    }
    const std::optional<mail::ICalendarRequest> request = mail::findCalendarRequest(parsed.element);
    if (!request) {
        return "null";
    }
    std::string out;
    json::Writer w(out);
    mail::writeICalendarRequest(w, *request);
    if (!w.ok()) {
        return "null";
    }
    return out;
}

} // namespace plenx::exports
