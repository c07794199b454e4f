// The C++ allocation functions of the WebAssembly build.
//
// Reading a reply builds many small blocks (strings, member lists) and frees them all when the
// call ends; the C library's general allocator spends more time on each of them than the reading
// does. Blocks of up to 512 bytes therefore come from per-size lists carved out of 64 KiB pages
// and go back to their list when freed; a table of the pages tells a small block from a large
// one, which the C library allocates as before. Pages are never given back: a module's memory
// never shrinks anyway, and a list reuses its blocks for the next call.
#if defined(__wasm__)

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kGrain = 16; // the alignment operator new owes every block
constexpr std::size_t kClasses = 32;
constexpr std::size_t kLargestSmall = kGrain * kClasses;
constexpr std::size_t kPageBits = 16;
constexpr std::size_t kPage = std::size_t{1} << kPageBits;

struct FreeBlock {
    FreeBlock* next;
};

FreeBlock* freeBlocks[kClasses + 1];
char* carveAt[kClasses + 1];
char* carveEnd[kClasses + 1];
// The size class of every page of the 32-bit address space that is carved into small blocks.
std::uint8_t pageClass[std::size_t{1} << (32 - kPageBits)];

void* allocate(std::size_t size) {
    if (size > kLargestSmall) {
        return std::malloc(size);
    }
    const std::size_t cls = size == 0 ? 1 : (size + kGrain - 1) / kGrain;
    if (FreeBlock* b = freeBlocks[cls]) {
        freeBlocks[cls] = b->next;
        return b;
    }
    const std::size_t bytes = cls * kGrain;
    if (static_cast<std::size_t>(carveEnd[cls] - carveAt[cls]) < bytes) {
        auto* page = static_cast<char*>(std::aligned_alloc(kPage, kPage));
        if (page == nullptr) {
            return nullptr;
        }
        pageClass[reinterpret_cast<std::uintptr_t>(page) >> kPageBits] =
            static_cast<std::uint8_t>(cls);
        carveAt[cls] = page;
        carveEnd[cls] = page + kPage;
    }
    void* block = carveAt[cls];
    carveAt[cls] += bytes;
    return block;
}

void release(void* p) {
    if (p == nullptr) {
        return;
    }
    const std::uint8_t cls = pageClass[reinterpret_cast<std::uintptr_t>(p) >> kPageBits];
    if (cls == 0) {
        std::free(p);
        return;
    }
    auto* b = static_cast<FreeBlock*>(p);
    b->next = freeBlocks[cls];
    freeBlocks[cls] = b;
}

void* allocateOrAbort(std::size_t size) {
    void* p = allocate(size);
    if (p == nullptr) {
        std::abort(); // no exceptions in this build: running out of memory ends the module
    }
    return p;
}

} // namespace

void* operator new(std::size_t size) {
    return allocateOrAbort(size);
}
void* operator new[](std::size_t size) {
    return allocateOrAbort(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}

#endif
