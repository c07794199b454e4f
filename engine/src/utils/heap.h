// Room in the heap ahead of a large build.
//
// The WebAssembly module's memory grows as the allocator asks for more, 64 KiB at a time, and
// every growth costs the host about a millisecond: a build of a hundred megabytes would grow it
// some 1,600 times. Asking once for the room the build will need grows the memory once; the
// allocator keeps what it was given (a module's memory never shrinks) and hands it out again.
// Natively this does nothing.
#pragma once

#include <cstddef>

namespace plenx::heap {

// Makes sure the allocator holds about `bytes` of free room, growing the memory at most once.
// Ask for what the build will certainly use: room asked for and not used stays reserved.
void reserve(std::size_t bytes);

} // namespace plenx::heap
