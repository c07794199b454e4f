// The mail index cache: the engine's one piece of state that outlives a call.
//
// CacheStore
//   version    2 for a store made by cacheInit; whatever a loaded file says otherwise
//   username   the account the store belongs to
//   folders    folder path -> FolderStore { emails: UID -> EmailIndex, meta: FolderMeta or none }
//   settings   text -> any JSON value; nothing writes it, values from a file are kept
//   dirty      changes not yet saved (not part of the file)
//
// Lookups by folder and by UID are hash lookups. Records and folders are kept in a vector in the
// order they came, so every listing is the same in the native and the WebAssembly build (hash
// tables iterate differently in the two standard libraries).
#pragma once

#include "cache/email_index.h"
#include "utils/json.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plenx::cache {

struct FolderMeta {
    std::string folder;
    std::uint64_t uidValidity = 0;
    std::uint64_t messageCount = 0;
    double lastSync = 0;
    std::optional<std::string> syncID;
    std::optional<std::string> clientID;
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename T> using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

// Entries in arrival order with a hash index by key; removal moves the last entry into the gap.
// A deque, so a growing folder never moves the records it already holds. The index holds entry
// positions in open addressing (linear probing, at most half full): four bytes a slot, where a
// node-based map spends some forty bytes an entry, which counts at 100,000 messages.
template <typename T> class OrderedMap {
public:
    struct Entry {
        Entry(std::string k, T&& v) : key(std::move(k)), value(std::move(v)) {}
        std::string key;
        T value;
    };

    T* find(std::string_view key) {
        const std::uint32_t at = positionOf(key);
        return at == kFree ? nullptr : &entries_[at].value;
    }
    const T* find(std::string_view key) const {
        const std::uint32_t at = positionOf(key);
        return at == kFree ? nullptr : &entries_[at].value;
    }
    // The entry of that key, replaced by `value` when it exists.
    T& put(std::string_view key, T&& value) {
        if (T* existing = find(key)) {
            *existing = std::move(value);
            return *existing;
        }
        if ((entries_.size() + 1) * 2 > slots_.size()) {
            rebuild(std::max<std::size_t>(16, slots_.size() * 2));
        }
        slots_[slotOf(key)] = static_cast<std::uint32_t>(entries_.size());
        entries_.emplace_back(std::string(key), std::move(value));
        return entries_.back().value;
    }
    T& getOrAdd(std::string_view key) {
        if (T* existing = find(key)) {
            return *existing;
        }
        return put(key, T{});
    }
    // A fresh value under that key, in place of any earlier one, for the caller to fill.
    T& replace(std::string_view key) {
        if (T* existing = find(key)) {
            *existing = T{};
            return *existing;
        }
        return put(key, T{});
    }
    bool remove(std::string_view key) {
        if (slots_.empty()) {
            return false;
        }
        const std::size_t slot = slotOf(key);
        const std::uint32_t at = slots_[slot];
        if (at == kFree) {
            return false;
        }
        vacate(slot);
        const auto last = static_cast<std::uint32_t>(entries_.size() - 1);
        if (at != last) {
            slots_[slotOf(entries_[last].key)] = at;
            entries_[at] = std::move(entries_[last]);
        }
        entries_.pop_back();
        return true;
    }
    // Room in the index for n entries; growing keeps the doubling, so batch after batch stays
    // linear.
    void reserve(std::size_t n) {
        if (n > reserved_) {
            reserved_ = std::max(n, reserved_ * 2);
            std::size_t slots = std::max<std::size_t>(16, slots_.size());
            while (slots < reserved_ * 2) {
                slots *= 2;
            }
            if (slots > slots_.size()) {
                rebuild(slots);
            }
        }
    }
    void clear() {
        entries_.clear();
        slots_.clear();
        reserved_ = 0;
    }
    std::size_t size() const { return entries_.size(); }
    const std::deque<Entry>& entries() const { return entries_; }
    std::deque<Entry>& entries() { return entries_; }

private:
    static constexpr std::uint32_t kFree = 0xFFFFFFFFU;

    std::size_t home(std::string_view key) const { return TextHash{}(key) & (slots_.size() - 1); }
    // The slot that holds the key, or the free slot where it would go.
    std::size_t slotOf(std::string_view key) const {
        std::size_t i = home(key);
        while (slots_[i] != kFree && entries_[slots_[i]].key != key) {
            i = (i + 1) & (slots_.size() - 1);
        }
        return i;
    }
    std::uint32_t positionOf(std::string_view key) const {
        return slots_.empty() ? kFree : slots_[slotOf(key)];
    }
    // `count` slots (a power of two) holding every entry again.
    void rebuild(std::size_t count) {
        slots_.assign(count, kFree);
        for (std::uint32_t at = 0; at < entries_.size(); ++at) {
            slots_[slotOf(entries_[at].key)] = at;
        }
    }
    // Frees a slot, moving later entries of its probe run back so every entry stays reachable
    // from its home slot.
    void vacate(std::size_t hole) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t j = (hole + 1) & mask; slots_[j] != kFree; j = (j + 1) & mask) {
            const std::size_t h = home(entries_[slots_[j]].key);
            // The entry at j may fill the hole when its home does not lie in (hole, j].
            const bool homeAfterHole = ((h - hole - 1) & mask) < ((j - hole) & mask);
            if (!homeAfterHole) {
                slots_[hole] = slots_[j];
                hole = j;
            }
        }
        slots_[hole] = kFree;
    }

    std::deque<Entry> entries_;
    std::vector<std::uint32_t> slots_;
    std::size_t reserved_ = 0;
};

struct FolderStore {
    OrderedMap<EmailIndex> emails; // by UID
    std::optional<FolderMeta> meta;
};

struct CacheStore {
    std::uint32_t version = 2;
    std::string username;
    OrderedMap<FolderStore> folders;
    json::Object settings;
    bool dirty = false;
};

// The cache file: {"version":…,"username":…,"folders":{…},"settings":{…}}; empty when a text
// in the store is not valid UTF-8.
std::string writeCacheFile(const CacheStore& store);

// The cache file written in pieces of at most `recordsPerPiece` records each, so that a host can
// hand a large store to its file between frames instead of in one long task. The pieces, joined
// in order, are the file writeCacheFile would give.
//
// What is taken when the writer is made: version, user name, settings, the folders with their
// meta, and the UIDs of their records. The records themselves are read from the store when their
// piece is written, so a record changed meanwhile goes out as it is then, and one removed
// meanwhile is left out; records added meanwhile are not in the file. A file written so is never
// behind the meta it holds: the meta is the oldest thing in it, and a delta from its sync id
// brings everything again that changed after it. The store must stay the same object with the
// same folders (see the exports, which drop a writer when a folder is cleared or the store goes).
class CacheFileWriter {
public:
    CacheFileWriter(const CacheStore& store, std::size_t recordsPerPiece);

    // The number of pieces next() hands out; at least 1.
    std::size_t pieces() const { return pieces_; }
    // Pieces handed out so far.
    std::size_t written() const { return written_; }
    // The next piece, read from `store` as it is now; empty once every piece was handed out or
    // when a text was not valid UTF-8 (the file cannot be written then). A piece whose records
    // were all removed meanwhile is a single blank, so a piece is never empty.
    std::string next(const CacheStore& store);

private:
    struct Folder {
        std::string path;
        std::string opening; // the folder's key and the start of its records
        std::string closing; // the end of its records and its meta
        std::vector<std::string> uids;
    };
    std::string head_;
    std::string tail_;
    std::vector<Folder> folders_;
    std::size_t perPiece_;
    std::size_t pieces_ = 1;
    std::size_t written_ = 0;
    std::size_t folder_ = 0;   // the folder being written
    std::size_t record_ = 0;   // the next of its UIDs
    bool opened_ = false;      // its opening is out
    bool wroteRecord_ = false; // a record of it is out (the next one needs a comma)
    bool valid_ = true;
};

struct CacheFileRead {
    std::optional<CacheStore> store;
    std::string error;
};
// Reads the cache file straight into a store, without building the generic value of the whole
// text first (a file of 100,000 messages is tens of megabytes). The JSON rules are the engine's
// strict ones; every EmailIndex field but bodyText is required, unknown keys are skipped.
CacheFileRead readCacheFile(std::string_view text);

// One FolderMeta object; error set when it is not one.
struct FolderMetaRead {
    FolderMeta meta;
    std::string error;
};
FolderMetaRead readFolderMeta(std::string_view text);
// A JSON list of EmailIndex records.
struct EmailIndexListRead {
    std::vector<EmailIndex> records;
    std::string error;
};
EmailIndexListRead readEmailIndexList(std::string_view text);

class RecordOut;
void writeFolderMeta(RecordOut& out, const FolderMeta& meta);

} // namespace plenx::cache
