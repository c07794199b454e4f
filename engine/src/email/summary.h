// Message summaries: one folder-report item (an element per message) becomes an `Email`.
#pragma once

#include "email/email_record.h"
#include "utils/telvo_element.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plenx::mail {

// The summary of one item; nullopt when the item yields no message (no sender, no subject and
// no size).
std::optional<Email> summarizeItem(const TelvoElement& item, std::string_view folder);

// The arrival time of an item as the server wrote it: the `localTime` attribute of its
// "INTERNALDATE" child, else that child's text; empty when there is none.
std::string_view internalDateText(const TelvoElement& item);

// The "FLAGS" text "(Seen, Flagged, -Deleted)" as a list: parentheses dropped, split at ",",
// trimmed, empty pieces and removals (a leading "-") dropped; order and repeats kept.
std::vector<std::string> splitFlags(std::string_view flagsText);

// The reading-failure object of parseEmailSummary: {"_error":"json: …","_preview":"…"} with the
// preview cut to 200 bytes on a character boundary. It stays valid JSON whatever the argument
// holds: quotes become single quotes, backslashes are doubled and control characters are
// written as JSON escapes.
std::string summaryErrorObject(std::string_view readerMessage, std::string_view argument);

} // namespace plenx::mail
