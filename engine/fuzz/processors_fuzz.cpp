// libFuzzer target over every response processor, called through the registry the way the
// tables call them. Besides crashes and sanitizer reports it checks that a processor answers
// compact JSON that reads back (or, for the four plain-text ones, valid UTF-8), whatever it gets.
#include "utils/json.h"
#include "utils/registry.h"
#include "utils/utf8.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

bool plainText(std::string_view name) {
    return name == "processFallbackEmail" || name == "processNoteUid" ||
           name == "processSkinFileRead" || name == "processTotpSetup";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace registry = plenx::registry;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const registry::Export& e : registry::all()) {
        // processResultMessage reads one search hit and writes a record in declaration order;
        // it is no response processor despite its name (mail_index_fuzz covers it).
        if (!e.name.starts_with("process") || e.name == "processResultMessage") {
            continue;
        }
        std::vector<registry::Arg> args(e.args.size());
        args[0].text = std::string(input);
        if (args.size() > 1) {
            args[1].text = "key"; // processDatasetGet
        }
        const registry::Result r = e.call(args);
        if (plainText(e.name)) {
            check(plenx::utf8::isValid(r.text));
            continue;
        }
        const plenx::json::Parsed back = plenx::json::parse(r.text);
        check(back.ok());
        check(plenx::json::write(back.value).value_or("") == r.text);
    }
    return 0;
}
