/*
 * Reads string arguments from a command's JSON record and throws Error when a required one is
 * missing or a value has the wrong type. Both readers hand a value of the wrong type to invalid,
 * which words it through unexpected. The reader keeps only a reference to the JSON, so that record
 * must outlive it.
 */
#include "commands/args.hpp"

namespace plenx {
namespace {

std::string unexpected(const nlohmann::json& value) {
    using nlohmann::json;
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

} // namespace

std::string ArgReader::invalid(const char* key, const nlohmann::json& value) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ +
           "`: invalid type: " + unexpected(value) + ", expected a string";
}

std::string ArgReader::required(const char* key) const {
    // A key holding null counts as present here, so it fails the string check below with "invalid
    // type: null".
    if (!args_.is_object() || !args_.contains(key)) {
        throw Error("command " + command_ + " missing required key " + key);
    }
    auto it = args_.find(key);
    if (!it->is_string()) {
        throw Error(invalid(key, *it));
    }
    return it->get<std::string>();
}

std::optional<std::string> ArgReader::optional(const char* key) const {
    // Arguments that are no object leave the key not given, where required would throw.
    if (!args_.is_object()) {
        return std::nullopt;
    }
    auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw Error(invalid(key, *it));
    }
    return it->get<std::string>();
}

} // namespace plenx
