// Reading and writing records straight between JSON text and C++ fields, for the large texts of
// the mail index cache and the thread list (a mailbox of 100,000 messages is tens of megabytes):
// no generic value of the whole text is built on the way in, and nothing is escaped twice on
// the way out. Both sit on the engine's own JSON reader and writer internals, so strictness,
// error messages and the written form are the same as everywhere else in the engine.
#pragma once

#include "utils/json_internal.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plenx::cache {

// A strict JSON reader that hands objects and arrays to the caller member by member.
class RecordParser : public json::detail::Parser {
public:
    using Parser::Parser;

protected:
    // A string literal without escapes, p_ just after its opening quote: its content as it
    // stands (checked as UTF-8), with p_ after the closing quote. False, and p_ unmoved, for a
    // literal the full reader has to take (escapes, or something it will report).
    bool plainLiteral(std::string_view& out) {
        const char* q = p_;
        for (;;) {
            while (end_ - q >= 8 && !json::detail::stringSpecial(json::detail::load8(q))) {
                q += 8;
            }
            if (q == end_) {
                return false;
            }
            const auto c = static_cast<unsigned char>(*q);
            if (c == '"') {
                out = std::string_view(p_, static_cast<std::size_t>(q - p_));
                p_ = q + 1;
                return true;
            }
            if (c == '\\' || c < 0x20) {
                return false;
            }
            if (c >= 0x80) {
                const std::size_t n = utf8::sequenceLength(q, end_);
                if (n == 0) {
                    return false;
                }
                q += n;
            } else {
                ++q;
            }
        }
    }

    // Runs `value` on the whole text: nothing but white space may surround it.
    template <typename F> bool whole(F&& value) {
        skipSpace();
        if (p_ == end_) {
            fail("EOF while parsing a value", p_);
            return false;
        }
        if (!value()) {
            return false;
        }
        skipSpace();
        if (p_ != end_) {
            fail("trailing characters", p_);
            return false;
        }
        return true;
    }

    bool typeError(const char* expected, std::string_view key) {
        std::string message = "invalid type: expected ";
        message += expected;
        message += " in `";
        message += key;
        message += "`";
        fail(message.c_str(), p_);
        return false;
    }

    bool fieldError(const char* what, std::string_view key) {
        std::string message = what;
        message += " `";
        message += key;
        message += "`";
        fail(message.c_str(), p_);
        return false;
    }

    // The members of an object; onMember(key) reads the value that follows the colon (the key is
    // valid until the next member). `what`
    // names the object in the error when the value is no object.
    template <typename F> bool members(std::string_view what, F&& onMember) {
        if (*p_ != '{') {
            return typeError("an object", what);
        }
        std::string decodedKey;
        return eachMember(decodedKey, std::forward<F>(onMember));
    }

    // The items of an array; onItem() reads one value.
    template <typename F> bool items(std::string_view what, F&& onItem) {
        if (*p_ != '[') {
            return typeError("a list", what);
        }
        return eachItem(std::forward<F>(onItem));
    }

    bool skipValue() {
        json::Value ignored;
        return parseValue(ignored);
    }

    bool atNull() const { return *p_ == 'n'; }

    bool null() {
        json::Value ignored;
        return literal("null", ignored, json::Value());
    }

    bool text(std::string_view key, std::string& out) {
        if (*p_ != '"') {
            return typeError("a string", key);
        }
        ++p_;
        std::string_view plain;
        if (plainLiteral(plain)) {
            out.assign(plain);
            return true;
        }
        out.clear();
        return parseString(out);
    }

    // A text, or null (or nothing) for absent.
    bool optionalText(std::string_view key, std::optional<std::string>& out) {
        if (atNull()) {
            out.reset();
            return null();
        }
        out.emplace();
        return text(key, *out);
    }

    bool boolean(std::string_view key, bool& out) {
        if (*p_ != 't' && *p_ != 'f') {
            return typeError("a boolean", key);
        }
        json::Value v;
        if (!parseValue(v)) {
            return false;
        }
        out = *v.asBool();
        return true;
    }

    bool number(std::string_view key, json::Value& out) {
        if (*p_ != '-' && (*p_ < '0' || *p_ > '9')) {
            return typeError("a number", key);
        }
        return parseNumber(out);
    }

    // Any number; with `nullable`, null reads as a value that was not finite when written.
    bool floating(std::string_view key, double& out, bool nullable) {
        if (nullable && atNull()) {
            out = std::numeric_limits<double>::quiet_NaN();
            return null();
        }
        json::Value v;
        if (!number(key, v)) {
            return false;
        }
        out = *v.asDouble();
        return true;
    }

    bool unsigned64(std::string_view key, std::uint64_t& out) {
        json::Value v;
        if (!number(key, v)) {
            return false;
        }
        const auto n = v.asUInt64();
        if (!n) {
            return typeError("an unsigned integer", key);
        }
        out = *n;
        return true;
    }

    bool textList(std::string_view key, std::vector<std::string>& out) {
        if (*p_ != '[') {
            return typeError("a list of strings", key);
        }
        out.clear();
        return items(key, [&] {
            std::string s;
            if (!text(key, s)) {
                return false;
            }
            out.push_back(std::move(s));
            return true;
        });
    }

    // A list of texts, or null for an empty one.
    bool optionalTextList(std::string_view key, std::vector<std::string>& out) {
        if (atNull()) {
            out.clear();
            return null();
        }
        return textList(key, out);
    }
};

// Compact JSON output into a string, with the punctuation of records written by the caller as
// literal text (`raw("{\"id\":")`).
class RecordOut {
public:
    explicit RecordOut(std::string& s) : out_(s) {}

    void raw(std::string_view literal) { out_.put(literal); }
    void put(char c) { out_.put(c); }
    void text(std::string_view s) { ok_ = json::detail::quoteInto(out_, s) && ok_; }
    void boolean(bool b) { out_.put(b ? std::string_view("true") : std::string_view("false")); }
    void unsignedInteger(std::uint64_t n) {
        char* d = out_.room(24);
        out_.advance(static_cast<std::size_t>(std::to_chars(d, d + 24, n).ptr - d));
    }
    // The engine's shortest round-trip form, null when not finite.
    void number(double d) { json::detail::writeValue(json::Value(d), out_); }
    // A scalar value (objects would come out with their keys sorted).
    void scalar(const json::Value& v) { ok_ = json::detail::writeValue(v, out_) && ok_; }
    void texts(const std::vector<std::string>& list) {
        out_.put('[');
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i != 0) {
                out_.put(',');
            }
            text(list[i]);
        }
        out_.put(']');
    }

    // Bytes written so far (the string itself is longer until the writer goes away).
    std::size_t size() const { return out_.size(); }
    // False when a text was not valid UTF-8.
    bool ok() const { return ok_; }
    // Marks the output unusable, for a part the caller wrote by other means.
    void fail() { ok_ = false; }

private:
    json::detail::OutBuffer out_;
    bool ok_ = true;
};

} // namespace plenx::cache
