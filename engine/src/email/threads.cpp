#include "email/threads.h"

#include "cache/calendar.h"
#include "email/record_reader.h"
#include "email/subject.h"
#include "utils/json_walk.h"
#include "utils/unicode_case.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace plenx::mail {

namespace {

// Days before month m (1-12) of year y; 0 for any other m, which then counts like January.
std::int64_t daysBeforeMonth(std::int64_t m, std::int64_t y) {
    static constexpr std::array<int, 12> kCommon{0,   31,  59,  90,  120, 151,
                                                 181, 212, 243, 273, 304, 334};
    if (m < 1 || m > 12) {
        return 0;
    }
    return kCommon[static_cast<std::size_t>(m - 1)] + (m > 2 && calendar::isLeapYear(y) ? 1 : 0);
}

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

std::string participantName(const std::string& from) {
    if (from.empty()) {
        return "Unknown";
    }
    const std::size_t lt = from.find('<');
    if (lt == std::string::npos) {
        return from;
    }
    std::string_view name = trimWhiteSpace(std::string_view(from).substr(0, lt));
    while (!name.empty() && name.front() == '"') {
        name.remove_prefix(1);
    }
    while (!name.empty() && name.back() == '"') {
        name.remove_suffix(1);
    }
    return name.empty() ? from : std::string(name);
}

// Participants grow one message at a time in list order.
struct ParticipantSet {
    std::vector<std::string> names;
    std::unordered_set<std::string> lowered;

    void add(const Email& e) {
        std::string name = participantName(e.from);
        if (name.empty()) {
            return;
        }
        if (lowered.insert(unicode::toLower(name)).second) {
            names.push_back(std::move(name));
        }
    }
};

void addFolder(std::vector<std::string>& folders, const std::string& folder) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        folders.push_back(folder);
    }
}

void writeTexts(json::Writer& w, const std::vector<std::string>& texts) {
    w.beginArray();
    for (const std::string& t : texts) {
        w.string(t);
    }
    w.endArray();
}

std::string emptySubjectKey(const Email& e) {
    return "_empty_" + e.uid + "_" + e.folder;
}

// A conversation while buildThreads collects it: its messages by position in the input.
struct Building {
    std::string id;
    std::string normalizedSubject;
    std::vector<std::uint32_t> members;
    std::uint32_t latest = 0;
    std::uint32_t unread = 0;
    bool hasAttachment = false;
    ParticipantSet participants;
    std::vector<std::string> folders;
};

struct Window {
    double lowest;
    double highest;
    std::string key;
};

Building startThread(std::string id, std::string ns, std::uint32_t at, const Email& e) {
    Building b;
    b.id = std::move(id);
    b.normalizedSubject = std::move(ns);
    b.members.push_back(at);
    b.latest = at;
    b.unread = e.read ? 0 : 1;
    b.hasAttachment = e.hasAttachment;
    b.participants.add(e);
    b.folders.push_back(e.folder);
    return b;
}

// Stable order of message positions by date key, oldest first.
void sortByKey(std::vector<std::uint32_t>& order, const std::vector<double>& keys) {
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
}

// The name a new conversation can take: `base` while no thread has it, else base with "-2",
// "-3", ... so that ids stay unique within one list.
template <typename Taken> std::string uniqueId(const std::string& base, Taken&& taken) {
    if (!taken(base)) {
        return base;
    }
    for (std::size_t n = 2;; ++n) {
        std::string id = base + "-" + std::to_string(n);
        if (!taken(id)) {
            return id;
        }
    }
}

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
    t.latestEmail = email;
    t.emails.push_back(std::move(email));
    recount(t);
    return t;
}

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
        sorted.push_back(std::move(threads[i]));
    }
    threads = std::move(sorted);
}

bool readCount(RecordReader& in, std::string_view key, std::uint32_t& out) {
    std::uint64_t n = 0;
    if (!in.unsigned64(key, n)) {
        return false;
    }
    if (n > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    out = static_cast<std::uint32_t>(n);
    return true;
}

} // namespace

double threadDateKey(std::string_view date) {
    const std::string_view text = trimWhiteSpace(date);
    if (text.empty()) {
        return 0;
    }
    const std::size_t t = text.find('T');
    const std::string_view datePart = text.substr(0, t);
    std::string_view timePart = "00:00:00";
    if (t != std::string_view::npos) {
        timePart = text.substr(t + 1);
        timePart = timePart.substr(0, timePart.find('T'));
    }

    std::int64_t ymd[3] = {0, 0, 0};
    std::size_t found = 0;
    forEachPiece(datePart, '-', [&](std::string_view piece) {
        if (found < 3) {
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
            if (const auto n = parseDecimalInt(piece.substr(0, piece.find('.')))) {
                hms[kept++] = *n;
            }
        }
    });

    // A true day count: the leap day of the date's own year counts too.
    const double days = static_cast<double>(calendar::daysFromCivil(ymd[0], 1, 1)) +
                        static_cast<double>(daysBeforeMonth(ymd[1], ymd[0])) +
                        (static_cast<double>(ymd[2]) - 1);
    return days * calendar::kMillisPerDay + static_cast<double>(hms[0]) * 3'600'000.0 +
           static_cast<double>(hms[1]) * 60'000.0 + static_cast<double>(hms[2]) * 1'000.0;
}

std::vector<std::string> threadParticipants(const std::vector<const Email*>& emails) {
    ParticipantSet set;
    for (const Email* e : emails) {
        set.add(*e);
    }
    return std::move(set.names);
}

bool writeBuiltThreads(std::string& out, const std::vector<Email>& emails) {
    const auto count = static_cast<std::uint32_t>(emails.size());
    std::vector<double> keys;
    keys.reserve(count);
    for (const Email& e : emails) {
        keys.push_back(threadDateKey(e.date));
    }
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0U);
    sortByKey(order, keys);

    std::vector<Building> threads;
    std::unordered_map<std::string, std::size_t> byId;
    std::unordered_map<std::string, std::vector<Window>> windows;
    for (const std::uint32_t at : order) {
        const Email& e = emails[at];
        std::string ns = normalizeSubject(e.subject);
        if (ns.empty()) {
            // A second message of the same uid and folder is the same message again: it takes
            // over the conversation, which keeps its place.
            std::string id = emptySubjectKey(e);
            const auto it = byId.find(id);
            if (it != byId.end() && threads[it->second].normalizedSubject.empty()) {
                threads[it->second] = startThread(std::move(id), "", at, e);
                continue;
            }
            if (it != byId.end()) {
                id = uniqueId(id, [&](const std::string& k) { return byId.count(k) != 0; });
            }
            byId.emplace(id, threads.size());
            threads.push_back(startThread(std::move(id), "", at, e));
            continue;
        }

        const double t = keys[at];
        std::vector<Window>& list = windows[ns];
        std::string* key = nullptr;
        for (Window& w : list) {
            if (std::fabs(t - w.lowest) <= kThreadWindowMillis ||
                std::fabs(t - w.highest) <= kThreadWindowMillis) {
                w.lowest = std::min(w.lowest, t);
                w.highest = std::max(w.highest, t);
                key = &w.key;
                break;
            }
        }
        if (key == nullptr) {
            std::string id = ns + ":" + std::to_string(list.size());
            // Another subject's empty-subject key can spell the same text; keep ids apart.
            id = uniqueId(id, [&](const std::string& k) { return byId.count(k) != 0; });
            list.push_back(Window{t, t, std::move(id)});
            key = &list.back().key;
        }

        const auto it = byId.find(*key);
        if (it == byId.end()) {
            byId.emplace(*key, threads.size());
            threads.push_back(startThread(*key, std::move(ns), at, e));
            continue;
        }
        Building& b = threads[it->second];
        b.members.push_back(at);
        b.unread += e.read ? 0 : 1;
        b.hasAttachment = b.hasAttachment || e.hasAttachment;
        addFolder(b.folders, e.folder);
        b.participants.add(e);
        if (keys[at] > keys[b.latest]) {
            b.latest = at;
        }
    }

    std::vector<std::size_t> shown(threads.size());
    std::iota(shown.begin(), shown.end(), std::size_t{0});
    std::stable_sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) {
        return keys[threads[a].latest] > keys[threads[b].latest];
    });

    json::Writer w(out);
    w.beginArray();
    for (const std::size_t i : shown) {
        // Members joined in date order, so they are oldest first already.
        const Building& b = threads[i];
        w.beginObject();
        w.key("id").string(b.id);
        w.key("normalizedSubject").string(b.normalizedSubject);
        w.key("emails").beginArray();
        for (const std::uint32_t m : b.members) {
            writeEmail(w, emails[m]);
        }
        w.endArray();
        w.key("latestEmail");
        writeEmail(w, emails[b.latest]);
        w.key("unreadCount").unsignedInteger(b.unread);
        w.key("totalCount").unsignedInteger(b.members.size());
        w.key("hasAttachment").boolean(b.hasAttachment);
        w.key("participants");
        writeTexts(w, b.participants.names);
        w.key("folders");
        writeTexts(w, b.folders);
        w.endObject();
    }
    w.endArray();
    return w.ok();
}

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
            return t.id == id && t.normalizedSubject.empty();
        });
        if (old != threads.end()) {
            threads.erase(old);
        }
        id = uniqueId(id, taken);
        threads.insert(threads.begin(), singleThread(std::move(id), "", std::move(email)));
        return;
    }

    const double t = threadDateKey(email.date);
    ConversationThread* match = nullptr;
    for (ConversationThread& thread : threads) {
        if (thread.normalizedSubject != ns || thread.emails.empty()) {
            continue;
        }
        double lowest = std::numeric_limits<double>::infinity();
        double highest = -std::numeric_limits<double>::infinity();
        for (const Email& e : thread.emails) {
            const double k = threadDateKey(e.date);
            lowest = std::min(lowest, k);
            highest = std::max(highest, k);
        }
        if (std::fabs(lowest - t) <= kThreadWindowMillis ||
            std::fabs(highest - t) <= kThreadWindowMillis) {
            match = &thread;
            break;
        }
    }

    if (match == nullptr) {
        // Every new conversation gets an id of its own, also when several are added in turn.
        std::string id = uniqueId(ns + ":new", taken);
        threads.insert(threads.begin(),
                       singleThread(std::move(id), std::move(ns), std::move(email)));
    } else {
        ConversationThread& m = *match;
        m.totalCount += 1;
        m.unreadCount += email.read ? 0 : 1;
        m.hasAttachment = m.hasAttachment || email.hasAttachment;
        addFolder(m.folders, email.folder);
        if (t > threadDateKey(m.latestEmail.date)) {
            m.latestEmail = email;
        }
        m.emails.push_back(std::move(email));
        std::vector<double> keys;
        keys.reserve(m.emails.size());
        for (const Email& e : m.emails) {
            keys.push_back(threadDateKey(e.date));
        }
        std::vector<std::uint32_t> order(m.emails.size());
        std::iota(order.begin(), order.end(), 0U);
        sortByKey(order, keys);
        std::vector<Email> sorted;
        sorted.reserve(order.size());
        for (const std::uint32_t i : order) {
            sorted.push_back(std::move(m.emails[i]));
        }
        m.emails = std::move(sorted);
        recount(m);
    }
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
        const bool wasUnread = !hit->read;
        t.emails.erase(hit);
        t.totalCount = t.totalCount > 0 ? t.totalCount - 1 : 0;
        if (wasUnread && t.unreadCount > 0) {
            t.unreadCount -= 1;
        }
        if (t.emails.empty()) {
            continue;
        }
        t.latestEmail = t.emails.back();
        t.hasAttachment = std::any_of(t.emails.begin(), t.emails.end(),
                                      [](const Email& e) { return e.hasAttachment; });
        recount(t);
        std::vector<std::string> folders;
        for (const Email& e : t.emails) {
            folders.push_back(e.folder);
        }
        std::sort(folders.begin(), folders.end());
        folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
        t.folders = std::move(folders);
        kept.push_back(std::move(t));
    }
    threads = std::move(kept);
}

void writeThread(json::Writer& w, const ConversationThread& t) {
    w.beginObject();
    w.key("id").string(t.id);
    w.key("normalizedSubject").string(t.normalizedSubject);
    w.key("emails").beginArray();
    for (const Email& e : t.emails) {
        writeEmail(w, e);
    }
    w.endArray();
    w.key("latestEmail");
    writeEmail(w, t.latestEmail);
    w.key("unreadCount").unsignedInteger(t.unreadCount);
    w.key("totalCount").unsignedInteger(t.totalCount);
    w.key("hasAttachment").boolean(t.hasAttachment);
    w.key("participants");
    writeTexts(w, t.participants);
    w.key("folders");
    writeTexts(w, t.folders);
    w.endObject();
}

ThreadsRead readThreadList(const json::Value& value) {
    ThreadsRead r;
    const json::Array* items = value.asArray();
    if (items == nullptr) {
        r.error = "invalid type: expected a list of threads";
        return r;
    }
    r.threads.reserve(items->size());
    for (const json::Value& item : *items) {
        RecordReader in(item, {"id", "normalizedSubject", "emails", "latestEmail", "unreadCount",
                               "totalCount", "hasAttachment", "participants", "folders"});
        ConversationThread t;
        bool ok = in.text("id", t.id) && in.text("normalizedSubject", t.normalizedSubject);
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
    return mail::normalizeSubject(subject);
}

std::string buildThreads(std::string_view emailsJson) {
    const json::Parsed parsed = json::parse(emailsJson);
    const json::Array* items = parsed.value.asArray();
    if (!parsed.ok() || items == nullptr) {
        return "[]";
    }
    std::vector<mail::Email> emails;
    emails.reserve(items->size());
    for (const json::Value& item : *items) {
        mail::EmailRead read = mail::readEmail(item);
        if (!read.ok()) {
            return "[]";
        }
        emails.push_back(std::move(read.email));
    }
    std::string out;
    if (!mail::writeBuiltThreads(out, emails)) {
        return "[]";
    }
    return out;
}

namespace {

std::string writeThreads(const std::vector<mail::ConversationThread>& threads) {
    std::string out;
    json::Writer w(out);
    w.beginArray();
    for (const mail::ConversationThread& t : threads) {
        mail::writeThread(w, t);
    }
    w.endArray();
    return w.ok() ? out : "[]";
}

} // namespace

std::string addEmailToThread(std::string_view threadsJson, std::string_view emailJson) {
    mail::ThreadsRead threads = mail::readThreadList(json::parse(threadsJson).value);
    if (!threads.ok()) {
        return "[]";
    }
    const json::Parsed email = json::parse(emailJson);
    mail::EmailRead read = mail::readEmail(email.value);
    if (!email.ok() || !read.ok()) {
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
    mail::removeFromThreadList(threads.threads, uid, folder);
    return writeThreads(threads.threads);
}

} // namespace plenx::exports
