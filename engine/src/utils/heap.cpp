#include "utils/heap.h"

#include <cstdlib>

namespace plenx::heap {

void reserve(std::size_t bytes) {
#if defined(__wasm__)
    // The block goes back at once and joins the allocator's free top, from which the build's
    // allocations are then carved. Through a volatile pointer, so the pair is not optimised away.
    void* volatile block = std::malloc(bytes);
    std::free(block);
#else
    (void)bytes;
#endif
}

} // namespace plenx::heap
