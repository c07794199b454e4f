#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace plenx::platform {

enum class ChildOutput { Inherit, Discard };

// Starts `argv` (argv[0] looked up on PATH) without a shell and without waiting for it; the child
// is reaped by the system, never by us. Throws plenx::Error with the launcher's text when the
// program cannot be started.
void spawn_detached(const std::vector<std::string>& argv, const std::filesystem::path& working_dir,
                    ChildOutput output);

// The program that opens files and URLs with the desktop's default handler.
inline constexpr const char* system_opener = "xdg-open";

} // namespace plenx::platform
