/*
 * Reads a parsed JSON object by a fixed list of keys. The constructor matches the members against
 * that list once and keeps a pointer to each value found, so the Value must outlive the reader and
 * stay unchanged. The typed getters look up those pointers, check the kind and copy the result
 * out; array() hands back a pointer instead. The first error sticks: later getters then fail
 * without touching their output, so a caller can chain reads and check once at the end.
 */
#include "utils/json_record.h"

#include <limits>

namespace plenx::json {

RecordReader::RecordReader(const Value& value, std::initializer_list<std::string_view> keys)
    : keys_(keys), values_(keys.size(), nullptr) {
    const Object* members = value.asObject();
    if (members == nullptr) {
        error_ = "invalid type: expected an object";
        return;
    }
    // A member whose key is not listed matches no slot and is passed over without an error, even
    // when it is repeated.
    for (const Member& m : *members) {
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (keys_[i] != m.key) {
                continue;
            }
            // The slot holds an address, so a null value still counts as seen: with "a" listed,
            // {"a":null,"a":1} is a duplicate.
            if (values_[i] != nullptr) {
                fail("duplicate field", keys_[i]);
                return;
            }
            values_[i] = &m.value;
            break;
        }
    }
}

const Value* RecordReader::get(std::string_view key) const {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] == key) {
            return values_[i];
        }
    }
    // A key left out of the constructor's list ends here too, so require() reports it as missing
    // even if the object has it.
    return nullptr;
}

bool RecordReader::fail(std::string_view what, std::string_view key) {
    // Keeps the earliest error, and returns false so that a getter can report and return in one
    // statement.
    if (error_.empty()) {
        error_ = std::string(what) + " `" + std::string(key) + "`";
    }
    return false;
}

const Value* RecordReader::require(std::string_view key) {
    if (!ok()) {
        return nullptr;
    }
    const Value* v = get(key);
    if (v == nullptr) {
        fail("missing field", key);
    }
    return v;
}

bool RecordReader::text(std::string_view key, std::string& out) {
    const Value* v = require(key);
    if (v == nullptr) {
        return false;
    }
    const std::string* s = v->asString();
    if (s == nullptr) {
        return fail("invalid type: expected a string in", key);
    }
    out = *s;
    return true;
}

bool RecordReader::boolean(std::string_view key, bool& out) {
    const Value* v = require(key);
    if (v == nullptr) {
        return false;
    }
    const bool* b = v->asBool();
    if (b == nullptr) {
        return fail("invalid type: expected a boolean in", key);
    }
    out = *b;
    return true;
}

bool RecordReader::unsigned64(std::string_view key, std::uint64_t& out) {
    const Value* v = require(key);
    if (v == nullptr) {
        return false;
    }
    const auto n = v->asUInt64();
    if (!n) {
        return fail("invalid type: expected an unsigned integer in", key);
    }
    out = *n;
    return true;
}

bool RecordReader::signed32(std::string_view key, std::int32_t& out) {
    const Value* v = require(key);
    if (v == nullptr) {
        return false;
    }
    const auto n = v->asInt64();
    // The range is checked at 64 bits, before the cast could change the value: 2147483648 is
    // refused, 2147483647 passes.
    if (!n || *n < std::numeric_limits<std::int32_t>::min() ||
        *n > std::numeric_limits<std::int32_t>::max()) {
        return fail("invalid type: expected a 32-bit integer in", key);
    }
    out = static_cast<std::int32_t>(*n);
    return true;
}

namespace {

bool readTexts(const Value& v, std::vector<std::string>& out) {
    const Array* items = v.asArray();
    if (items == nullptr) {
        return false;
    }
    // Collected aside, so a bad item, as in ["a", 1], leaves out as it was.
    std::vector<std::string> texts;
    texts.reserve(items->size());
    for (const Value& item : *items) {
        const std::string* s = item.asString();
        if (s == nullptr) {
            return false;
        }
        texts.push_back(*s);
    }
    out = std::move(texts);
    return true;
}

} // namespace

bool RecordReader::textList(std::string_view key, std::vector<std::string>& out) {
    const Value* v = require(key);
    if (v == nullptr) {
        return false;
    }
    return readTexts(*v, out) || fail("invalid type: expected a list of strings in", key);
}

const Array* RecordReader::array(std::string_view key) {
    const Value* v = require(key);
    if (v == nullptr) {
        return nullptr;
    }
    const Array* a = v->asArray();
    if (a == nullptr) {
        fail("invalid type: expected a list in", key);
    }
    return a;
}

bool RecordReader::optionalText(std::string_view key, std::optional<std::string>& out) {
    if (!ok()) {
        return false;
    }
    const Value* v = get(key);
    // Cleared before the lookup: a missing or null member succeeds with no value, and a wrong type
    // fails with none.
    out.reset();
    if (v == nullptr || v->isNull()) {
        return true;
    }
    const std::string* s = v->asString();
    if (s == nullptr) {
        return fail("invalid type: expected a string in", key);
    }
    out = *s;
    return true;
}

bool RecordReader::optionalTextList(std::string_view key, std::vector<std::string>& out) {
    if (!ok()) {
        return false;
    }
    const Value* v = get(key);
    // Unlike textList(), a failed read leaves the list empty here, not with its old items.
    out.clear();
    if (v == nullptr || v->isNull()) {
        return true;
    }
    return readTexts(*v, out) || fail("invalid type: expected a list of strings in", key);
}

} // namespace plenx::json
