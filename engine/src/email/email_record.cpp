/*
 * Writes an Email as a JSON object and reads one back. writeEmail adds the record to a caller's
 * writer, so it can sit inside a larger document, and writeEmailTo wraps it for a single record.
 * readEmail pulls the same sixteen keys through one RecordReader, so a field added on one side has
 * to be added on the other.
 */
#include "email/email_record.h"

#include "utils/json_record.h"

#include <array>

namespace plenx::mail {

namespace {

void writeTexts(json::Writer& w, const std::vector<std::string>& texts) {
    w.beginArray();
    for (const std::string& t : texts) {
        w.string(t);
    }
    w.endArray();
}

} // namespace

// The writer's state is not checked here; the caller has to test w.ok() once the whole document is
// written.
void writeEmail(json::Writer& w, const Email& e) {
    w.beginObject();
    w.key("uid").string(e.uid);
    w.key("folder").string(e.folder);
    w.key("from").string(e.from);
    w.key("to").string(e.to);
    if (!e.cc.empty()) {
        w.key("cc").string(e.cc);
    }
    if (!e.bcc.empty()) {
        w.key("bcc").string(e.bcc);
    }
    if (!e.toList.empty()) {
        w.key("toList");
        writeTexts(w, e.toList);
    }
    if (!e.ccList.empty()) {
        w.key("ccList");
        writeTexts(w, e.ccList);
    }
    if (!e.bccList.empty()) {
        w.key("bccList");
        writeTexts(w, e.bccList);
    }
    w.key("subject").string(e.subject);
    w.key("date").string(e.date);
    w.key("size").unsignedInteger(e.size);
    w.key("flags");
    writeTexts(w, e.flags);
    w.key("hasAttachment").boolean(e.hasAttachment);
    w.key("read").boolean(e.read);
    w.key("flagged").boolean(e.flagged);
    w.endObject();
}

// The text goes straight into out, so after a false result its content must be discarded.
bool writeEmailTo(std::string& out, const Email& email) {
    json::Writer w(out);
    writeEmail(w, email);
    return w.ok();
}

EmailRead readEmail(const json::Value& value) {
    EmailRead r;
    json::RecordReader in(value, {"uid", "folder", "from", "to", "cc", "bcc", "toList", "ccList",
                                  "bccList", "subject", "date", "size", "flags", "hasAttachment",
                                  "read", "flagged"});
    Email& e = r.email;
    // Read as optionals because these keys may be absent or null; both cases end as "" below,
    // which the writer leaves out again.
    std::optional<std::string> cc;
    std::optional<std::string> bcc;
    // The chain stops at the first field that fails, and the fields after it are not read.
    const bool ok = in.text("uid", e.uid) && in.text("folder", e.folder) &&
                    in.text("from", e.from) && in.text("to", e.to) && in.optionalText("cc", cc) &&
                    in.optionalText("bcc", bcc) && in.optionalTextList("toList", e.toList) &&
                    in.optionalTextList("ccList", e.ccList) &&
                    in.optionalTextList("bccList", e.bccList) && in.text("subject", e.subject) &&
                    in.text("date", e.date) && in.unsigned64("size", e.size) &&
                    in.textList("flags", e.flags) && in.boolean("hasAttachment", e.hasAttachment) &&
                    in.boolean("read", e.read) && in.boolean("flagged", e.flagged);
    if (!ok) {
        // Clears the fields read before the failure, so callers never get half a record.
        r.email = Email{};
        r.error = in.error();
        return r;
    }
    e.cc = cc.value_or("");
    e.bcc = bcc.value_or("");
    return r;
}

bool isSystemFlag(std::string_view flag) {
    // The count must match the list: a larger one would add empty entries, and an empty flag would
    // then pass as a system flag.
    static constexpr std::array<std::string_view, 13> kSystem{
        "Seen",   "Flagged", "Answered", "Redirected",     "Draft",      "Deleted",    "Junk",
        "Recent", "MDNSent", "RECALL",   "$HasAttachment", "Attachment", "$Attachment"};
    for (std::string_view s : kSystem) {
        if (s == flag) {
            return true;
        }
    }
    return false;
}

} // namespace plenx::mail
