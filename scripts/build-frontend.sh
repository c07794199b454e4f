#!/usr/bin/env bash
# Bundles the interface into frontend/dist, only when something it is made from is newer than the
# bundle: its sources and build files, the engine's WebAssembly build it ships, the product
# version in CMakeLists.txt, or the installed packages. Bundling again would give every file a
# new time and make the shell embed and relink them all. Only errors are printed: the size
# listing and notices are for whoever works on the bundle (npm run build shows them).
set -euo pipefail
cd "$(dirname "$0")/.."

bundle=frontend/dist/index.html
inputs=(
  frontend/src frontend/public frontend/build frontend/frame frontend/index.html frontend/vite.config.ts
  frontend/tsconfig.json package.json package-lock.json node_modules/.install-stamp
  CMakeLists.txt build/wasm/engine/plenx_engine.js build/wasm/engine/plenx_engine_bg.wasm
  build/wasm/engine/plenx_engine.d.ts
)
fresh() {
  [ -f "$bundle" ] || return 1
  for input in "${inputs[@]}"; do
    [ -e "$input" ] || return 1
  done
  [ -z "$(find "${inputs[@]}" -newer "$bundle" -print -quit)" ]
}
fresh && exit 0
npm run --silent build -- --logLevel error
