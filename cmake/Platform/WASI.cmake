# The WebAssembly System Interface as a CMake platform, for the engine's cross build: a plain
# wasm32 module, no shared libraries. CMake ships no such platform and says so at every fresh
# configure; wasm32-wasi.cmake puts the folder above this one on its module path.
set(WASI 1)
set(CMAKE_EXECUTABLE_SUFFIX ".wasm")
set_property(GLOBAL PROPERTY TARGET_SUPPORTS_SHARED_LIBS FALSE)
