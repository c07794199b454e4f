/*
 * Finds files built into the executable by path, unpacks them and derives their content type.
 * EmbeddedAssets::load joins these steps: it turns server pages away, looks up the entry and
 * returns its decoded bytes with the type. Decoded bytes are not kept, so each successful load
 * decodes anew.
 */
#include "resources/resource_table.hpp"

#include "common/error.hpp"
#include "resources/resource_hash.hpp"

#include <algorithm>
#include <brotli/decode.h>

namespace plenx::resources {

const Entry* find(const Table& table, std::string_view path) {
    if (table.entry_count == 0) {
        return nullptr;
    }
    std::uint64_t hash = path_hash(path);
    for (std::size_t probe = 0; probe < table.slot_count; ++probe) {
        // Linear probing, with the mask wrapping the index: for 8 slots and hash 15 the probes
        // visit slots 7, 0, 1 and so on. An empty slot proves the path absent, and the probe limit
        // ends the search in a full table.
        std::int32_t slot = table.slots[(hash + probe) & (table.slot_count - 1)];
        if (slot < 0) {
            return nullptr;
        }
        // Different paths can meet in one slot, so only the full comparison settles a match.
        if (table.entries[slot].path == path) {
            return &table.entries[slot];
        }
    }
    return nullptr;
}

std::string decompress(const Entry& entry) {
    std::string out(entry.size, '\0');
    // Goes in as the room available and comes back as the bytes written. A stream shorter than
    // recorded can still decode successfully, hence the second check below.
    std::size_t decoded = entry.size;
    auto result = BrotliDecoderDecompress(entry.compressed_size,
                                          reinterpret_cast<const std::uint8_t*>(entry.data),
                                          &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) {
        throw Error("embedded resource " + std::string(entry.path) + " does not decode");
    }
    return out;
}

std::string mime_type_for(std::string_view path) {
    struct Type {
        std::string_view extension;
        std::string_view mime;
    };
    static constexpr Type types[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".wasm", "application/wasm"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".ts", "text/plain; charset=utf-8"},
    };
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    // A dot before the last slash belongs to a folder: in "/v1.2/readme" the dot is at 3 and the
    // slash at 5, so the default type applies.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string extension(path.substr(dot));
        // Only ASCII capitals are lowered, independent of the locale, so ".PNG" finds ".png".
        std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
            return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        });
        for (const Type& t : types) {
            if (t.extension == extension) {
                return std::string(t.mime);
            }
        }
    }
    return "application/octet-stream";
}

std::optional<platform::Asset> EmbeddedAssets::load(std::string_view path) const {
    constexpr std::string_view server_page = ".whvx";
    // The length test comes first because the subtraction would wrap around for a shorter path.
    if (path.size() >= server_page.size() &&
        path.substr(path.size() - server_page.size()) == server_page) {
        return std::nullopt;
    }
    const Entry* entry = find(table_, path);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return platform::Asset{decompress(*entry), mime_type_for(path)};
}

} // namespace plenx::resources
