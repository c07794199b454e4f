// The server's HTTP request made on the client's behalf (retrieveURL).
#include "exports.gen.h"
#include "processors/processor.h"
#include "processors/walk.h"
#include "utils/utf8.h"

#include <optional>

namespace plenx::exports {

namespace {

int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// The body as the server sent it in Base64: line breaks, blanks and padding are dropped wherever
// they stand, the rest is decoded in groups of four (a last group of two or three characters
// gives one or two bytes, a lone last character is ignored). Absent when a character is outside
// the alphabet or the bytes are not UTF-8 text.
std::optional<std::string> decodeBody(std::string_view text) {
    std::string digits;
    digits.reserve(text.size());
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == ' ' || c == '=') {
            continue;
        }
        const int d = base64Digit(c);
        if (d < 0) {
            return std::nullopt;
        }
        digits += static_cast<char>(d);
    }
    std::string out;
    out.reserve(digits.size() / 4 * 3 + 2);
    std::size_t i = 0;
    for (; i + 4 <= digits.size(); i += 4) {
        const std::uint32_t v = (static_cast<std::uint32_t>(digits[i]) << 18) |
                                (static_cast<std::uint32_t>(digits[i + 1]) << 12) |
                                (static_cast<std::uint32_t>(digits[i + 2]) << 6) |
                                static_cast<std::uint32_t>(digits[i + 3]);
        out += static_cast<char>(v >> 16);
        out += static_cast<char>((v >> 8) & 0xFF);
        out += static_cast<char>(v & 0xFF);
    }
    const std::size_t left = digits.size() - i;
    if (left >= 2) {
        std::uint32_t v = (static_cast<std::uint32_t>(digits[i]) << 18) |
                          (static_cast<std::uint32_t>(digits[i + 1]) << 12);
        if (left == 3) {
            v |= static_cast<std::uint32_t>(digits[i + 2]) << 6;
        }
        out += static_cast<char>(v >> 16);
        if (left == 3) {
            out += static_cast<char>((v >> 8) & 0xFF);
        }
    }
    if (!utf8::isValid(out)) {
        return std::nullopt;
    }
    return out;
}

} // namespace

std::string processHttpCallResponse(std::string_view elements) {
    return processors::wrapList(elements, "{}", [](const json::Array& list) {
        const json::Value& node = processors::chooseNodeOrEmpty(
            list, {processors::byTag("retrievedURL"), processors::firstElement()});
        json::Value out = json::Value::object();
        if (const json::Value* encoded = processors::firstChild(node, "base64")) {
            const std::string_view text = jsonText(*encoded);
            std::optional<std::string> body = decodeBody(text);
            out.set("body", body ? json::Value(std::move(*body)) : json::Value(text));
        } else {
            out.set("body", jsonText(node));
        }
        out.set("responseCode", jsonInt(node, "responseCode"));
        out.set("responseText", jsonStrOrEmpty(node, "responseText"));
        return out;
    });
}

} // namespace plenx::exports
