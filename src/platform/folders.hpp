#pragma once

#include <filesystem>
#include <optional>

namespace plenx::platform {

// TMPDIR when set, else "/tmp".
std::filesystem::path temp_dir();

// HOME when set, else the password database entry of the effective user.
std::optional<std::filesystem::path> home_dir();

// The per-user data folder (XDG_DATA_HOME, else ~/.local/share): where macOS keeps
// "Library/Application Support".
std::optional<std::filesystem::path> user_data_dir();

// The per-user cache folder (XDG_CACHE_HOME, else ~/.cache).
std::optional<std::filesystem::path> user_cache_dir();

// Creates `dir` (and missing parents) with mode 0700. An existing folder must be a real folder,
// not a symbolic link, owned by the effective user; group and other bits are cleared on it.
// Throws plenx::Error otherwise.
void ensure_private_dir(const std::filesystem::path& dir);

// The user's private folder for the run's log file and the files handed to other programs,
// made private with ensure_private_dir: "plenx" in the per-user runtime folder (XDG_RUNTIME_DIR)
// when that is set and is a folder of this user, else "plenx" in the user's cache folder. The
// shared temporary folder is never used: another user could take a name there first.
std::filesystem::path private_runtime_dir();

} // namespace plenx::platform
