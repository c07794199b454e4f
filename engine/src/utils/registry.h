// The native registry of every export, generated from engine/exports.table (registry.gen.cpp).
// The fixture-table tests call exports through it by name, exactly as the WebAssembly tests call
// the binding script, so both builds run the same tables.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace plenx::registry {

enum class ArgKind { Text, I32, U32 };
enum class ResultKind { Text, Bool, Count, Void };

struct Arg {
    std::string text;        // for Text arguments
    std::int64_t number = 0; // for I32 / U32 arguments, cut to 32 bits as the binding does
};

struct Result {
    ResultKind kind = ResultKind::Void;
    std::string text;
    bool boolean = false;
    std::uint32_t count = 0;
};

struct Export {
    std::string_view name;
    std::span<const ArgKind> args;
    ResultKind result;
    Result (*call)(std::span<const Arg> args);
};

std::span<const Export> all();
const Export* find(std::string_view name);

} // namespace plenx::registry
