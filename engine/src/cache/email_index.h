// EmailIndex: the mail index cache's record of one message, built from a protocol element (a
// folder-report item) or from an `Email` record, and written with its 36 fields in this order:
//
//   id folder uid username from fromEmail to toEmails cc ccEmails replyTo subject subjectLower
//   date dateStr size flags read flagged answered forwarded draft junk deleted labels priority
//   color hasAttachment messageId references contentType isCalendarEvent isSigned
//   [bodyText] bodyIndexed cachedAt
//
// `date` and `cachedAt` are epoch milliseconds (written as floating-point numbers, null when not
// finite); `bodyText` is left out when absent.
#pragma once

#include "utils/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plenx::cache {

class RecordOut;

// The fields are grouped by kind (numbers, texts, lists, flags), not in their written order, so
// a record carries no padding: at 100,000 messages every byte of it counts.
struct EmailIndex {
    double date = 0;
    double cachedAt = 0;
    std::uint64_t size = 0;
    std::string id;
    std::string folder;
    std::string uid;
    std::string username;
    std::string from;
    std::string fromEmail;
    std::string to;
    std::string cc;
    std::string replyTo;
    std::string subject;
    std::string subjectLower;
    std::string dateStr;
    std::string priority = "normal";
    std::string color;
    std::string messageId;
    std::string references;
    std::string contentType;
    std::optional<std::string> bodyText;
    std::vector<std::string> toEmails;
    std::vector<std::string> ccEmails;
    std::vector<std::string> flags;
    std::vector<std::string> labels;
    bool read = false;
    bool flagged = false;
    bool answered = false;
    bool forwarded = false;
    bool draft = false;
    bool junk = false;
    bool deleted = false;
    bool hasAttachment = false;
    bool isCalendarEvent = false;
    bool isSigned = false;
    bool bodyIndexed = false;
};

// The record of one item: a protocol element when it has the key `_tagName`, else an `Email`
// record. The item is consumed (its strings are moved out).
EmailIndex buildEmailIndex(json::Value&& item, std::string_view folder, std::string_view username,
                           double cachedAt);

// Sets read … deleted and labels from `flags`.
void deriveFromFlags(EmailIndex& e);

struct IndexDate {
    std::string text; // the normalised date text (dateStr)
    double millis = 0;
};
// A date text as the index keeps it: the protocol form "20260118T201547" is rewritten as
// "2026-01-18T20:15:47"; a text of 19 bytes or more is read by position as a local wall-clock
// time, unless a zone ("Z", "+01:00", "-0500") follows the seconds; shorter texts give 0.
IndexDate readIndexDate(std::string_view text);

// The address of a header text: the text inside the first "<…>", else the whole text trimmed,
// in lower case.
std::string addressOf(std::string_view text);
// The addresses of a list of header texts separated by commas outside double quotes.
std::vector<std::string> addressesOf(std::string_view text);

void writeEmailIndex(RecordOut& out, const EmailIndex& e);

} // namespace plenx::cache
