// Conversation threads: `Email` records grouped by normalised subject and by time.
//
// Two messages belong together when their normalised subjects are equal and their dates lie
// within 30 days of the span the conversation already covers; no message identifiers or
// reference headers are used. A message without subject is a conversation of its own.
//
// `ConversationThread` is written with its fields in this order, and all are required when read
// back: id, normalizedSubject, emails (oldest first), latestEmail, unreadCount, totalCount,
// hasAttachment, participants, folders.
#pragma once

#include "email/email_record.h"
#include "utils/json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plenx::cache {
class RecordOut;
}

namespace plenx::mail {

inline constexpr double kThreadWindowMillis = 2'592'000'000.0; // 30 days

struct ConversationThread {
    std::string id;
    std::string normalizedSubject;
    std::vector<Email> emails;
    Email latestEmail;
    std::uint32_t unreadCount = 0;
    std::uint32_t totalCount = 0;
    bool hasAttachment = false;
    std::vector<std::string> participants;
    std::vector<std::string> folders;
};

// Milliseconds of the `date` text of an Email ("2026-01-18T20:15:47", with or without fractional
// seconds and a trailing "Z"), for ordering and for the window only: time zones are not looked
// at. Text without three date numbers separated by "-" gives 0.
double threadDateKey(std::string_view date);

// Sender names of messages in order, first appearance first, none equal to another ignoring
// case; an empty sender is "Unknown".
std::vector<std::string> threadParticipants(const std::vector<const Email*>& emails);

// The name a sender takes among a thread's participants: the display name before "<…>"
// without quotes, else the whole text; "Unknown" for an empty sender.
std::string_view participantName(std::string_view from);

// buildThreads on a JSON array of Email: the threads, newest conversation first, as JSON; false
// when the text is not such an array.
bool buildThreadsJson(std::string_view emailsJson, std::string& out);
// The list with one message added (to a matching conversation, else as a new one in front).
void addToThreadList(std::vector<ConversationThread>& threads, Email email);
// The list with every message of that uid and folder removed; emptied threads are dropped.
void removeFromThreadList(std::vector<ConversationThread>& threads, std::string_view uid,
                          std::string_view folder);

void writeThread(cache::RecordOut& out, const ConversationThread& thread);

struct ThreadsRead {
    std::vector<ConversationThread> threads;
    std::string error; // empty on success
    bool ok() const { return error.empty(); }
};
// A JSON array of ConversationThread.
ThreadsRead readThreadList(const json::Value& value);

} // namespace plenx::mail
