#ifdef __wasm__

#include "utils/abi_runtime.h"

#include <cstdint>
#include <cstdlib>

namespace {
std::string resultText;
std::uint32_t resultSlot[2];
} // namespace

namespace plenx::abi {

void setResult(std::string&& text) {
    resultText = std::move(text);
    resultSlot[0] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(resultText.data()));
    resultSlot[1] = static_cast<std::uint32_t>(resultText.size());
}

} // namespace plenx::abi

extern "C" {

__attribute__((export_name("plenx_alloc"))) void* plenx_alloc(std::uint32_t size) {
    return std::malloc(size == 0 ? 1 : size);
}

__attribute__((export_name("plenx_free"))) void plenx_free(void* p) {
    std::free(p);
}

__attribute__((export_name("plenx_result"))) std::uint32_t* plenx_result() {
    return resultSlot;
}

__attribute__((export_name("plenx_result_release"))) void plenx_result_release() {
    std::string().swap(resultText);
    resultSlot[0] = 0;
    resultSlot[1] = 0;
}

} // extern "C"

#endif
