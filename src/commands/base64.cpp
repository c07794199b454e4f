/*
 * Converts bytes to base64 text and back, with GLib doing the conversion itself. Decoding is
 * strict: symbols, length, padding and spare bits are checked in that order, and the first failure
 * throws Error before GLib sees the text. The symbol checks use a table built at compile time from
 * the alphabet.
 */
#include "commands/base64.hpp"

#include "common/error.hpp"

#include <array>
#include <cstdint>
#include <glib.h>

namespace plenx::base64 {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks bytes outside the alphabet, since 0 is already the value of "A".
constexpr std::array<std::int8_t, 256> make_values() {
    std::array<std::int8_t, 256> values{};
    for (auto& v : values) {
        v = -1;
    }
    for (int i = 0; i < 64; ++i) {
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return values;
}
constexpr auto values = make_values();

[[noreturn]] void invalid_symbol(unsigned char c, size_t offset) {
    throw Error("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".");
}

} // namespace

std::string encode(std::string_view bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(text);
    g_free(text);
    return out;
}

std::string decode(std::string_view text) {
    // GLib's decoder skips what it does not know, so the text is checked here first: any symbol,
    // "=" included, that is out of place is named with its offset.
    size_t padding = 0;
    // At most two "=" count as padding. In "A===" the first one stays in the body and is reported
    // as symbol 61, offset 1.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    std::string_view body = text.substr(0, text.size() - padding);
    for (size_t i = 0; i < body.size(); ++i) {
        if (values[static_cast<unsigned char>(body[i])] < 0) {
            invalid_symbol(static_cast<unsigned char>(body[i]), i);
        }
    }
    if (text.size() % 4 == 1 || (padding == 0 && body.size() % 4 == 1)) {
        throw Error("Invalid input length.");
    }
    if (text.size() % 4 != 0 || (padding > 0 && (body.size() + padding) % 4 != 0)) {
        throw Error("Invalid padding");
    }
    // The bits of the last symbol that no byte takes must be zero.
    if (!body.empty() && padding > 0) {
        // Two padding signs leave 4 of the last symbol's 6 bits spare, one leaves 2. "QQ=="
        // passes, as Q is 16 and 16 & 0x0F is 0; "QR==" fails, as 17 & 0x0F is 1.
        auto last = static_cast<unsigned>(values[static_cast<unsigned char>(body.back())]);
        unsigned spare = padding == 2 ? 0x0F : 0x03;
        if ((last & spare) != 0) {
            throw Error("Invalid last symbol " +
                        std::to_string(static_cast<unsigned char>(body.back())) + ", offset " +
                        std::to_string(body.size() - 1) + ".");
        }
    }
    // GLib reads up to a NUL, which a string_view need not have at its end.
    std::string terminated(text);
    gsize size = 0;
    guchar* bytes = g_base64_decode(terminated.c_str(), &size);
    std::string out(reinterpret_cast<const char*>(bytes), size);
    g_free(bytes);
    return out;
}

} // namespace plenx::base64
