#pragma once

#include "platform/app.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plenx::resources {

// One file of the interface as built into the executable: its key ("/" and the file name) and
// its bytes compressed with Brotli.
struct Entry {
    std::string_view path;
    const char* data;
    std::size_t compressed_size;
    std::size_t size;
};

// A generated table: its entries, and an open-addressing hash map over their paths laid out at
// build time (slot_count is a power of two; -1 marks an empty slot).
struct Table {
    const Entry* entries;
    std::size_t entry_count;
    const std::int32_t* slots;
    std::size_t slot_count;
};

// The interface built into this executable.
extern const Table embedded;

const Entry* find(const Table& table, std::string_view path);
inline const Entry* find(std::string_view path) {
    return find(embedded, path);
}

// The decompressed bytes of an entry; throws plenx::Error when the stored bytes do not decode.
std::string decompress(const Entry& entry);

// Content type by file extension.
std::string mime_type_for(std::string_view path);

// Serves the embedded table to the app scheme. Pages meant for the groupware server (".whvx")
// are carried in the table but never served to the window.
class EmbeddedAssets final : public platform::AssetSource {
public:
    explicit EmbeddedAssets(const Table& table = embedded) : table_(table) {}
    std::optional<platform::Asset> load(std::string_view path) const override;

private:
    const Table& table_;
};

} // namespace plenx::resources
