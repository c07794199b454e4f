#pragma once

#include <filesystem>
#include <string_view>

namespace plenx {

// Writes `data` to a new file beside `target` (mode 0600) and renames it over `target`, so a
// reader or a crash never sees a partly written file and two writers never mix their bytes.
void write_file_atomically(const std::filesystem::path& target, std::string_view data);

// Writes all of `data` to `fd`, going on after interrupted or partial writes. Answers 0, or the
// error number of the write that failed (EIO for one that wrote nothing).
int write_all(int fd, std::string_view data);

} // namespace plenx
