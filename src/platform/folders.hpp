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

// The folder "plenx-<uid>" under the temporary folder, private to this user (see
// ensure_private_dir). The temporary folder may be shared with other users, so nothing of ours
// is ever created there directly.
std::filesystem::path private_temp_dir();

} // namespace plenx::platform
