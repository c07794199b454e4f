// Runtime of the WebAssembly C ABI (used by the generated wasm_abi.gen.cpp).
//
// Text arguments arrive as (pointer, length) pairs in memory the binding script took from
// plenx_alloc and frees with plenx_free after the call. A text result is moved into one result
// slot; the binding reads {pointer, length} from plenx_result(), decodes it and then calls
// plenx_result_release(), so the engine's copy never outlives the call. The engine is not
// re-entrant, so one slot suffices.
#pragma once

#include <string>

namespace plenx::abi {

void setResult(std::string&& text);

} // namespace plenx::abi
