#pragma once

#include <filesystem>
#include <string_view>

namespace plenx {

// Writes `data` to a new file beside `target` (mode 0600) and renames it over `target`, so a
// reader or a crash never sees a partly written file and two writers never mix their bytes.
void write_file_atomically(const std::filesystem::path& target, std::string_view data);

} // namespace plenx
