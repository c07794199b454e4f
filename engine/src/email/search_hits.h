// Search hits: the message objects the server's mail search reports, in whatever key spelling
// it used ("UID" or "uid", "From" or "from", several names for the attachment list), turned
// into one `SearchResult` with read, flagged, label and attachment facts derived from the flags.
//
// SearchResult, written in this order: uid, mailbox, from, to, [cc, bcc: never set here],
// subject, date (text or null), size, flags, read, flagged, hasAttachment, labels,
// [attachments: left out when empty].
// SearchAttachment: partId, filename, size, [contentType], [contentSnippet].
#pragma once

#include "utils/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plenx::mail {

struct SearchAttachment {
    std::string partId;
    std::string filename;
    std::uint64_t size = 0;
    std::optional<std::string> contentType;
    std::optional<std::string> contentSnippet;
};

struct SearchResult {
    std::string uid;
    std::string mailbox;
    std::string from;
    std::string to;
    std::optional<std::string> cc;
    std::optional<std::string> bcc;
    std::string subject;
    std::optional<std::string> date;
    std::uint64_t size = 0;
    std::vector<std::string> flags;
    bool read = false;
    bool flagged = false;
    bool hasAttachment = false;
    std::vector<std::string> labels;
    std::vector<SearchAttachment> attachments;
};

std::vector<SearchAttachment> searchAttachments(const json::Value& message);
SearchResult searchResult(const json::Value& message);

void writeSearchAttachment(json::Writer& w, const SearchAttachment& a);
void writeSearchResult(json::Writer& w, const SearchResult& r);

} // namespace plenx::mail
