// libFuzzer target over the mail index cache's file reader and the thread and search-hit
// readers, which read their large texts straight into records. Besides crashes and sanitizer
// reports it checks that a file the cache accepts is written back in a form it reads again to
// the same text, and that every answer is JSON that reads back.
#include "exports.gen.h"
#include "utils/json.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void readsBack(const std::string& text) {
    check(plenx::json::parse(text).ok());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace exports = plenx::exports;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    exports::cacheInit("fuzz");
    if (exports::cacheLoadFromJson(input)) {
        const std::string file = exports::cacheExportJson();
        readsBack(file);
        check(exports::cacheLoadFromJson(file));
        check(exports::cacheExportJson() == file);
        readsBack(exports::cacheSearch(R"({"query":"a","sortField":"subject"})"));
        readsBack(exports::cacheGetStats());
    }
    check(exports::cacheIndexAndStore(input, "F", "u") <= size);
    readsBack(exports::cacheExportJson());
    exports::cacheSetFolderMeta("F", input);
    exports::cacheShutdown();

    const std::string threads = exports::buildThreads(input);
    readsBack(threads);
    readsBack(exports::addEmailToThread(threads, input));
    readsBack(exports::removeEmailFromThread(input, "1", "INBOX"));
    readsBack(exports::processResultMessage(input));
    readsBack(exports::parseSearchAttachments(input));
    readsBack(exports::createEmailIndexBatch(input, "F", "u"));
    (void)exports::normalizeSubject(input);
    return 0;
}
