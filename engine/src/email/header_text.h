// Header texts of message elements. The server sends address-like header fields ("E-From",
// "To", "Subject", ...) as child elements whose text is the value and which may carry the display
// name in a `realName` attribute; the message readers turn each into one header text:
//
//   text only                 → the text
//   name only                 → the name, unchanged
//   name and text             → name <text>, the name in double quotes when it holds "," or ";"
//
// An empty `realName` counts as no name.
#pragma once

#include "utils/telvo_element.h"

#include <string>
#include <string_view>
#include <vector>

namespace plenx::mail {

std::string headerText(const TelvoElement& child);
// The header text of the first child with this name; "" when there is none.
std::string firstHeaderText(const TelvoElement& parent, std::string_view name);
// The header texts of all children with this name, in document order, empty ones dropped.
std::vector<std::string> allHeaderTexts(const TelvoElement& parent, std::string_view name);
std::string joinHeaderTexts(const std::vector<std::string>& texts);

} // namespace plenx::mail
