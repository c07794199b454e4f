// libFuzzer target over every contacts export. Besides crashes and sanitizer reports it checks
// that each JSON answer parses, that a rewrite with an unreadable contact hands the card back
// byte for byte, and that a rewritten card is JSON again and can be written as XML.
#include "exports.gen.h"
#include "utils/json.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace plenx;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

bool isJson(const std::string& text) {
    return json::parse(text).ok();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The input is split once so the rewrite sees a card and a contact of its own.
    const std::size_t cut = text.find('\n');
    const std::string_view card = cut == std::string_view::npos ? text : text.substr(0, cut);
    const std::string_view contact = cut == std::string_view::npos ? text : text.substr(cut + 1);

    exports::buildVCardXml(text);
    exports::serializeVCardToXml(text);
    check(exports::updateVCardWithFormData(card, "{") == card);
    const std::string rewritten = exports::updateVCardWithFormData(card, contact);
    if (rewritten != card) {
        check(isJson(rewritten));
        exports::serializeVCardToXml(rewritten);
    }
    check(isJson(exports::extractGroupMembers(text)));
    check(isJson(exports::parseContactEntries(text)));
    check(isJson(exports::parseContactFromSearch(text)));
    check(isJson(exports::parseCsvText(text)));
    exports::normalizePhone(text);
    check(isJson(exports::parseEmailSignature(text, "", contact)));
    return 0;
}
