#pragma once

#include <string>
#include <string_view>

namespace plenx {

// `url` without the "attach" and "attachment" parameters of a mailto: URL (names compared after
// percent-decoding, in any letter case); every other URL, and every other parameter, unchanged.
// Some mail programs attach the local file such a parameter names, so a link in a message could
// otherwise send the user's files to its author.
std::string without_mailto_attachments(std::string_view url);

} // namespace plenx
