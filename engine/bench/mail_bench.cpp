// The mail engine's two heavy calls: parseEmailSummaries over a folder report of 10,000 items,
// and parseFullEmail over one opened message of about 5 MB (bodies, an attached message, many
// parts). engine/bench/mail.bench.mjs runs the same inputs through the WebAssembly build.
#include "exports.gen.h"
#include "utils/json.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

namespace json = plenx::json;

// Leaves _text out when text is empty, so a container carries only its tag and what is set on it
// later.
json::Value element(std::string_view tag, std::string_view text = {}) {
    json::Value e = json::Value::object();
    e.set("_tagName", tag);
    if (!text.empty()) {
        e.set("_text", text);
    }
    return e;
}

// Creates the _children array on first use, so an element without children has no such key. The
// returned reference points into e, so callers finish pushing through it before they move e into
// its parent.
json::Value& children(json::Value& e) {
    if (e.find("_children") == nullptr) {
        e.set("_children", json::Value::array());
    }
    return *e.find("_children");
}

json::Value mime(std::string_view type, std::string_view subtype, std::string_view text = {}) {
    json::Value e = element("MIME", text);
    e.set("type", type);
    e.set("subtype", subtype);
    return e;
}

// Attributes are set before the reference c is taken, so item itself is not changed while c is in
// use. One E-To has a realName and the other has none, which gives the parser both address forms.
json::Value summaryItem(int i) {
    const std::string n = std::to_string(i);
    json::Value item = element("folderReport");
    item.set("UID", n);
    item.set("mode", "added");
    json::Value& c = children(item);
    json::Value from = element("E-From", "jane.doe" + n + "@example.com");
    from.set("realName", "Doe, Jane");
    c.push(std::move(from));
    c.push(element("E-To", "team@example.com"));
    json::Value to = element("E-To", "anna@example.com");
    to.set("realName", "Anna Berg");
    c.push(std::move(to));
    c.push(element("E-Cc", "carl" + n + "@example.org"));
    c.push(element("Subject", "Quarterly report – draft " + n + " für alle"));
    json::Value date = element("INTERNALDATE", "20260118T191547Z");
    date.set("localTime", "20260118T201547");
    c.push(std::move(date));
    c.push(element("SIZE", std::to_string(1000 + i * 7)));
    // Items 0, 3, 6 and so on take the second text, the two between them the first.
    c.push(element("FLAGS", i % 3 ? "(Seen, $Label1)" : "(Flagged, -Seen)"));
    c.push(element("Content-Type", "multipart/mixed; boundary=\"b" + n + "\""));
    return item;
}

// Appends whole units until the text has at least the given bytes, so no multi-byte character is
// cut and the overshoot stays below one unit, which the reserve covers. A 34-byte unit with bytes
// = 100 gives three units, 102 bytes. The unit must not be empty, or the loop would not end for a
// positive size.
std::string repeatTo(std::string_view unit, std::size_t bytes) {
    std::string s;
    s.reserve(bytes + unit.size());
    while (s.size() < bytes) {
        s += unit;
    }
    return s;
}

void addHeaders(json::Value& mail, std::string_view subject, int recipients) {
    json::Value& c = children(mail);
    json::Value from = element("From", "jane@example.com");
    from.set("realName", "Doe, Jane");
    c.push(std::move(from));
    for (int i = 0; i < recipients; ++i) {
        // Index 0 and each third one after it become Cc: 40 recipients give 14 Cc and 26 To.
        json::Value to = element(i % 3 ? "To" : "Cc", "user" + std::to_string(i) + "@example.com");
        to.set("realName", "User " + std::to_string(i));
        c.push(std::move(to));
    }
    c.push(element("Subject", subject));
    c.push(element("Date", "20260118T201547"));
    c.push(element("Message-ID", "<m1@example.com>"));
}

// Sizes count UTF-8 bytes before JSON escaping. Each line holds two quotes and a line feed, which
// JSON has to escape, so the written bodies come out larger than asked for.
json::Value alternative(std::size_t plainBytes, std::size_t htmlBytes) {
    json::Value alt = mime("multipart", "alternative");
    children(alt).push(
        mime("text", "plain", repeatTo("Grüße, \"Anna\" – line of text.\n", plainBytes)));
    children(alt).push(mime(
        "text", "html", repeatTo("<p>Grüße, <b>\"Anna\"</b> – line of text.</p>\n", htmlBytes)));
    return alt;
}

// Parts 0, 4, 8 and so on are images with a contentID and no disposition, the others PDF
// attachments: count = 300 gives 75 images and 225 attachments. The prefix precedes the index, so
// "2." with 40 parts yields IDs 2.0 to 2.39.
void addParts(json::Value& parent, int count, std::string_view prefix) {
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        json::Value part = i % 4 ? mime("application", "pdf") : mime("image", "png");
        part.set("partID", std::string(prefix) + n);
        part.set("estimatedSize", std::to_string(4096 + i));
        if (i % 4) {
            part.set("disposition", "attachment");
            part.set("Disposition-filename", "Bericht " + n + ".pdf");
        } else {
            part.set("contentID", "img" + n + "@example.com");
            part.set("Type-name", "image" + n + ".png");
        }
        children(parent).push(std::move(part));
    }
}

// Builds the tree from the inside out, because each push moves a finished node into its parent.
// The four bodies ask for 400 + 800 + 1200 + 2600 = 5000 KiB. The static text is built on the
// first call only and shared by later runs.
const std::string& messageTree() {
    static const std::string text = [] {
        json::Value inner = element("EMail");
        addHeaders(inner, "Original offer", 10);
        json::Value innerMixed = mime("multipart", "mixed");
        children(innerMixed).push(alternative(400 * 1024, 800 * 1024));
        addParts(innerMixed, 40, "2.");
        children(inner).push(std::move(innerMixed));
        json::Value attached = mime("message", "rfc822");
        attached.set("partID", "3");
        children(attached).push(std::move(inner));

        json::Value mixed = mime("multipart", "mixed");
        children(mixed).push(alternative(1200 * 1024, 2600 * 1024));
        addParts(mixed, 300, "");
        children(mixed).push(std::move(attached));

        json::Value mail = element("EMail");
        addHeaders(mail, "Fwd: Original offer", 40);
        children(mail).push(std::move(mixed));
        json::Value message = element("folderMessage");
        message.set("SIZE", "5300000");
        children(message).push(std::move(mail));
        json::Value reply = json::Value::array();
        reply.push(std::move(message));
        return json::write(reply).value_or("[]");
    }();
    return text;
}

const std::string& folderReport() {
    static const std::string text = [] {
        json::Value items = json::Value::array();
        // The benchmark below repeats this count in its size check, item counter and label, so
        // they have to change together.
        for (int i = 0; i < 10000; ++i) {
            items.push(summaryItem(i));
        }
        return json::write(items).value_or("[]");
    }();
    return text;
}

void ParseEmailSummaries(benchmark::State& state) {
    const std::string& text = folderReport();
    // Runs once before the timed loop, which also keeps building the input out of the measurement.
    // Less than 100 bytes per item, 1,000,000 in all, counts as failure, so a quick empty answer
    // cannot pass as a good time.
    if (plenx::exports::parseEmailSummaries(text, "INBOX").size() < 10000 * 100) {
        state.SkipWithError("the summaries are missing");
        return;
    }
    for (auto _ : state) {
        std::string out = plenx::exports::parseEmailSummaries(text, "INBOX");
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 10000);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel("10,000 folder-report items");
}

void ParseFullEmail(benchmark::State& state) {
    const std::string& text = messageTree();
    // The bodies make up nearly all of the input, so an answer below half its size cannot hold
    // them all.
    if (plenx::exports::parseFullEmail(text, "INBOX", "1").size() < text.size() / 2) {
        state.SkipWithError("the bodies are missing");
        return;
    }
    for (auto _ : state) {
        std::string out = plenx::exports::parseFullEmail(text, "INBOX", "1");
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.SetLabel(std::to_string(text.size() / 1024) + " KiB message tree");
}

BENCHMARK(ParseEmailSummaries)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseFullEmail)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
