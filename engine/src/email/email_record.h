// The message summary `Email`: the record the mail store, the caches, the threads and the message
// list share. Written with its fields in declaration order; the five optional fields (cc, bcc,
// toList, ccList, bccList) are left out when empty, never written as null.
//
// Reading it back (readEmail) requires every other field, refuses a field given twice, skips
// unknown keys and accepts null for the optional ones.
#pragma once

#include "utils/json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plenx::mail {

struct Email {
    std::string uid;
    std::string folder;
    std::string from;
    std::string to;
    std::string cc;                   // optional: absent when empty
    std::string bcc;                  // optional: absent when empty
    std::vector<std::string> toList;  // optional: absent when empty
    std::vector<std::string> ccList;  // optional: absent when empty
    std::vector<std::string> bccList; // optional: absent when empty
    std::string subject;
    std::string date; // ISO local form "2026-01-18T20:15:47", or ""
    std::uint64_t size = 0;
    std::vector<std::string> flags;
    bool hasAttachment = false;
    bool read = false;
    bool flagged = false;
};

void writeEmail(json::Writer& w, const Email& email);
// The record as compact JSON; false when a text is not valid UTF-8.
bool writeEmailTo(std::string& out, const Email& email);

struct EmailRead {
    Email email;
    std::string error; // names the field; empty on success
    bool ok() const { return error.empty(); }
};

EmailRead readEmail(const json::Value& value);

// The system flags, compared exactly. Any other flag that does not begin with "-" is a user label.
bool isSystemFlag(std::string_view flag);

} // namespace plenx::mail
