#pragma once

#include "common/error.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace plenx {

// Reads a command's arguments with the texts the page has always been given for bad ones:
// "command <name> missing required key <key>" and
// "invalid args `<key>` for command `<name>`: <reason>". Keys are read in the order of the
// command's record, so the first bad key is the one reported.
class ArgReader {
public:
    ArgReader(std::string_view command, const nlohmann::json& args)
        : command_(command), args_(args) {}

    // Present and a string.
    std::string required(const char* key) const;

    // Missing and null both mean "not given"; anything else must be a string.
    std::optional<std::string> optional(const char* key) const;

private:
    std::string invalid(const char* key, const nlohmann::json& value) const;

    std::string command_;
    const nlohmann::json& args_;
};

} // namespace plenx
