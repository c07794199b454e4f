// Opened messages: the "folderMessage" reply of "folderRead" becomes an `EmailBodyContent`.
//
// The server has already decoded the MIME structure: the message is an "EMail" element with its
// header fields as children and its parts as nested "MIME" elements (attributes `type`,
// `subtype`, `partID`, `disposition`, `contentID`, `estimatedSize`, ...; text parts carry their
// decoded text). Records are written with their fields in declaration order; optional fields
// without a value are left out, never written as null.
#pragma once

#include "utils/json.h"
#include "utils/telvo_element.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plenx::mail {

struct InnerEmail;

// A body as the reply holds it: its text, and its escaped form in the reply's JSON when known
// (TelvoElement::textJson), which the writer copies as it stands. Both refer into the reply.
struct BodyText {
    std::string_view text;
    std::string_view json;
};

struct EmailAttachment {
    std::string partId;
    std::string filename;
    std::string type; // "image/png"
    std::uint64_t size = 0;
    std::optional<std::string> contentID;
    std::optional<std::string> disposition;
    std::unique_ptr<InnerEmail> innerEmail; // attached messages only
};

// An attached message ("message/rfc822"), described for its own viewer.
struct InnerEmail {
    std::string subject; // "(No Subject)" when empty
    std::string from;
    std::string to;
    std::string cc;   // optional: absent when empty
    std::string date; // the raw "Date" header text
    BodyText htmlBody;
    BodyText textBody;
    std::vector<EmailAttachment> attachments;
};

struct SyncRequest {
    std::string title;
    std::string request;
    std::string params;
};

struct RequestOrganizer {
    std::optional<std::string> name; // CN, kept even when empty
    std::string email;
};

struct RequestAttendee {
    std::optional<std::string> name; // CN
    std::string email;
    std::optional<std::string> partstat;
};

struct RequestAttachmentPart {
    std::string partId;
    std::optional<std::string> name;   // Type-name
    std::optional<std::uint64_t> size; // estimatedSize
};

// A calendar invitation, reply or published entry, or a task request, found in a message.
struct ICalendarRequest {
    std::string type;   // "vtodo" or "vevent"
    std::string method; // "REQUEST", "PUBLISH" or "REPLY"
    std::string uid;
    std::string summary;
    std::optional<std::int32_t> percentComplete;
    std::optional<std::int32_t> priority;
    std::optional<std::string> dtStart;
    std::optional<std::string> dtEnd;
    std::optional<std::string> due;
    std::optional<std::string> location;
    std::optional<std::string> status;
    std::optional<RequestOrganizer> organizer;
    std::vector<RequestAttendee> attendees; // optional: absent when empty
    std::string iCalendarXml;
    std::vector<RequestAttachmentPart> attachmentParts; // optional: absent when empty
};

// The ten header values of an opened message; "To", "Cc" and "Bcc" joined with ", ", "Date"
// unconverted. Written as an object with the keys in this (sorted) order.
struct MessageHeaders {
    std::string bcc;
    std::string cc;
    std::string date;
    std::string from;
    std::string inReplyTo;
    std::string messageId;
    std::string references;
    std::string replyTo;
    std::string subject;
    std::string to;
};

struct EmailBodyContent {
    std::string uid;
    std::string folder;
    std::string from;
    std::string to;
    std::string cc;  // optional: absent when empty
    std::string bcc; // optional: absent when empty
    std::string subject;
    std::string date; // ISO local form, converted from the "Date" header
    std::uint64_t size = 0;
    BodyText htmlBody;
    BodyText textBody;
    std::vector<EmailAttachment> attachments;
    std::optional<MessageHeaders> headers; // written as {} when absent (no message found)
    std::string messageId;                 // optional: absent when empty
    std::string references;                // optional: absent when empty
    std::optional<SyncRequest> syncRequest;
    std::optional<ICalendarRequest> iCalendarRequest;
};

// The message of a "folderRead" reply; the empty record (only uid and folder set) when the
// reply holds no "folderMessage" with an "EMail" child. Its bodies refer into `reply`.
EmailBodyContent readFullEmail(const std::vector<TelvoElement>& reply, std::string_view folder,
                               std::string_view uid);

// The HTML and plain bodies below `start`; the last part of each kind wins, and nothing inside
// an attached message counts.
void collectBodies(const TelvoElement& start, BodyText& htmlBody, BodyText& textBody);
// Attachments below `start`, in document order (see the rules in full_email.cpp).
void collectAttachments(const TelvoElement& start, std::vector<EmailAttachment>& out);
std::optional<SyncRequest> findSyncRequest(const TelvoElement& start);
// The first calendar part below `start` (itself included) that carries a request.
std::optional<ICalendarRequest> findCalendarRequest(const TelvoElement& start);

void writeEmailBodyContent(json::Writer& w, const EmailBodyContent& content);
void writeICalendarRequest(json::Writer& w, const ICalendarRequest& request);
void writeEmailAttachment(json::Writer& w, const EmailAttachment& attachment);

} // namespace plenx::mail
