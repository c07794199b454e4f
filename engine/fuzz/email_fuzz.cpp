// libFuzzer target over every mail export. Besides crashes and sanitizer reports it checks that
// each JSON answer parses (the summary error object included, whatever the argument held) and
// that long-line wrapping only ever adds line feeds.
#include "exports.gen.h"
#include "utils/json.h"
#include "utils/utf8.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace plenx;

// Calls abort instead of assert, so the checks also work in builds with NDEBUG, and libFuzzer
// reports the abort as a crash together with its input.
void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// One parse covers both conditions, because the JSON reader accepts only valid UTF-8.
bool isUtf8Json(const std::string& text) {
    return json::parse(text).ok();
}

// Applied to the input as well as to the wrapped text, since the input may hold line feeds of its
// own that would otherwise count as a difference.
std::string withoutFeeds(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c != '\n') {
            out += c;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool utf8 = utf8::isValid(text);

    // The answers checked from here to parseRule must be JSON for arbitrary bytes, invalid UTF-8
    // included, so they stay outside the branch on utf8.
    const std::string summary = exports::parseEmailSummary(text, "INBOX");
    check(isUtf8Json(summary));
    check(isUtf8Json(exports::parseEmailSummaries(text, "INBOX")));
    check(isUtf8Json(exports::resolveFlags(text)));
    check(isUtf8Json(exports::parseFullEmail(text, "INBOX", "1")));
    check(isUtf8Json(exports::extractICalendarRequest(text)));
    check(isUtf8Json(exports::buildMailboxTree(text, text)));
    check(isUtf8Json(exports::parseFavoritesXml(text)));
    check(isUtf8Json(exports::parseMessageTagsXml(text)));
    check(isUtf8Json(exports::parseRule(text)));
    (void)exports::buildFavoritesXml(text);
    (void)exports::buildMessageTagsXml(text);
    (void)exports::buildRuleXml(text);
    (void)exports::buildMimeMessage(text, "b");
    (void)exports::normalizeColor(text);
    (void)exports::encodeQuotedPrintable(text);
    (void)exports::htmlToText(text);
    (void)exports::sanitizeFilename(text);
    if (utf8) {
        // Text answers only hold well-formed input as JSON strings.
        check(isUtf8Json(exports::parseHVXDictionary(text)));
        check(isUtf8Json(exports::extractInlineImages(text)));
        check(isUtf8Json(exports::splitAddresses(text)));
        check(isUtf8Json(exports::parseAddresses(text)));
        check(isUtf8Json(exports::parseRecipients(text)));
    } else {
        (void)exports::parseHVXDictionary(text);
        (void)exports::extractInlineImages(text);
        (void)exports::splitAddresses(text);
        (void)exports::parseAddresses(text);
        (void)exports::parseRecipients(text);
    }
    // Negative and zero limits are tried besides small positive ones. For each of them the
    // remaining bytes must match the input in value and order once the feeds are taken out.
    for (std::int32_t limit : {-1, 0, 1, 3, 17}) {
        const std::string wrapped = exports::wrapLongLines(text, limit);
        check(withoutFeeds(wrapped) == withoutFeeds(text));
    }
    // Zero tells libFuzzer that the input may be kept in the corpus.
    return 0;
}
