#pragma once

#include "main/runtime.hpp"
#include "platform/invoke.hpp"

#include <filesystem>
#include <string>
#include <string_view>

// The per-user cache file of the engine's mail index.
namespace plenx::cache {

// <user data folder>/plenx/Cache, or ./plenx/Cache when there is no home folder.
std::filesystem::path cache_folder();

// Every letter, digit, "-", "." and "@" is kept; any other character (a whole Unicode
// character, not a byte) becomes one "_".
std::string sanitise_user_name(std::string_view user_name);

// Each throws plenx::Error with the text the page is answered with.
std::string get_cache_file_path(std::string_view user_name);
std::string read_cache_file(std::string_view file_path);
void write_cache_file(std::string_view file_path, std::string_view content);
void delete_cache_file(std::string_view file_path);

// A large cache file comes in pieces, so that no single call holds the page up: the first piece
// starts a new copy beside the file, the next ones are added to it, and the last one puts the
// whole copy in the file's place at once. A save broken off before its last piece leaves the
// file as it was. `write_cache_file` with the optional argument `part` ("first", "next" or
// "last") writes one piece; without it, the whole file.
enum class CachePart { first, next, last };
CachePart read_cache_part(std::string_view part);
void write_cache_file_part(std::string_view file_path, std::string_view content, CachePart part);

void get_cache_file_path_command(Services& services, platform::InvokeRequest& request);
void read_cache_file_command(Services& services, platform::InvokeRequest& request);
void write_cache_file_command(Services& services, platform::InvokeRequest& request);
void delete_cache_file_command(Services& services, platform::InvokeRequest& request);

} // namespace plenx::cache
