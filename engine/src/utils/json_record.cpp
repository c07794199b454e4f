#include "utils/json_record.h"

namespace plenx::json {

RecordReader::RecordReader(const Value& record) : members_(record.asObject()) {
    if (members_ == nullptr) {
        error_ = "invalid type: expected a JSON object";
    }
}

void RecordReader::fail(std::string message) {
    if (error_.empty()) {
        error_ = std::move(message);
    }
}

const Value* RecordReader::lookup(std::string_view key, bool isRequired) {
    if (members_ == nullptr) {
        return nullptr;
    }
    const Value* found = nullptr;
    for (const Member& m : *members_) {
        if (m.key != key) {
            continue;
        }
        if (found != nullptr) {
            fail("duplicate field `" + std::string(key) + "`");
            return nullptr;
        }
        found = &m.value;
    }
    if (found == nullptr && isRequired) {
        fail("missing field `" + std::string(key) + "`");
    }
    return found;
}

const Value* RecordReader::required(std::string_view key) {
    return lookup(key, true);
}

const Value* RecordReader::optional(std::string_view key) {
    return lookup(key, false);
}

void RecordReader::typeFault(std::string_view key, const char* expected) {
    fail("invalid type: `" + std::string(key) + "` must be " + expected);
}

std::string_view RecordReader::text(std::string_view key) {
    const Value* v = required(key);
    if (v == nullptr) {
        return {};
    }
    if (const std::string* s = v->asString()) {
        return *s;
    }
    typeFault(key, "a string");
    return {};
}

bool RecordReader::boolean(std::string_view key) {
    const Value* v = required(key);
    if (v == nullptr) {
        return false;
    }
    if (const bool* b = v->asBool()) {
        return *b;
    }
    typeFault(key, "a boolean");
    return false;
}

std::int64_t RecordReader::integer(std::string_view key) {
    const Value* v = required(key);
    if (v == nullptr) {
        return 0;
    }
    if (auto n = v->asInt64()) {
        return *n;
    }
    typeFault(key, "an integer");
    return 0;
}

std::uint64_t RecordReader::unsignedInteger(std::string_view key) {
    const Value* v = required(key);
    if (v == nullptr) {
        return 0;
    }
    if (auto n = v->asUInt64()) {
        return *n;
    }
    typeFault(key, "a non-negative integer");
    return 0;
}

double RecordReader::number(std::string_view key) {
    const Value* v = required(key);
    if (v == nullptr) {
        return 0.0;
    }
    if (auto d = v->asDouble()) {
        return *d;
    }
    typeFault(key, "a number");
    return 0.0;
}

} // namespace plenx::json
