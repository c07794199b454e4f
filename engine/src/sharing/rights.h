// Access-rights letters ("l", "r", "s", "w", "i", "p", "c", "d", "a") and the five presets of
// the sharing dialogs. Plain byte tests on the letters; no rights text is ever refused.
#pragma once

#include <string>
#include <string_view>

namespace plenx {

bool rightsContain(std::string_view rights, char letter);
// "none", "readOnly", "readWrite", "editor", "full" or "custom".
std::string_view presetFromRights(std::string_view rights);
// The preset's rights text; "" for "none", "custom" and any other name.
std::string_view rightsFromPreset(std::string_view preset);
// "Read", "Write", "Delete", "Create", "Admin" joined by ", "; "No access" when none applies.
std::string formatRightsWords(std::string_view rights);
// The owner of a shared path ("~owner/..."); "" when not shared or the owner is empty.
std::string_view ownerFromPath(std::string_view path);

} // namespace plenx
