#pragma once

#include "main/runtime.hpp"
#include "platform/invoke.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Writing files for other programs, and starting those programs.
namespace plenx::files {

// "ViewFiles" in the user's private folder (platform::private_runtime_dir).
std::filesystem::path view_files_folder();

// The last component of `filename` (after its last "/"). A name without one, ".", ".." and a
// name holding a NUL are refused.
std::string view_file_name(std::string_view filename);

// Writes `bytes` as `filename` into the view-files folder, replacing a file of that name, and
// answers the path.
std::string write_view_file(std::string_view filename, std::string_view bytes);

// Opens the file, without waiting, with the desktop's default program ("system" or none) or
// with the registered application the name stands for: the browser names of the desktop
// settings ("chrome", "msedge", "firefox") map to this desktop's applications, any other name
// is a desktop id or an executable (platform::launch_registered_application). A program that is
// merely on PATH is refused.
void open_saved_file(const std::string& path, const std::optional<std::string>& program);

// True for http:, https:, mailto: and tel: URLs: the only ones handed to other programs.
bool is_openable_url(std::string_view url);

// "opened", or "opened with <program>" when the system opener could not be started. A mailto:
// URL goes without its attachment parameters (without_mailto_attachments).
std::string open_url(std::string_view url);

std::string save_to_temp_and_open(std::string_view base64_data, std::string_view filename,
                                  const std::optional<std::string>& program);

void download_file_base64_command(Services& services, platform::InvokeRequest& request);
void download_and_open_command(Services& services, platform::InvokeRequest& request);
void save_to_temp_and_open_command(Services& services, platform::InvokeRequest& request);
void open_url_command(Services& services, platform::InvokeRequest& request);

} // namespace plenx::files
