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
// A deque, so a growing folder never moves the records it already holds.
template <typename T> class OrderedMap {
public:
    struct Entry {
        Entry(std::string k, T&& v) : key(std::move(k)), value(std::move(v)) {}
        std::string key;
        T value;
    };

    T* find(std::string_view key) {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].value;
    }
    const T* find(std::string_view key) const {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].value;
    }
    // The entry of that key, replaced by `value` when it exists.
    T& put(std::string_view key, T&& value) {
        if (T* existing = find(key)) {
            *existing = std::move(value);
            return *existing;
        }
        index_.emplace(std::string(key), static_cast<std::uint32_t>(entries_.size()));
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
        const auto it = index_.find(key);
        if (it == index_.end()) {
            return false;
        }
        const std::uint32_t at = it->second;
        index_.erase(it);
        if (at + 1 != entries_.size()) {
            entries_[at] = std::move(entries_.back());
            index_[entries_[at].key] = at;
        }
        entries_.pop_back();
        return true;
    }
    // Room in the index for n entries; growing keeps the doubling, so batch after batch stays
    // linear.
    void reserve(std::size_t n) {
        if (n > reserved_) {
            reserved_ = std::max(n, reserved_ * 2);
            index_.reserve(reserved_);
        }
    }
    void clear() {
        entries_.clear();
        index_.clear();
        reserved_ = 0;
    }
    std::size_t size() const { return entries_.size(); }
    const std::deque<Entry>& entries() const { return entries_; }
    std::deque<Entry>& entries() { return entries_; }

private:
    std::deque<Entry> entries_;
    TextMap<std::uint32_t> index_;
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

// The cache file: {"version":…,"username":…,"folders":{…},"settings":{…}}.
std::string writeCacheFile(const CacheStore& store);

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
