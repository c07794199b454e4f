#pragma once

#include <filesystem>
#include <string_view>

namespace plenx {

// Writes `data` to a new file beside `target` (mode 0600, named "." + name + "." + twelve hex
// digits + ".tmp") and renames it over `target`, so a reader or a crash never sees a partly
// written file and two writers never mix their bytes. The writer holds a lock on the new file
// until it has been renamed.
void write_file_atomically(const std::filesystem::path& target, std::string_view data);

// Removes from `folder` the temporary files of write_file_atomically whose writer was killed
// before renaming them: those that no running writer holds locked. A missing folder is no error.
void remove_abandoned_temporaries(const std::filesystem::path& folder);

// Writes all of `data` to `fd`, going on after interrupted or partial writes. Answers 0, or the
// error number of the write that failed (EIO for one that wrote nothing).
int write_all(int fd, std::string_view data);

} // namespace plenx
