/*
 * Rebuilds a mailto: URL from three pieces: the text before the first '?', the parameters that
 * pass a name filter, and the fragment from '#' on. Names are decoded and lowered only for the
 * comparison, so a kept parameter is copied byte for byte, escapes included. A URL of another
 * scheme, or one without '?', comes back as it was.
 */
#include "common/mailto.hpp"

namespace plenx {
namespace {

// Gives 0 to 15, or -1 for anything but a hex digit, which parameter_name checks before it
// combines two digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The parameter's name, percent-decoded and in lower case.
std::string parameter_name(std::string_view parameter) {
    std::string_view raw = parameter.substr(0, parameter.find('='));
    std::string name;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        // A cut-off or non-hex escape stays as literal text. For "%41ttach" the digits give 4 * 16
        // + 1 = 65, 'A', which is lowered after decoding, so the name becomes "attach".
        if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
            hex_value(raw[i + 2]) >= 0) {
            c = static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
            i += 2;
        }
        name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    }
    return name;
}

bool is_mailto(std::string_view url) {
    constexpr std::string_view scheme = "mailto:";
    if (url.size() < scheme.size()) {
        return false;
    }
    for (size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != scheme[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string without_mailto_attachments(std::string_view url) {
    auto query = url.find('?');
    if (!is_mailto(url) || query == std::string_view::npos) {
        return std::string(url);
    }
    auto fragment = url.find('#', query);
    std::string_view parameters =
        url.substr(query + 1, fragment == std::string_view::npos ? fragment : fragment - query - 1);
    std::string kept;
    while (true) {
        auto end = parameters.find('&');
        std::string_view parameter = parameters.substr(0, end);
        std::string name = parameter_name(parameter);
        // Empty parameters are dropped too: "a=1&&b=2" becomes "a=1&b=2".
        if (!parameter.empty() && name != "attach" && name != "attachment") {
            kept += kept.empty() ? "" : "&";
            kept += parameter;
        }
        // Has to come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and
        // the loop would never end.
        if (end == std::string_view::npos) {
            break;
        }
        parameters.remove_prefix(end + 1);
    }
    std::string out(url.substr(0, query));
    // When no parameter is left, the '?' goes as well.
    if (!kept.empty()) {
        out += '?';
        out += kept;
    }
    if (fragment != std::string_view::npos) {
        out += url.substr(fragment);
    }
    return out;
}

} // namespace plenx
