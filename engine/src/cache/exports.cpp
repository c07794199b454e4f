// The mail index cache's exports. The store lives here, absent until cacheInit or a successful
// cacheLoadFromJson and dropped by cacheShutdown; every export on an absent store answers its
// empty result and changes nothing.
#include "cache/record_io.h"
#include "cache/search.h"
#include "cache/store.h"
#include "exports.gen.h"
#include "utils/heap.h"
#include "utils/host.h"
#include "utils/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace plenx::exports {

namespace {

std::optional<cache::CacheStore>& theStore() {
    static std::optional<cache::CacheStore> store;
    return store;
}

cache::CacheStore* store() {
    std::optional<cache::CacheStore>& s = theStore();
    return s ? &*s : nullptr;
}

// The save in pieces under way, if any. It reads the store's records as it goes, so whatever
// replaces the store or removes a folder from under it ends it: its remaining pieces would no
// longer belong to the meta it wrote first.
std::optional<cache::CacheFileWriter>& theWriter() {
    static std::optional<cache::CacheFileWriter> writer;
    return writer;
}

void endExport() {
    theWriter().reset();
}

void storeRecords(cache::FolderStore& folder, std::vector<cache::EmailIndex>& records) {
    folder.emails.reserve(folder.emails.size() + records.size());
    for (cache::EmailIndex& e : records) {
        std::string uid = e.uid;
        folder.emails.put(uid, std::move(e));
    }
}

// Text written through `write`, or `fallback` when a text in it was not valid UTF-8.
template <typename F> std::string render(std::string_view fallback, F&& write) {
    std::string out;
    bool ok = false;
    {
        cache::RecordOut o(out);
        write(o);
        ok = o.ok();
    }
    // Returned by name, so the text is moved out: the conditional form would copy it.
    if (!ok) {
        return std::string(fallback);
    }
    return out;
}

void writeList(cache::RecordOut& o, const std::vector<const cache::EmailIndex*>& records) {
    o.put('[');
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i != 0) {
            o.put(',');
        }
        cache::writeEmailIndex(o, *records[i]);
    }
    o.put(']');
}

std::string writeRecords(const std::vector<const cache::EmailIndex*>& records) {
    return render("[]", [&](cache::RecordOut& o) { writeList(o, records); });
}

// Items of a list built with one clock reading; nullopt when the text is not a JSON list.
std::optional<std::vector<cache::EmailIndex>>
buildRecords(std::string_view itemsJson, std::string_view folder, std::string_view username) {
    json::Parsed parsed = json::parse(itemsJson);
    json::Array* items = parsed.value.asArray();
    if (!parsed.ok() || items == nullptr) {
        return std::nullopt;
    }
    const double now = host::nowMillis();
    std::vector<cache::EmailIndex> records;
    records.reserve(items->size());
    for (json::Value& item : *items) {
        records.push_back(cache::buildEmailIndex(std::move(item), folder, username, now));
    }
    return records;
}

} // namespace

bool cacheInit(std::string_view username) {
    endExport();
    cache::CacheStore fresh;
    fresh.username = std::string(username);
    theStore() = std::move(fresh);
    return true;
}

bool cacheLoadFromJson(std::string_view json) {
    // The records take about as many bytes as the file: their texts without the keys and
    // punctuation, plus the records themselves.
    heap::reserve(json.size());
    cache::CacheFileRead read = cache::readCacheFile(json);
    if (!read.store) {
        host::consoleError(
            "[Cache] cacheLoadFromJson: the cache file cannot be read: " + read.error +
            "; it begins: " + std::string(utf8::prefixAtBoundary(json, 200)));
        return false;
    }
    read.store->dirty = false;
    endExport();
    theStore() = std::move(read.store);
    return true;
}

std::string cacheExportJson() {
    const cache::CacheStore* s = store();
    if (s == nullptr) {
        return "{}";
    }
    std::string out = cache::writeCacheFile(*s);
    // Returned by name, so the text is moved out: the conditional form would copy it.
    if (out.empty()) {
        return "{}";
    }
    return out;
}

std::uint32_t cacheExportBegin(std::uint32_t recordsPerPiece) {
    endExport();
    const cache::CacheStore* s = store();
    if (s == nullptr) {
        return 0;
    }
    theWriter().emplace(*s, recordsPerPiece);
    return static_cast<std::uint32_t>(theWriter()->pieces());
}

std::string cacheExportNext() {
    std::optional<cache::CacheFileWriter>& writer = theWriter();
    const cache::CacheStore* s = store();
    if (!writer || s == nullptr) {
        return {};
    }
    std::string piece = writer->next(*s);
    if (piece.empty() || writer->written() == writer->pieces()) {
        endExport();
    }
    return piece;
}

void cacheShutdown() {
    endExport();
    theStore().reset();
}

void cacheClearAll() {
    endExport();
    if (cache::CacheStore* s = store()) {
        s->folders.clear();
        s->settings.clear();
        s->dirty = true;
    }
}

bool cacheIsDirty() {
    const cache::CacheStore* s = store();
    return s != nullptr && s->dirty;
}

void cacheClearDirty() {
    if (cache::CacheStore* s = store()) {
        s->dirty = false;
    }
}

std::string cacheGetUsername() {
    const cache::CacheStore* s = store();
    return s != nullptr ? s->username : std::string();
}

std::uint32_t cacheIndexAndStore(std::string_view itemsJson, std::string_view folder,
                                 std::string_view username) {
    cache::CacheStore* s = store();
    if (s == nullptr) {
        return 0;
    }
    std::optional<std::vector<cache::EmailIndex>> records =
        buildRecords(itemsJson, folder, username);
    if (!records) {
        return 0;
    }
    storeRecords(s->folders.getOrAdd(folder), *records);
    s->dirty = true;
    return static_cast<std::uint32_t>(records->size());
}

bool cacheEmails(std::string_view folder, std::string_view emailsJson) {
    cache::CacheStore* s = store();
    if (s == nullptr) {
        return false;
    }
    cache::EmailIndexListRead read = cache::readEmailIndexList(emailsJson);
    if (!read.error.empty()) {
        return false;
    }
    storeRecords(s->folders.getOrAdd(folder), read.records);
    s->dirty = true;
    return true;
}

std::string cacheGetEmails(std::string_view folder) {
    const cache::CacheStore* s = store();
    const cache::FolderStore* f = s != nullptr ? s->folders.find(folder) : nullptr;
    if (f == nullptr) {
        return "[]";
    }
    std::vector<const cache::EmailIndex*> records;
    records.reserve(f->emails.size());
    for (const auto& entry : f->emails.entries()) {
        records.push_back(&entry.value);
    }
    return writeRecords(records);
}

// Positions in a table of distinct values, in the order they are first met. The keys are views
// of the store's own texts, which outlive the call. Open addressing over positions, at most half
// full: a folder of 100,000 messages asks some 400,000 times.
class DistinctTable {
public:
    std::uint32_t indexOf(std::string_view value) {
        if ((values_.size() + 1) * 2 > slots_.size()) {
            grow();
        }
        const std::uint32_t hash = hashOf(value);
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hash & mask;
        for (; slots_[i] != 0; i = (i + 1) & mask) {
            const std::uint32_t at = slots_[i] - 1;
            if (hashes_[at] == hash && values_[at] == value) {
                return at;
            }
        }
        const auto at = static_cast<std::uint32_t>(values_.size());
        slots_[i] = at + 1;
        values_.push_back(value);
        hashes_.push_back(hash);
        return at;
    }
    const std::vector<std::string_view>& values() const { return values_; }

private:
    // Four bytes a step, each mixed in by a multiplication and a shift; the bytes left over one
    // at a time.
    static std::uint32_t hashOf(std::string_view s) {
        std::uint32_t h = 2166136261U ^ static_cast<std::uint32_t>(s.size());
        const char* p = s.data();
        std::size_t n = s.size();
        for (; n >= 4; p += 4, n -= 4) {
            std::uint32_t word = 0;
            std::memcpy(&word, p, 4);
            h = (h ^ word) * 0x9E3779B1U;
            h ^= h >> 15;
        }
        for (; n > 0; ++p, --n) {
            h = (h ^ static_cast<unsigned char>(*p)) * 16777619U;
        }
        return h ^ (h >> 16);
    }
    void grow() {
        std::vector<std::uint32_t> slots(std::max<std::size_t>(64, slots_.size() * 2), 0);
        const std::size_t mask = slots.size() - 1;
        for (std::uint32_t at = 0; at < values_.size(); ++at) {
            std::size_t i = hashes_[at] & mask;
            while (slots[i] != 0) {
                i = (i + 1) & mask;
            }
            slots[i] = at + 1;
        }
        slots_ = std::move(slots);
    }

    std::vector<std::uint32_t> slots_; // position + 1; 0 is a free slot
    std::vector<std::string_view> values_;
    std::vector<std::uint32_t> hashes_;
};

// The folder's messages as the message list shows them, one column per field, in the order
// cacheGetEmails gives them. The sender, recipient, copy and subject columns hold positions in
// one table of their distinct texts, and the flags column positions in a table of the distinct
// flag lists: a folder repeats its correspondents, subjects and flag lists many times over, so
// a list of 100,000 is a fraction of the text of its full records, and the interface keeps one
// copy of each text.
std::string cacheGetEmailSummaries(std::string_view folder) {
    static constexpr std::string_view empty =
        R"({"uid":[],"from":[],"to":[],"cc":[],"subject":[],"date":[],"size":[],"flags":[],)"
        R"("hasAttachment":[],"texts":[],"flagLists":[]})";
    const cache::CacheStore* s = store();
    const cache::FolderStore* f = s != nullptr ? s->folders.find(folder) : nullptr;
    if (f == nullptr) {
        return std::string(empty);
    }
    const auto& entries = f->emails.entries();
    DistinctTable texts;
    DistinctTable flagKeys;
    std::vector<const std::vector<std::string>*> flagLists;
    std::vector<std::uint32_t> textAt;
    std::vector<std::uint32_t> flagsAt;
    textAt.reserve(entries.size() * 4);
    flagsAt.reserve(entries.size());
    // A flag list's key: its flags, each ended by a byte no flag holds.
    std::string keys;
    std::vector<std::pair<std::size_t, std::size_t>> keySpans;
    keySpans.reserve(entries.size());
    for (const auto& entry : entries) {
        const cache::EmailIndex& e = entry.value;
        textAt.push_back(texts.indexOf(e.from));
        textAt.push_back(texts.indexOf(e.to));
        textAt.push_back(texts.indexOf(e.cc));
        textAt.push_back(texts.indexOf(e.subject));
        const std::size_t start = keys.size();
        for (const std::string& flag : e.flags) {
            keys += flag;
            keys += '\0';
        }
        keySpans.emplace_back(start, keys.size() - start);
    }
    // The key texts are views into `keys`, which no longer grows.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string_view key(keys.data() + keySpans[i].first, keySpans[i].second);
        const std::uint32_t at = flagKeys.indexOf(key);
        if (at == flagLists.size()) {
            flagLists.push_back(&entries[i].value.flags);
        }
        flagsAt.push_back(at);
    }
    return render(empty, [&](cache::RecordOut& o) {
        auto column = [&](std::string_view key, bool first, auto&& write) {
            o.raw(first ? "{\"" : ",\"");
            o.raw(key);
            o.raw("\":[");
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (i != 0) {
                    o.put(',');
                }
                write(i, entries[i].value);
            }
            o.put(']');
        };
        auto textColumn = [&](std::string_view key, std::size_t field) {
            column(key, false, [&](std::size_t i, const cache::EmailIndex&) {
                o.unsignedInteger(textAt[i * 4 + field]);
            });
        };
        column("uid", true, [&](std::size_t, const cache::EmailIndex& e) { o.text(e.uid); });
        textColumn("from", 0);
        textColumn("to", 1);
        textColumn("cc", 2);
        textColumn("subject", 3);
        column("date", false, [&](std::size_t, const cache::EmailIndex& e) { o.number(e.date); });
        column("size", false,
               [&](std::size_t, const cache::EmailIndex& e) { o.unsignedInteger(e.size); });
        column("flags", false,
               [&](std::size_t i, const cache::EmailIndex&) { o.unsignedInteger(flagsAt[i]); });
        column("hasAttachment", false,
               [&](std::size_t, const cache::EmailIndex& e) { o.boolean(e.hasAttachment); });
        o.raw(",\"texts\":[");
        for (std::size_t i = 0; i < texts.values().size(); ++i) {
            if (i != 0) {
                o.put(',');
            }
            o.text(texts.values()[i]);
        }
        o.raw("],\"flagLists\":[");
        for (std::size_t i = 0; i < flagLists.size(); ++i) {
            if (i != 0) {
                o.put(',');
            }
            o.texts(*flagLists[i]);
        }
        o.raw("]}");
    });
}

std::uint32_t cacheGetEmailCount(std::string_view folder) {
    const cache::CacheStore* s = store();
    const cache::FolderStore* f = s != nullptr ? s->folders.find(folder) : nullptr;
    return f != nullptr ? static_cast<std::uint32_t>(f->emails.size()) : 0;
}

bool cacheUpdateFlags(std::string_view folder, std::string_view uid, std::string_view flagsJson) {
    cache::CacheStore* s = store();
    cache::FolderStore* f = s != nullptr ? s->folders.find(folder) : nullptr;
    cache::EmailIndex* e = f != nullptr ? f->emails.find(uid) : nullptr;
    if (e == nullptr) {
        return false;
    }
    const json::Parsed parsed = json::parse(flagsJson);
    const json::Array* list = parsed.value.asArray();
    if (!parsed.ok() || list == nullptr) {
        return false;
    }
    std::vector<std::string> flags;
    flags.reserve(list->size());
    for (const json::Value& v : *list) {
        const std::string* flag = v.asString();
        if (flag == nullptr) {
            return false;
        }
        flags.push_back(*flag);
    }
    e->flags = std::move(flags);
    cache::deriveFromFlags(*e);
    s->dirty = true;
    return true;
}

bool cacheRemoveEmail(std::string_view folder, std::string_view uid) {
    cache::CacheStore* s = store();
    cache::FolderStore* f = s != nullptr ? s->folders.find(folder) : nullptr;
    if (f == nullptr || !f->emails.remove(uid)) {
        return false;
    }
    s->dirty = true;
    return true;
}

void cacheClearFolder(std::string_view folder) {
    endExport();
    if (cache::CacheStore* s = store()) {
        s->folders.remove(folder);
        // Also for a folder that was never cached: the next save then writes the file, which
        // may still hold the folder from an earlier session.
        s->dirty = true;
    }
}

std::string cacheGetFolderMeta(std::string_view folder) {
    const cache::CacheStore* s = store();
    const cache::FolderStore* f = s != nullptr ? s->folders.find(folder) : nullptr;
    if (f == nullptr || !f->meta) {
        return "null";
    }
    return render("null", [&](cache::RecordOut& o) { cache::writeFolderMeta(o, *f->meta); });
}

bool cacheSetFolderMeta(std::string_view folder, std::string_view metaJson) {
    cache::CacheStore* s = store();
    if (s == nullptr) {
        return false;
    }
    cache::FolderMetaRead read = cache::readFolderMeta(metaJson);
    if (!read.error.empty()) {
        host::consoleError("[Cache] cacheSetFolderMeta: invalid folder meta for " +
                           std::string(folder) + ": " + read.error +
                           "; it begins: " + std::string(utf8::prefixAtBoundary(metaJson, 300)));
        return false;
    }
    s->folders.getOrAdd(folder).meta = std::move(read.meta);
    s->dirty = true;
    return true;
}

std::string cacheSearch(std::string_view optionsJson) {
    const cache::CacheStore* s = store();
    if (s == nullptr) {
        return R"({"results":[],"total":0})";
    }
    const cache::SearchHits hits = cache::search(*s, cache::readSearchOptions(optionsJson));
    return render(R"({"results":[],"total":0})", [&](cache::RecordOut& o) {
        o.raw("{\"results\":");
        writeList(o, hits.results);
        o.raw(",\"total\":");
        o.unsignedInteger(hits.total);
        o.put('}');
    });
}

std::string cacheGetStats() {
    const cache::CacheStore* s = store();
    if (s == nullptr) {
        return "{}";
    }
    std::size_t emails = 0;
    std::size_t bodies = 0;
    for (const auto& f : s->folders.entries()) {
        emails += f.value.emails.size();
        for (const auto& e : f.value.emails.entries()) {
            bodies += e.value.bodyIndexed ? 1 : 0;
        }
    }
    std::string out;
    json::Writer w(out);
    w.beginObject();
    w.key("folderCount").unsignedInteger(s->folders.size());
    w.key("emailCount").unsignedInteger(emails);
    w.key("indexedBodies").unsignedInteger(bodies);
    w.key("folders").beginArray();
    for (const auto& f : s->folders.entries()) {
        w.string(f.key);
    }
    w.endArray();
    w.endObject();
    if (!w.ok()) {
        return "{}";
    }
    return out;
}

std::string cacheGetAllLabels(std::string_view folder) {
    const cache::CacheStore* s = store();
    if (s == nullptr) {
        return "[]";
    }
    std::vector<std::string> labels;
    const auto collect = [&](const cache::FolderStore& f) {
        for (const auto& e : f.emails.entries()) {
            labels.insert(labels.end(), e.value.labels.begin(), e.value.labels.end());
        }
    };
    if (folder.empty()) {
        for (const auto& f : s->folders.entries()) {
            collect(f.value);
        }
    } else if (const cache::FolderStore* f = s->folders.find(folder)) {
        collect(*f);
    }
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    std::string out;
    json::Writer w(out);
    w.beginArray();
    for (const std::string& l : labels) {
        w.string(l);
    }
    w.endArray();
    if (!w.ok()) {
        return "[]";
    }
    return out;
}

std::string createEmailIndex(std::string_view itemJson, std::string_view folder,
                             std::string_view username) {
    json::Parsed parsed = json::parse(itemJson);
    if (!parsed.ok()) {
        return "{}";
    }
    const cache::EmailIndex e =
        cache::buildEmailIndex(std::move(parsed.value), folder, username, host::nowMillis());
    return render("{}", [&](cache::RecordOut& o) { cache::writeEmailIndex(o, e); });
}

std::string createEmailIndexBatch(std::string_view itemsJson, std::string_view folder,
                                  std::string_view username) {
    const std::optional<std::vector<cache::EmailIndex>> records =
        buildRecords(itemsJson, folder, username);
    if (!records) {
        return "[]";
    }
    std::vector<const cache::EmailIndex*> list;
    list.reserve(records->size());
    for (const cache::EmailIndex& e : *records) {
        list.push_back(&e);
    }
    return writeRecords(list);
}

} // namespace plenx::exports
