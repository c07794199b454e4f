#include "email/threads.h"

#include "cache/calendar.h"
#include "cache/record_io.h"
#include "cache/store.h"
#include "email/record_reader.h"
#include "email/subject.h"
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

std::string emptySubjectKey(const Email& e) {
    return "_empty_" + e.uid + "_" + e.folder;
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

// Email records written once each into one text, so a message that is both in `emails` and
// `latestEmail` is escaped once; the same form writeEmail gives.
void renderEmail(cache::RecordOut& o, const Email& e) {
    o.raw("{\"uid\":");
    o.text(e.uid);
    o.raw(",\"folder\":");
    o.text(e.folder);
    o.raw(",\"from\":");
    o.text(e.from);
    o.raw(",\"to\":");
    o.text(e.to);
    if (!e.cc.empty()) {
        o.raw(",\"cc\":");
        o.text(e.cc);
    }
    if (!e.bcc.empty()) {
        o.raw(",\"bcc\":");
        o.text(e.bcc);
    }
    if (!e.toList.empty()) {
        o.raw(",\"toList\":");
        o.texts(e.toList);
    }
    if (!e.ccList.empty()) {
        o.raw(",\"ccList\":");
        o.texts(e.ccList);
    }
    if (!e.bccList.empty()) {
        o.raw(",\"bccList\":");
        o.texts(e.bccList);
    }
    o.raw(",\"subject\":");
    o.text(e.subject);
    o.raw(",\"date\":");
    o.text(e.date);
    o.raw(",\"size\":");
    o.unsignedInteger(e.size);
    o.raw(",\"flags\":");
    o.texts(e.flags);
    o.raw(",\"hasAttachment\":");
    o.boolean(e.hasAttachment);
    o.raw(",\"read\":");
    o.boolean(e.read);
    o.raw(",\"flagged\":");
    o.boolean(e.flagged);
    o.put('}');
}

// Reads a JSON array of Email straight into records, by the rules of readEmail: every key but
// the five optional ones required, a known key given twice refused, unknown keys skipped, null
// for an optional key.
class EmailListParser : public cache::RecordParser {
public:
    using RecordParser::RecordParser;

    bool read(std::vector<Email>& out) {
        return whole([&] {
            return items("emails", [&] {
                Email e;
                if (!email(e)) {
                    return false;
                }
                out.push_back(std::move(e));
                return true;
            });
        });
    }

private:
    static constexpr std::array<std::string_view, 16> kKeys{
        "uid",     "folder",  "from", "to",   "cc",    "bcc",           "toList", "ccList",
        "bccList", "subject", "date", "size", "flags", "hasAttachment", "read",   "flagged"};
    static constexpr std::uint32_t kOptional =
        (1U << 4) | (1U << 5) | (1U << 6) | (1U << 7) | (1U << 8);

    bool email(Email& e) {
        std::uint32_t seen = 0;
        std::size_t next = 0;
        const bool ok = members("Email", [&](const std::string& key) {
            std::size_t f = next < kKeys.size() && kKeys[next] == key ? next : kKeys.size();
            for (std::size_t i = 0; f == kKeys.size() && i < kKeys.size(); ++i) {
                if (kKeys[i] == key) {
                    f = i;
                }
            }
            if (f == kKeys.size()) {
                return skipValue();
            }
            if ((seen & (1U << f)) != 0) {
                return fieldError("duplicate field", key);
            }
            seen |= 1U << f;
            next = f + 1;
            std::optional<std::string> optional;
            switch (f) {
            case 0:
                return text(key, e.uid);
            case 1:
                return text(key, e.folder);
            case 2:
                return text(key, e.from);
            case 3:
                return text(key, e.to);
            case 4:
                if (!optionalText(key, optional)) {
                    return false;
                }
                e.cc = optional.value_or("");
                return true;
            case 5:
                if (!optionalText(key, optional)) {
                    return false;
                }
                e.bcc = optional.value_or("");
                return true;
            case 6:
                return optionalTextList(key, e.toList);
            case 7:
                return optionalTextList(key, e.ccList);
            case 8:
                return optionalTextList(key, e.bccList);
            case 9:
                return text(key, e.subject);
            case 10:
                return text(key, e.date);
            case 11:
                return unsigned64(key, e.size);
            case 12:
                return textList(key, e.flags);
            case 13:
                return boolean(key, e.hasAttachment);
            case 14:
                return boolean(key, e.read);
            default:
                return boolean(key, e.flagged);
            }
        });
        if (!ok) {
            return false;
        }
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            if ((kOptional & (1U << i)) == 0 && (seen & (1U << i)) == 0) {
                return fieldError("missing field", kKeys[i]);
            }
        }
        return true;
    }
};

} // namespace

bool readEmailList(std::string_view text, std::vector<Email>& out) {
    out.clear();
    if (!EmailListParser(text).read(out)) {
        out.clear();
        return false;
    }
    return true;
}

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

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFU;

// Messages chained by position: a conversation's members, participants and folders are lists
// threaded through one array each, so collecting 100,000 conversations allocates nothing per
// conversation but its id.
struct Chain {
    std::uint32_t first = kNone;
    std::uint32_t last = kNone;
    std::uint32_t count = 0;
};

void append(Chain& c, std::vector<std::uint32_t>& next, std::uint32_t at) {
    next[at] = kNone;
    if (c.last == kNone) {
        c.first = at;
    } else {
        next[c.last] = at;
    }
    c.last = at;
    ++c.count;
}

// Membership of a chain by a text of each message: walked while short, hashed once long.
struct DistinctChain {
    Chain chain;
    std::unique_ptr<std::unordered_set<std::string_view>> index;

    static constexpr std::uint32_t kWalk = 24;

    template <typename TextOf>
    bool contains(std::string_view t, const std::vector<std::uint32_t>& next, TextOf&& textOf) {
        if (index) {
            return index->count(t) != 0;
        }
        for (std::uint32_t m = chain.first; m != kNone; m = next[m]) {
            if (textOf(m) == t) {
                return true;
            }
        }
        return false;
    }

    template <typename TextOf>
    void add(std::uint32_t at, std::vector<std::uint32_t>& next, TextOf&& textOf) {
        append(chain, next, at);
        if (index) {
            index->insert(textOf(at));
        } else if (chain.count > kWalk) {
            index = std::make_unique<std::unordered_set<std::string_view>>();
            for (std::uint32_t m = chain.first; m != kNone; m = next[m]) {
                index->insert(textOf(m));
            }
        }
    }
};

struct Building {
    std::string id;
    std::uint32_t subject = 0; // index into the distinct normalised subjects; 0 is ""
    Chain members;
    std::uint32_t latest = 0;
    std::uint32_t unread = 0;
    bool hasAttachment = false;
    DistinctChain participants;
    DistinctChain folders;
};

struct Window {
    double lowest;
    double highest;
    std::uint32_t thread;
};

} // namespace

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

    // Per message, made once: its sender's name and that name in lower case.
    std::vector<std::string> names(count);
    std::vector<std::string> lowered(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        names[i] = participantName(emails[i].from);
        lowered[i] = unicode::toLower(names[i]);
    }
    std::vector<std::uint32_t> nextMember(count, kNone);
    std::vector<std::uint32_t> nextParticipant(count, kNone);
    std::vector<std::uint32_t> nextFolder(count, kNone);
    const auto nameOf = [&](std::uint32_t m) { return std::string_view(lowered[m]); };
    const auto folderOf = [&](std::uint32_t m) { return std::string_view(emails[m].folder); };

    std::vector<Building> threads;
    std::vector<std::string> subjects{""};
    std::vector<std::vector<Window>> windows{{}};
    cache::TextMap<std::uint32_t> subjectIndex;
    // Only ids that begin with "_empty_" can meet another: keys of messages without subject,
    // and the rare subject that spells one.
    cache::TextMap<std::uint32_t> emptyIds;

    const auto start = [&](Building& b, std::uint32_t at) {
        const Email& e = emails[at];
        b.members = Chain{};
        append(b.members, nextMember, at);
        b.latest = at;
        b.unread = e.read ? 0 : 1;
        b.hasAttachment = e.hasAttachment;
        b.participants = DistinctChain{};
        if (!names[at].empty()) {
            b.participants.add(at, nextParticipant, nameOf);
        }
        b.folders = DistinctChain{};
        b.folders.add(at, nextFolder, folderOf);
    };
    const auto uniqueThreadId = [&](std::string id) {
        if (id.starts_with("_empty_")) {
            id = uniqueId(id, [&](const std::string& k) { return emptyIds.count(k) != 0; });
            emptyIds.emplace(id, static_cast<std::uint32_t>(threads.size()));
        }
        return id;
    };

    for (const std::uint32_t at : order) {
        const Email& e = emails[at];
        std::string ns = normalizeSubject(e.subject);
        if (ns.empty()) {
            std::string id = emptySubjectKey(e);
            const auto it = emptyIds.find(id);
            // The same uid and folder again is the same message: it takes over the
            // conversation, which keeps its place.
            if (it != emptyIds.end() && threads[it->second].subject == 0) {
                start(threads[it->second], at);
                continue;
            }
            Building b;
            b.id = uniqueThreadId(std::move(id));
            start(b, at);
            threads.push_back(std::move(b));
            continue;
        }

        std::uint32_t subject = 0;
        if (const auto it = subjectIndex.find(ns); it != subjectIndex.end()) {
            subject = it->second;
        } else {
            subject = static_cast<std::uint32_t>(subjects.size());
            subjectIndex.emplace(ns, subject);
            subjects.push_back(std::move(ns));
            windows.emplace_back();
        }
        const double t = keys[at];
        std::vector<Window>& list = windows[subject];
        Building* joined = nullptr;
        for (Window& w : list) {
            if (std::fabs(t - w.lowest) <= kThreadWindowMillis ||
                std::fabs(t - w.highest) <= kThreadWindowMillis) {
                w.lowest = std::min(w.lowest, t);
                w.highest = std::max(w.highest, t);
                joined = &threads[w.thread];
                break;
            }
        }
        if (joined == nullptr) {
            Building b;
            b.id = uniqueThreadId(subjects[subject] + ":" + std::to_string(list.size()));
            b.subject = subject;
            start(b, at);
            list.push_back(Window{t, t, static_cast<std::uint32_t>(threads.size())});
            threads.push_back(std::move(b));
            continue;
        }
        Building& b = *joined;
        append(b.members, nextMember, at);
        b.unread += e.read ? 0 : 1;
        b.hasAttachment = b.hasAttachment || e.hasAttachment;
        if (!b.folders.contains(e.folder, nextFolder, folderOf)) {
            b.folders.add(at, nextFolder, folderOf);
        }
        if (!names[at].empty() && !b.participants.contains(lowered[at], nextParticipant, nameOf)) {
            b.participants.add(at, nextParticipant, nameOf);
        }
        if (keys[at] > keys[b.latest]) {
            b.latest = at;
        }
    }

    std::vector<std::size_t> shown(threads.size());
    std::iota(shown.begin(), shown.end(), std::size_t{0});
    std::stable_sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) {
        return keys[threads[a].latest] > keys[threads[b].latest];
    });

    // Every message is written once; the threads copy its text.
    std::string rendered;
    std::vector<std::size_t> offsets;
    offsets.reserve(emails.size() + 1);
    bool ok = true;
    {
        cache::RecordOut r(rendered);
        for (const Email& e : emails) {
            offsets.push_back(r.size());
            renderEmail(r, e);
        }
        offsets.push_back(r.size());
        ok = r.ok();
    }
    const auto message = [&](std::uint32_t m) {
        return std::string_view(rendered).substr(offsets[m], offsets[m + 1] - offsets[m]);
    };
    {
        out.reserve(rendered.size() * 2 + threads.size() * 160);
        cache::RecordOut o(out);
        o.put('[');
        bool first = true;
        for (const std::size_t i : shown) {
            const Building& b = threads[i];
            if (!first) {
                o.put(',');
            }
            first = false;
            o.raw("{\"id\":");
            o.text(b.id);
            o.raw(",\"normalizedSubject\":");
            o.text(subjects[b.subject]);
            // Members joined in date order, so they are oldest first already.
            o.raw(",\"emails\":[");
            for (std::uint32_t m = b.members.first; m != kNone; m = nextMember[m]) {
                if (m != b.members.first) {
                    o.put(',');
                }
                o.raw(message(m));
            }
            o.raw("],\"latestEmail\":");
            o.raw(message(b.latest));
            o.raw(",\"unreadCount\":");
            o.unsignedInteger(b.unread);
            o.raw(",\"totalCount\":");
            o.unsignedInteger(b.members.count);
            o.raw(",\"hasAttachment\":");
            o.boolean(b.hasAttachment);
            o.raw(",\"participants\":[");
            for (std::uint32_t m = b.participants.chain.first; m != kNone; m = nextParticipant[m]) {
                if (m != b.participants.chain.first) {
                    o.put(',');
                }
                o.text(names[m]);
            }
            o.raw("],\"folders\":[");
            for (std::uint32_t m = b.folders.chain.first; m != kNone; m = nextFolder[m]) {
                if (m != b.folders.chain.first) {
                    o.put(',');
                }
                o.text(emails[m].folder);
            }
            o.raw("]}");
        }
        o.put(']');
        ok = o.ok() && ok;
    }
    return ok;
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

void writeThread(cache::RecordOut& o, const ConversationThread& t) {
    o.raw("{\"id\":");
    o.text(t.id);
    o.raw(",\"normalizedSubject\":");
    o.text(t.normalizedSubject);
    o.raw(",\"emails\":[");
    for (std::size_t k = 0; k < t.emails.size(); ++k) {
        if (k != 0) {
            o.put(',');
        }
        renderEmail(o, t.emails[k]);
    }
    o.raw("],\"latestEmail\":");
    renderEmail(o, t.latestEmail);
    o.raw(",\"unreadCount\":");
    o.unsignedInteger(t.unreadCount);
    o.raw(",\"totalCount\":");
    o.unsignedInteger(t.totalCount);
    o.raw(",\"hasAttachment\":");
    o.boolean(t.hasAttachment);
    o.raw(",\"participants\":");
    o.texts(t.participants);
    o.raw(",\"folders\":");
    o.texts(t.folders);
    o.put('}');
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
    std::vector<mail::Email> emails;
    if (!mail::readEmailList(emailsJson, emails)) {
        return "[]";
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
    return ok ? out : "[]";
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
