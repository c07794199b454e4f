/*
 * Keeps a list of conversations up to date as single messages are added or removed, and converts
 * that list from and to JSON. The exported functions read the whole list, change it in memory and
 * write it out again, so no state remains between calls. Adding looks for a conversation with the
 * same normalised subject and a near enough date, then restores the order of messages and
 * conversations. The counters are adjusted step by step, while participants are rebuilt from the
 * messages. Removal relies on messages being stored oldest first.
 */
#include "email/threads.h"
#include "email/threads_internal.h"

#include "cache/record_io.h"
#include "cache/store.h"
#include "email/subject.h"
#include "utils/civil_time.h"
#include "utils/json_record.h"
#include "utils/json_walk.h"
#include "utils/unicode_case.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace plenx::mail {

namespace {

// Splits at every `sep`; calls keep(piece) for each piece in order.
template <typename F> void forEachPiece(std::string_view s, char sep, F&& keep) {
    for (;;) {
        const std::size_t at = s.find(sep);
        keep(s.substr(0, at));
        if (at == std::string_view::npos) {
            return;
        }
        s.remove_prefix(at + 1);
    }
}

// Participants grow one message at a time in list order.
struct ParticipantSet {
    std::vector<std::string> names;
    std::unordered_set<std::string> lowered;

    void add(const Email& e) {
        const std::string_view name = participantName(e.from);
        if (name.empty()) {
            return;
        }
        if (lowered.insert(unicode::toLower(name)).second) {
            names.emplace_back(name);
        }
    }
};

void addFolder(std::vector<std::string>& folders, const std::string& folder) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        folders.push_back(folder);
    }
}

// Uid "12" in folder "INBOX" gives "_empty_12_INBOX", so the same message always leads to the same
// key.
std::string emptySubjectKey(const Email& e) {
    return "_empty_" + e.uid + "_" + e.folder;
}

// Rebuilds the participants alone; unreadCount and totalCount are left as they are. Call it once
// the messages are in their final order, because that order decides the order of the names.
void recount(ConversationThread& t) {
    std::vector<const Email*> list;
    list.reserve(t.emails.size());
    for (const Email& e : t.emails) {
        list.push_back(&e);
    }
    t.participants = threadParticipants(list);
}

ConversationThread singleThread(std::string id, std::string ns, Email email) {
    ConversationThread t;
    t.id = std::move(id);
    t.normalizedSubject = std::move(ns);
    t.unreadCount = email.read ? 0 : 1;
    t.totalCount = 1;
    t.hasAttachment = email.hasAttachment;
    t.folders.push_back(email.folder);
    // Copied first, because the next line moves the message away.
    t.latestEmail = email;
    t.emails.push_back(std::move(email));
    recount(t);
    return t;
}

// Date keys are worked out once per conversation and small indexes are sorted in place of the
// large records. The sort is stable, so conversations with equal dates keep their places and one
// just inserted in front stays ahead of its equals.
void sortByLatestNewestFirst(std::vector<ConversationThread>& threads) {
    std::vector<double> keys;
    keys.reserve(threads.size());
    for (const ConversationThread& t : threads) {
        keys.push_back(threadDateKey(t.latestEmail.date));
    }
    std::vector<std::uint32_t> order(threads.size());
    std::iota(order.begin(), order.end(), 0U);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return keys[a] > keys[b]; });
    std::vector<ConversationThread> sorted;
    sorted.reserve(threads.size());
    for (std::uint32_t i : order) {
        // Each index occurs once in order, so no conversation is moved from twice.
        sorted.push_back(std::move(threads[i]));
    }
    threads = std::move(sorted);
}

bool readCount(json::RecordReader& in, std::string_view key, std::uint32_t& out) {
    std::uint64_t n = 0;
    if (!in.unsigned64(key, n)) {
        return false;
    }
    // Refused, not cut down: 4294967296 would otherwise turn into 0. No message is set here, so
    // readThreadList has to supply one if the reader holds none.
    if (n > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    out = static_cast<std::uint32_t>(n);
    return true;
}

// An Email record in the form writeEmail gives, into the thread being written.
void putEmail(cache::RecordOut& o, const Email& e, std::string& scratch) {
    scratch.clear();
    if (!writeEmailTo(scratch, e)) {
        o.fail();
    }
    o.raw(scratch);
}

} // namespace

// The result is a view into from, or the fixed text "Unknown", so from must outlive it. "\"Sales
// Team\" <…>" gives "Sales Team"; a sender that starts with "<" has no name before it and is
// returned whole.
std::string_view participantName(std::string_view from) {
    if (from.empty()) {
        return "Unknown";
    }
    const std::size_t lt = from.find('<');
    if (lt == std::string_view::npos) {
        return from;
    }
    std::string_view name = trimWhiteSpace(from.substr(0, lt));
    while (!name.empty() && name.front() == '"') {
        name.remove_prefix(1);
    }
    while (!name.empty() && name.back() == '"') {
        name.remove_suffix(1);
    }
    return name.empty() ? from : name;
}

// Text without a usable date gets the key 0, so such messages sort together, behind those dated
// after 1970, and count as equally old for the time window.
double threadDateKey(std::string_view date) {
    const std::string_view text = trimWhiteSpace(date);
    if (text.empty()) {
        return 0;
    }
    const std::size_t t = text.find('T');
    const std::string_view datePart = text.substr(0, t);
    // Stands in when the text has no "T", so a bare date means midnight.
    std::string_view timePart = "00:00:00";
    if (t != std::string_view::npos) {
        timePart = text.substr(t + 1);
        timePart = timePart.substr(0, timePart.find('T'));
    }

    std::int64_t ymd[3] = {0, 0, 0};
    std::size_t found = 0;
    forEachPiece(datePart, '-', [&](std::string_view piece) {
        if (found < 3) {
            // A piece that is not a number takes no place, and numbers after the third are
            // ignored.
            if (const auto n = parseDecimalInt(piece)) {
                ymd[found++] = *n;
            }
        }
    });
    if (found < 3) {
        return 0;
    }

    while (!timePart.empty() && timePart.back() == 'Z') {
        timePart.remove_suffix(1);
    }
    std::int64_t hms[3] = {0, 0, 0};
    std::size_t kept = 0;
    forEachPiece(timePart, ':', [&](std::string_view piece) {
        if (kept < 3) {
            // Cuts fractional seconds: "47.123" counts as 47. Parts that are absent stay 0, so
            // "20:15" means 20:15:00.
            if (const auto n = parseDecimalInt(piece.substr(0, piece.find('.')))) {
                hms[kept++] = *n;
            }
        }
    });

    // A true day count: the leap day of the date's own year counts too.
    const double days = static_cast<double>(civil::daysFromCivil(ymd[0], 1, 1)) +
                        static_cast<double>(civil::daysBeforeMonth(ymd[1], ymd[0])) +
                        (static_cast<double>(ymd[2]) - 1);
    return civil::wallMillis(days, hms[0], hms[1], hms[2]);
}

std::vector<std::string> threadParticipants(const std::vector<const Email*>& emails) {
    ParticipantSet set;
    for (const Email* e : emails) {
        set.add(*e);
    }
    // A member is not moved out by a plain return, so without std::move the list would be copied.
    return std::move(set.names);
}

// Takes the message by value and moves it into its conversation, so whatever is needed from it
// must be read before that move. A message joins the first conversation that fits; two existing
// conversations are never merged.
void addToThreadList(std::vector<ConversationThread>& threads, Email email) {
    std::string ns = normalizeSubject(email.subject);
    const auto taken = [&](const std::string& id) {
        return std::any_of(threads.begin(), threads.end(),
                           [&](const ConversationThread& t) { return t.id == id; });
    };
    if (ns.empty()) {
        // The same uid and folder again is the same message: it replaces its old conversation.
        std::string id = emptySubjectKey(email);
        const auto old = std::find_if(threads.begin(), threads.end(), [&](const auto& t) {
            // The empty subject is checked as well, so a conversation with a subject is not
            // replaced when its id happens to be the same text.
            return t.id == id && t.normalizedSubject.empty();
        });
        if (old != threads.end()) {
            // Must come before uniqueId, which would otherwise find the old conversation's id
            // still taken.
            threads.erase(old);
        }
        id = detail::uniqueId(id, taken);
        threads.insert(threads.begin(), singleThread(std::move(id), "", std::move(email)));
        return;
    }

    const double t = threadDateKey(email.date);
    ConversationThread* match = nullptr;
    for (ConversationThread& thread : threads) {
        // The span below starts from the first message, so a conversation without messages has to
        // be skipped.
        if (thread.normalizedSubject != ns || thread.emails.empty()) {
            continue;
        }
        detail::ThreadSpan span(threadDateKey(thread.emails.front().date));
        // All messages are looked at, so the span is right even if a list that was read in is not
        // in date order. With messages of 1 and 20 January, one of 15 February fits, being 26 days
        // after the end, and stretches the span; one of 25 February, 36 days after it, does not.
        for (const Email& e : thread.emails) {
            span.widen(threadDateKey(e.date));
        }
        if (span.admits(t)) {
            match = &thread;
            break;
        }
    }

    if (match == nullptr) {
        // Every new conversation gets an id of its own, also when several are added in turn.
        std::string id = detail::uniqueId(ns + ":new", taken);
        // The id is built from ns above, before ns is moved here.
        threads.insert(threads.begin(),
                       singleThread(std::move(id), std::move(ns), std::move(email)));
    } else {
        ConversationThread& m = *match;
        m.totalCount += 1;
        m.unreadCount += email.read ? 0 : 1;
        m.hasAttachment = m.hasAttachment || email.hasAttachment;
        addFolder(m.folders, email.folder);
        // With equal dates the message already held as latest stays. This runs before the message
        // is moved into the list.
        if (t > threadDateKey(m.latestEmail.date)) {
            m.latestEmail = email;
        }
        m.emails.push_back(std::move(email));
        // Keys are taken after the append, so that keys, order and m.emails share the same
        // indexes.
        std::vector<double> keys;
        keys.reserve(m.emails.size());
        for (const Email& e : m.emails) {
            keys.push_back(threadDateKey(e.date));
        }
        std::vector<std::uint32_t> order(m.emails.size());
        std::iota(order.begin(), order.end(), 0U);
        detail::sortByKey(order, keys);
        std::vector<Email> sorted;
        sorted.reserve(order.size());
        for (const std::uint32_t i : order) {
            sorted.push_back(std::move(m.emails[i]));
        }
        m.emails = std::move(sorted);
        // Follows the sort, because a late-arriving older message may change whose name comes
        // first.
        recount(m);
    }
    // Comes last: match points into threads, and sorting moves the conversations elsewhere.
    sortByLatestNewestFirst(threads);
}

void removeFromThreadList(std::vector<ConversationThread>& threads, std::string_view uid,
                          std::string_view folder) {
    std::vector<ConversationThread> kept;
    kept.reserve(threads.size());
    for (ConversationThread& t : threads) {
        const auto hit = std::find_if(t.emails.begin(), t.emails.end(), [&](const Email& e) {
            return e.uid == uid && e.folder == folder;
        });
        if (hit == t.emails.end()) {
            kept.push_back(std::move(t));
            continue;
        }
        // Read before the erase, which makes hit invalid.
        const bool wasUnread = !hit->read;
        t.emails.erase(hit);
        // The counters may come from JSON that was not compared with the messages, so both stop at
        // 0 instead of wrapping around.
        t.totalCount = t.totalCount > 0 ? t.totalCount - 1 : 0;
        if (wasUnread && t.unreadCount > 0) {
            t.unreadCount -= 1;
        }
        if (t.emails.empty()) {
            continue;
        }
        // The last message is the newest because the list is kept oldest first.
        t.latestEmail = t.emails.back();
        t.hasAttachment = std::any_of(t.emails.begin(), t.emails.end(),
                                      [](const Email& e) { return e.hasAttachment; });
        recount(t);
        std::vector<std::string> folders;
        for (const Email& e : t.emails) {
            folders.push_back(e.folder);
        }
        // std::unique drops neighbouring repeats only, so equal names must be brought together
        // first. The folders end up in byte order here, whereas adding a message keeps them in
        // order of appearance.
        std::sort(folders.begin(), folders.end());
        folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
        t.folders = std::move(folders);
        kept.push_back(std::move(t));
    }
    threads = std::move(kept);
}

void writeThread(cache::RecordOut& o, const ConversationThread& t) {
    // One buffer for all messages of this conversation, including the latest; putEmail clears it
    // before each use.
    std::string scratch;
    detail::writeThreadRecord(
        o, t.id, t.normalizedSubject,
        [&](auto next) {
            for (const Email& e : t.emails) {
                putEmail(next(), e, scratch);
            }
        },
        [&](cache::RecordOut& out) { putEmail(out, t.latestEmail, scratch); },
        detail::ThreadCounts{t.unreadCount, t.totalCount, t.hasAttachment},
        [&](auto next) {
            for (const std::string& name : t.participants) {
                next().text(name);
            }
        },
        [&](auto next) {
            for (const std::string& folder : t.folders) {
                next().text(folder);
            }
        });
}

// All or nothing: the first unreadable conversation or message empties the result and sets the
// error, so a caller never gets part of a list. An empty array is a success with no conversations.
ThreadsRead readThreadList(const json::Value& value) {
    ThreadsRead r;
    const json::Array* items = value.asArray();
    if (items == nullptr) {
        r.error = "invalid type: expected a list of threads";
        return r;
    }
    r.threads.reserve(items->size());
    for (const json::Value& item : *items) {
        json::RecordReader in(item,
                              {"id", "normalizedSubject", "emails", "latestEmail", "unreadCount",
                               "totalCount", "hasAttachment", "participants", "folders"});
        ConversationThread t;
        bool ok = in.text("id", t.id) && in.text("normalizedSubject", t.normalizedSubject);
        // Asked for only when the fields before it were read, so the first failure is the one
        // reported.
        const json::Array* emails = ok ? in.array("emails") : nullptr;
        ok = emails != nullptr;
        if (ok) {
            t.emails.reserve(emails->size());
            for (const json::Value& e : *emails) {
                EmailRead read = readEmail(e);
                if (!read.ok()) {
                    r.error = "emails: " + read.error;
                    r.threads.clear();
                    return r;
                }
                t.emails.push_back(std::move(read.email));
            }
        }
        if (ok) {
            const json::Value* latest = in.get("latestEmail");
            if (latest == nullptr) {
                r.error = "missing field `latestEmail`";
                r.threads.clear();
                return r;
            }
            EmailRead read = readEmail(*latest);
            if (!read.ok()) {
                r.error = "latestEmail: " + read.error;
                r.threads.clear();
                return r;
            }
            t.latestEmail = std::move(read.email);
        }
        ok = ok && readCount(in, "unreadCount", t.unreadCount) &&
             readCount(in, "totalCount", t.totalCount) &&
             in.boolean("hasAttachment", t.hasAttachment) &&
             in.textList("participants", t.participants) && in.textList("folders", t.folders);
        if (!ok) {
            // ok() judges by the error text alone, so a failure without a message from the reader
            // needs this fallback; left empty, it would pass as success.
            r.error = in.error().empty() ? "invalid thread" : in.error();
            r.threads.clear();
            return r;
        }
        r.threads.push_back(std::move(t));
    }
    return r;
}

} // namespace plenx::mail

namespace plenx::exports {

std::string normalizeSubject(std::string_view subject) {
    // The mail:: prefix is needed: a bare call would find this function itself and recurse without
    // end.
    return mail::normalizeSubject(subject);
}

namespace {

std::string writeThreads(const std::vector<mail::ConversationThread>& threads) {
    std::string out;
    bool ok = false;
    {
        cache::RecordOut o(out);
        o.put('[');
        for (std::size_t i = 0; i < threads.size(); ++i) {
            if (i != 0) {
                o.put(',');
            }
            mail::writeThread(o, threads[i]);
        }
        o.put(']');
        ok = o.ok();
    }
    if (!ok) {
        return "[]";
    }
    return out;
}

} // namespace

std::string addEmailToThread(std::string_view threadsJson, std::string_view emailJson) {
    // The parsed document is gone after this statement, so the conversations must hold their own
    // text.
    mail::ThreadsRead threads = mail::readThreadList(json::parse(threadsJson).value);
    if (!threads.ok()) {
        return "[]";
    }
    const json::Parsed email = json::parse(emailJson);
    mail::EmailRead read = mail::readEmail(email.value);
    if (!email.ok() || !read.ok()) {
        // An unreadable message leaves the list exactly as it was passed in, byte for byte, while
        // an unreadable list gives "[]".
        return std::string(threadsJson);
    }
    mail::addToThreadList(threads.threads, std::move(read.email));
    return writeThreads(threads.threads);
}

std::string removeEmailFromThread(std::string_view threadsJson, std::string_view uid,
                                  std::string_view folder) {
    mail::ThreadsRead threads = mail::readThreadList(json::parse(threadsJson).value);
    if (!threads.ok()) {
        return "[]";
    }
    // When nothing matches, the list is still written anew, so the result may differ in spacing
    // from the input.
    mail::removeFromThreadList(threads.threads, uid, folder);
    return writeThreads(threads.threads);
}

} // namespace plenx::exports
