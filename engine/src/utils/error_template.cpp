/*
 * Builds the failure object by copying characters with a few replacements; the preview is cut
 * before escaping, so its limit counts bytes of the argument.
 */
#include "utils/error_template.h"

#include "utils/utf8.h"

namespace plenx {

std::string readErrorObject(std::string_view readerMessage, std::string_view argument) {
    const std::string_view preview = utf8::prefixAtBoundary(argument, kErrorPreviewBytes);
    std::string out;
    // Allows for the worst case, a preview of backslashes that all double.
    out.reserve(40 + readerMessage.size() + preview.size() * 2);
    out += "{\"_error\":\"json: ";
    for (char c : readerMessage) {
        out += c == '"' ? '\'' : c;
    }
    out += "\",\"_preview\":\"";
    for (char c : preview) {
        if (c == '"') {
            out += '\'';
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    out += "\"}";
    return out;
}

} // namespace plenx
