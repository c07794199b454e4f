// Reading engine records (Email, EmailIndex, FolderMeta, ...) from JSON: a missing required key
// or a repeated key makes the record unreadable, unknown keys are skipped, and the first fault is
// kept as the reader's message ("missing field `uid`", "duplicate field `uid`", ...).
//
//   json::RecordReader r(value);
//   std::string_view uid = r.text("uid");            // required string
//   const json::Value* cc = r.optional("cc");        // nullptr when absent
//   std::uint64_t size = r.unsignedInteger("size");  // required non-negative integer
//   if (!r.ok()) return fail(r.error());
#pragma once

#include "utils/json.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace plenx::json {

class RecordReader {
public:
    // `record` must outlive the reader; a value that is not an object is an error.
    explicit RecordReader(const Value& record);

    // The value of a key that must be there once; nullptr after recording the fault.
    const Value* required(std::string_view key);
    // The value of a key that may be missing; nullptr when missing. Repeated is a fault.
    const Value* optional(std::string_view key);

    // Required values of one kind; a value of another kind is a fault ("" / false / 0 then).
    std::string_view text(std::string_view key);
    bool boolean(std::string_view key);
    std::int64_t integer(std::string_view key);
    std::uint64_t unsignedInteger(std::string_view key);
    double number(std::string_view key);

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // Records a fault of the caller's own (the first fault is kept).
    void fail(std::string message);

private:
    const Value* lookup(std::string_view key, bool isRequired);
    void typeFault(std::string_view key, const char* expected);

    const Object* members_ = nullptr;
    std::string error_;
};

} // namespace plenx::json
