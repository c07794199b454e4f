// Runtime of the WebAssembly C ABI (used by the generated wasm_abi.gen.cpp).
//
// Text arguments arrive as (pointer, length) pairs in memory the binding script took from
// plenx_alloc (grown with plenx_realloc) and frees with plenx_free after the call. A text result
// is moved into one result slot; the binding reads {pointer, length, copies, copy count} from
// plenx_result(), decodes it and then calls plenx_result_release(), so the engine's copy never
// outlives the call. The engine is not re-entrant, so one slot suffices.
//
// Copies: a long result often carries long texts of its argument unchanged (the bodies of an
// opened message). Decoding them from UTF-8 again is most of what crossing the boundary costs, and
// the binding holds the argument's own text already. So a writer may note that a range of the
// result is a byte copy of a piece of an argument; the slot then lists such ranges as
// {result offset, result length, argument index, UTF-16 start, UTF-16 end}, in ascending result
// order, and the binding takes those pieces from the argument's text instead of decoding them.
// A note is checked before it is listed (the bytes must match and lie within one argument), so a
// wrong note costs only the decoding it would have saved. Natively notes are dropped.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace plenx::abi {

// `arguments`: the export's text arguments, in their order.
void setResult(std::string&& text, std::initializer_list<std::string_view> arguments = {});

#if defined(__wasm__)
// Result bytes [offset, offset + source.size()) are a copy of `source`, which lies in a text
// argument of the running export. Short copies are not worth a note and are passed over.
void noteArgumentCopy(std::size_t offset, std::string_view source);
#else
inline void noteArgumentCopy(std::size_t, std::string_view) {}
#endif

} // namespace plenx::abi
