// buildThreads for whole mailboxes. The messages are read as views into the argument text (a
// string literal without escapes is the very text the engine's writer would give), threads are
// chains through per-message arrays, and every message is written once and copied into its
// thread: 100,000 messages take no allocation per message beyond the few texts with escapes.
#include "cache/record_io.h"
#include "cache/store.h"
#include "email/subject.h"
#include "email/threads.h"
#include "email/threads_internal.h"
#include "exports.gen.h"
#include "utils/unicode_case.h"

#include <array>
#include <cmath>
#include <deque>
#include <memory>
#include <numeric>
#include <unordered_set>

namespace plenx::mail {

namespace {

// A text of the argument: the literal's content when it had no escapes (`raw`), else the
// decoded text.
struct Text {
    std::string_view text;
    bool raw = true;
};

struct ListRef {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// One Email record, by view.
struct ThreadEmail {
    Text uid, folder, from, to, cc, bcc, subject, date;
    ListRef toList, ccList, bccList, flags;
    std::uint64_t size = 0;
    bool hasAttachment = false;
    bool read = false;
    bool flagged = false;
};

// Reads a JSON array of Email by the rules of readEmail (every key but cc, bcc, toList, ccList
// and bccList required; a known key given twice refused; unknown keys skipped; null for an
// optional key), keeping views into the text.
class EmailViews : public cache::RecordParser {
public:
    using RecordParser::RecordParser;

    bool read(std::vector<ThreadEmail>& out) {
        return whole([&] {
            return items("emails", [&] {
                ThreadEmail e;
                if (!email(e)) {
                    return false;
                }
                out.push_back(e);
                return true;
            });
        });
    }

    std::vector<Text> listItems;

private:
    static constexpr std::array<std::string_view, 16> kKeys{
        "uid",     "folder",  "from", "to",   "cc",    "bcc",           "toList", "ccList",
        "bccList", "subject", "date", "size", "flags", "hasAttachment", "read",   "flagged"};
    static constexpr std::uint32_t kOptional =
        (1U << 4) | (1U << 5) | (1U << 6) | (1U << 7) | (1U << 8);

    std::string scratch_;
    std::deque<std::string> decoded_; // stable storage for texts that had escapes

    bool view(std::string_view key, Text& out) {
        if (*p_ != '"') {
            return typeError("a string", key);
        }
        ++p_;
        std::string_view plain;
        if (plainLiteral(plain)) {
            out = Text{plain, true};
            return true;
        }
        scratch_.clear();
        if (!parseString(scratch_)) {
            return false;
        }
        decoded_.push_back(scratch_);
        out = Text{decoded_.back(), false};
        return true;
    }

    bool optionalView(std::string_view key, Text& out) {
        if (atNull()) {
            out = Text{};
            return null();
        }
        return view(key, out);
    }

    bool list(std::string_view key, ListRef& out, bool optional) {
        if (optional && atNull()) {
            out = ListRef{};
            return null();
        }
        if (*p_ != '[') {
            return typeError("a list of strings", key);
        }
        out.first = static_cast<std::uint32_t>(listItems.size());
        const bool ok = items(key, [&] {
            Text t;
            if (!view(key, t)) {
                return false;
            }
            listItems.push_back(t);
            return true;
        });
        out.count = static_cast<std::uint32_t>(listItems.size()) - out.first;
        return ok;
    }

    bool email(ThreadEmail& e) {
        std::uint32_t seen = 0;
        std::size_t next = 0;
        const bool ok = members("Email", [&](std::string_view key) {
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
            switch (f) {
            case 0:
                return view(key, e.uid);
            case 1:
                return view(key, e.folder);
            case 2:
                return view(key, e.from);
            case 3:
                return view(key, e.to);
            case 4:
                return optionalView(key, e.cc);
            case 5:
                return optionalView(key, e.bcc);
            case 6:
                return list(key, e.toList, true);
            case 7:
                return list(key, e.ccList, true);
            case 8:
                return list(key, e.bccList, true);
            case 9:
                return view(key, e.subject);
            case 10:
                return view(key, e.date);
            case 11:
                return unsigned64(key, e.size);
            case 12:
                return list(key, e.flags, false);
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

void put(cache::RecordOut& o, const Text& t) {
    if (t.raw) {
        o.put('"');
        o.raw(t.text);
        o.put('"');
    } else {
        o.text(t.text);
    }
}

void putList(cache::RecordOut& o, const std::vector<Text>& items, ListRef list) {
    o.put('[');
    for (std::uint32_t i = 0; i < list.count; ++i) {
        if (i != 0) {
            o.put(',');
        }
        put(o, items[list.first + i]);
    }
    o.put(']');
}

// The same text writeEmail gives for the record.
void renderEmail(cache::RecordOut& o, const ThreadEmail& e, const std::vector<Text>& items) {
    o.raw("{\"uid\":");
    put(o, e.uid);
    o.raw(",\"folder\":");
    put(o, e.folder);
    o.raw(",\"from\":");
    put(o, e.from);
    o.raw(",\"to\":");
    put(o, e.to);
    if (!e.cc.text.empty()) {
        o.raw(",\"cc\":");
        put(o, e.cc);
    }
    if (!e.bcc.text.empty()) {
        o.raw(",\"bcc\":");
        put(o, e.bcc);
    }
    if (e.toList.count != 0) {
        o.raw(",\"toList\":");
        putList(o, items, e.toList);
    }
    if (e.ccList.count != 0) {
        o.raw(",\"ccList\":");
        putList(o, items, e.ccList);
    }
    if (e.bccList.count != 0) {
        o.raw(",\"bccList\":");
        putList(o, items, e.bccList);
    }
    o.raw(",\"subject\":");
    put(o, e.subject);
    o.raw(",\"date\":");
    put(o, e.date);
    o.raw(",\"size\":");
    o.unsignedInteger(e.size);
    o.raw(",\"flags\":");
    putList(o, items, e.flags);
    o.raw(",\"hasAttachment\":");
    o.boolean(e.hasAttachment);
    o.raw(",\"read\":");
    o.boolean(e.read);
    o.raw(",\"flagged\":");
    o.boolean(e.flagged);
    o.put('}');
}

constexpr std::uint32_t kNone = 0xFFFFFFFFU;

// A list of messages threaded through one array by position: a conversation's members,
// participants and folders each allocate nothing of their own.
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

// A chain whose messages differ in one key (a number per message): walked while short, hashed
// once long.
struct DistinctChain {
    Chain chain;
    std::unique_ptr<std::unordered_set<std::uint32_t>> index;

    static constexpr std::uint32_t kWalk = 24;

    template <typename KeyOf>
    bool contains(std::uint32_t key, const std::vector<std::uint32_t>& next, KeyOf&& keyOf) const {
        if (index) {
            return index->count(key) != 0;
        }
        for (std::uint32_t m = chain.first; m != kNone; m = next[m]) {
            if (keyOf(m) == key) {
                return true;
            }
        }
        return false;
    }

    template <typename KeyOf>
    void add(std::uint32_t at, std::vector<std::uint32_t>& next, KeyOf&& keyOf) {
        append(chain, next, at);
        if (index) {
            index->insert(keyOf(at));
        } else if (chain.count > kWalk) {
            index = std::make_unique<std::unordered_set<std::uint32_t>>();
            for (std::uint32_t m = chain.first; m != kNone; m = next[m]) {
                index->insert(keyOf(m));
            }
        }
    }
};

struct Building {
    std::string id;
    std::uint32_t subject = 0; // 0 is the empty normalised subject
    Chain members;
    std::uint32_t latest = 0;
    std::uint32_t unread = 0;
    bool hasAttachment = false;
    DistinctChain participants;
    DistinctChain folders;
};

// Numbers for distinct texts, the first one 0.
class Numbering {
public:
    // The number of the text and whether it is new.
    std::pair<std::uint32_t, bool> of(std::string_view text) {
        if (const auto it = numbers_.find(text); it != numbers_.end()) {
            return {it->second, false};
        }
        const auto number = static_cast<std::uint32_t>(numbers_.size());
        numbers_.emplace(std::string(text), number);
        return {number, true};
    }

private:
    cache::TextMap<std::uint32_t> numbers_;
};

// Groups the messages of one mailbox into conversations and writes the list, in steps: date
// keys and date order; numbers for senders, folders and subjects; the conversations, message by
// message in date order; every message written once; the list, newest conversation first.
class ThreadBuilder {
public:
    ThreadBuilder(const std::vector<ThreadEmail>& emails, const std::vector<Text>& items)
        : emails_(emails), items_(items), count_(static_cast<std::uint32_t>(emails.size())),
          nextMember_(count_, kNone), nextParticipant_(count_, kNone), nextFolder_(count_, kNone) {}

    bool write(std::string& out) {
        orderByDate();
        numberMessages();
        threads_.reserve(count_);
        windows_.resize(subjects_.size());
        for (const std::uint32_t at : order_) {
            place(at);
        }
        return renderMessages() && writeList(out);
    }

private:
    const std::vector<ThreadEmail>& emails_;
    const std::vector<Text>& items_;
    const std::uint32_t count_;

    std::vector<double> keys_;         // per message: its date key
    std::vector<std::uint32_t> order_; // message positions, oldest first

    // Per message: its sender's name, the number of that name in lower case (names equal but
    // for case share it), its folder's number and its normalised subject's number.
    std::vector<std::string_view> names_;
    std::vector<std::uint32_t> nameKey_;
    std::vector<std::uint32_t> folderKey_;
    std::vector<std::uint32_t> subjectOf_;
    std::vector<std::string> subjects_{""};

    std::vector<std::uint32_t> nextMember_;
    std::vector<std::uint32_t> nextParticipant_;
    std::vector<std::uint32_t> nextFolder_;

    struct Window {
        detail::ThreadSpan span;
        std::uint32_t thread;
    };
    std::vector<Building> threads_;
    std::vector<std::vector<Window>> windows_; // per normalised subject
    // Only ids that begin with "_empty_" can meet another: keys of messages without subject,
    // and the rare subject that spells one.
    cache::TextMap<std::uint32_t> emptyIds_;

    std::string rendered_;             // every message's record, in message order
    std::vector<std::size_t> offsets_; // where each one starts, and the end

    std::uint32_t nameOf(std::uint32_t m) const { return nameKey_[m]; }
    std::uint32_t folderOf(std::uint32_t m) const { return folderKey_[m]; }

    void orderByDate() {
        keys_.reserve(count_);
        for (const ThreadEmail& e : emails_) {
            keys_.push_back(threadDateKey(e.date.text));
        }
        order_.resize(count_);
        std::iota(order_.begin(), order_.end(), 0U);
        detail::sortByKey(order_, keys_);
    }

    // Work per distinct sender and subject text is done once.
    void numberMessages() {
        names_.resize(count_);
        nameKey_.resize(count_);
        folderKey_.resize(count_);
        subjectOf_.resize(count_);
        Numbering senders;
        std::vector<std::uint32_t> senderName;
        Numbering loweredNames;
        Numbering folders;
        Numbering subjectTexts;
        std::vector<std::uint32_t> subjectTextOf;
        Numbering normalized;
        normalized.of("");
        for (std::uint32_t i = 0; i < count_; ++i) {
            const ThreadEmail& e = emails_[i];
            names_[i] = participantName(e.from.text);
            const auto [sender, newSender] = senders.of(e.from.text);
            if (newSender) {
                senderName.push_back(loweredNames.of(unicode::toLower(names_[i])).first);
            }
            nameKey_[i] = senderName[sender];
            folderKey_[i] = folders.of(e.folder.text).first;
            const auto [text, newText] = subjectTexts.of(e.subject.text);
            if (newText) {
                std::string ns = normalizeSubject(e.subject.text);
                const auto [number, added] = normalized.of(ns);
                if (added) {
                    subjects_.push_back(std::move(ns));
                }
                subjectTextOf.push_back(number);
            }
            subjectOf_[i] = subjectTextOf[text];
        }
    }

    void start(Building& b, std::uint32_t at) {
        const ThreadEmail& e = emails_[at];
        const auto nameOf = [this](std::uint32_t m) { return this->nameOf(m); };
        const auto folderOf = [this](std::uint32_t m) { return this->folderOf(m); };
        b.members = Chain{};
        append(b.members, nextMember_, at);
        b.latest = at;
        b.unread = e.read ? 0 : 1;
        b.hasAttachment = e.hasAttachment;
        b.participants = DistinctChain{};
        b.participants.add(at, nextParticipant_, nameOf);
        b.folders = DistinctChain{};
        b.folders.add(at, nextFolder_, folderOf);
    }

    void join(Building& b, std::uint32_t at) {
        const ThreadEmail& e = emails_[at];
        const auto nameOf = [this](std::uint32_t m) { return this->nameOf(m); };
        const auto folderOf = [this](std::uint32_t m) { return this->folderOf(m); };
        append(b.members, nextMember_, at);
        b.unread += e.read ? 0 : 1;
        b.hasAttachment = b.hasAttachment || e.hasAttachment;
        if (!b.folders.contains(folderKey_[at], nextFolder_, folderOf)) {
            b.folders.add(at, nextFolder_, folderOf);
        }
        if (!b.participants.contains(nameKey_[at], nextParticipant_, nameOf)) {
            b.participants.add(at, nextParticipant_, nameOf);
        }
        if (keys_[at] > keys_[b.latest]) {
            b.latest = at;
        }
    }

    std::string uniqueThreadId(std::string id) {
        if (id.starts_with("_empty_")) {
            id =
                detail::uniqueId(id, [&](const std::string& k) { return emptyIds_.count(k) != 0; });
            emptyIds_.emplace(id, static_cast<std::uint32_t>(threads_.size()));
        }
        return id;
    }

    // The message at `at` joins a conversation or starts one; messages come oldest first.
    void place(std::uint32_t at) {
        const ThreadEmail& e = emails_[at];
        const std::uint32_t subject = subjectOf_[at];
        if (subject == 0) {
            std::string id = "_empty_";
            id.append(e.uid.text).append("_").append(e.folder.text);
            const auto it = emptyIds_.find(id);
            // The same uid and folder again is the same message: it takes over the
            // conversation, which keeps its place.
            if (it != emptyIds_.end() && threads_[it->second].subject == 0) {
                start(threads_[it->second], at);
                return;
            }
            Building b;
            b.id = uniqueThreadId(std::move(id));
            start(b, at);
            threads_.push_back(std::move(b));
            return;
        }

        const double t = keys_[at];
        std::vector<Window>& list = windows_[subject];
        for (Window& w : list) {
            if (w.span.admits(t)) {
                w.span.widen(t);
                join(threads_[w.thread], at);
                return;
            }
        }
        Building b;
        b.id = uniqueThreadId(subjects_[subject] + ":" + std::to_string(list.size()));
        b.subject = subject;
        start(b, at);
        list.push_back(Window{detail::ThreadSpan(t), static_cast<std::uint32_t>(threads_.size())});
        threads_.push_back(std::move(b));
    }

    bool renderMessages() {
        offsets_.reserve(emails_.size() + 1);
        cache::RecordOut r(rendered_);
        for (const ThreadEmail& e : emails_) {
            offsets_.push_back(r.size());
            renderEmail(r, e, items_);
        }
        offsets_.push_back(r.size());
        return r.ok();
    }

    std::string_view message(std::uint32_t m) const {
        return std::string_view(rendered_).substr(offsets_[m], offsets_[m + 1] - offsets_[m]);
    }

    bool writeList(std::string& out) const {
        std::vector<std::uint32_t> shown(threads_.size());
        std::iota(shown.begin(), shown.end(), 0U);
        std::stable_sort(shown.begin(), shown.end(), [&](std::uint32_t a, std::uint32_t b) {
            return keys_[threads_[a].latest] > keys_[threads_[b].latest];
        });
        out.clear();
        // Each message once in its thread and once more for every thread it is the latest of.
        out.reserve(rendered_.size() * 2 + threads_.size() * 200);
        cache::RecordOut o(out);
        detail::writeList(o, [&](auto next) {
            for (const std::uint32_t k : shown) {
                writeThread(next(), threads_[k]);
            }
        });
        return o.ok();
    }

    void writeThread(cache::RecordOut& o, const Building& b) const {
        detail::writeThreadRecord(
            o, b.id, subjects_[b.subject],
            // Members joined in date order, so they are oldest first already.
            [&](auto next) {
                for (std::uint32_t m = b.members.first; m != kNone; m = nextMember_[m]) {
                    next().raw(message(m));
                }
            },
            [&](cache::RecordOut& out) { out.raw(message(b.latest)); },
            detail::ThreadCounts{b.unread, b.members.count, b.hasAttachment},
            [&](auto next) {
                for (std::uint32_t m = b.participants.chain.first; m != kNone;
                     m = nextParticipant_[m]) {
                    next().text(names_[m]);
                }
            },
            [&](auto next) {
                for (std::uint32_t m = b.folders.chain.first; m != kNone; m = nextFolder_[m]) {
                    put(next(), emails_[m].folder);
                }
            });
    }
};

} // namespace

bool buildThreadsJson(std::string_view emailsJson, std::string& out) {
    EmailViews parser(emailsJson);
    std::vector<ThreadEmail> emails;
    // A message takes 150 bytes of text or more: room for all of them at once.
    emails.reserve(emailsJson.size() / 150 + 1);
    if (!parser.read(emails)) {
        return false;
    }
    return ThreadBuilder(emails, parser.listItems).write(out);
}

} // namespace plenx::mail

namespace plenx::exports {

std::string buildThreads(std::string_view emailsJson) {
    std::string out;
    if (!mail::buildThreadsJson(emailsJson, out)) {
        return "[]";
    }
    return out;
}

} // namespace plenx::exports
