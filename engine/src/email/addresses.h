// Address lists as the composer's fields hold them ("Anna <a@x>, \"Doe, J\" <j@y>, b@z").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plenx::mail {

// Splits at commas outside double quotes, single-quoted names and angle brackets; items are
// trimmed, empty ones dropped. An apostrophe quotes only where it opens a word and closes one
// ("'Doe, J' <j@y>"); inside a word ("O'Brien") it is a letter, and so is one whose run never
// closes or meets a "<" before closing, so no address is ever swallowed by the item before it.
std::vector<std::string> splitAddressList(std::string_view s);

} // namespace plenx::mail
