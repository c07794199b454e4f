// Reading engine records (Email, ComposeMessage, Rule, ConversationThread, ...) from a parsed
// JSON value.
//
// A record is a JSON object. Every key the record knows may occur once: a second occurrence makes
// the record unreadable, and so does a required key that is missing or holds a value of the wrong
// kind. Keys the record does not know are skipped, repeated or not. Optional keys may be missing
// or null. Messages name the key and never quote the input:
//
//   RecordReader r(value, {"to", "cc", "subject"});
//   std::string to;
//   std::optional<std::string> cc;
//   if (r.text("to", to) && r.optionalText("cc", cc) && ...) { ... } else { r.error() ... }
#pragma once

#include "utils/json.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plenx::json {

class RecordReader {
public:
    RecordReader(const Value& value, std::initializer_list<std::string_view> keys);

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // The value of a known key; nullptr when absent (or after an error).
    const Value* get(std::string_view key) const;

    // Required fields: false (and error() set) when missing or of another kind.
    bool text(std::string_view key, std::string& out);
    bool boolean(std::string_view key, bool& out);
    bool unsigned64(std::string_view key, std::uint64_t& out);
    bool signed32(std::string_view key, std::int32_t& out);
    bool textList(std::string_view key, std::vector<std::string>& out);
    // A required array; its items are for the caller to read.
    const Array* array(std::string_view key);

    // Optional fields: missing or null leave `out` empty; another kind is an error.
    bool optionalText(std::string_view key, std::optional<std::string>& out);
    bool optionalTextList(std::string_view key, std::vector<std::string>& out);

private:
    const Value* require(std::string_view key);
    bool fail(std::string_view what, std::string_view key);

    std::vector<std::string_view> keys_;
    std::vector<const Value*> values_;
    std::string error_;
};

} // namespace plenx::json
