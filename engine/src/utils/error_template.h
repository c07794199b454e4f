// The reading-failure object of the message-summary parser, assembled from a template rather than
// by the JSON writer:
//
//   {"_error":"json: <reader message>","_preview":"<first 200 bytes of the argument>"}
//
// In the message every double quote becomes a single quote; in the preview (cut back to the last
// whole character) every double quote becomes a single quote and every backslash is doubled.
// Nothing else is escaped, so control characters pass unchanged: callers only look for the key
// `"_error"` with its quotes and never parse the text.
#pragma once

#include <string>
#include <string_view>

namespace plenx {

inline constexpr std::size_t kErrorPreviewBytes = 200;

std::string readErrorObject(std::string_view readerMessage, std::string_view argument);

} // namespace plenx
