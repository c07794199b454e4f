#!/usr/bin/env bash
# Engine: the native GoogleTest suite through CTest; the same suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, plus a bounded libFuzzer run over the element reader and the
# processor wrapper; and the export tables against the WebAssembly build in Node (Vitest).
# Expects `make build` to have run (make test does that first).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${PLENX_FUZZ_SECONDS:-60}

echo "--- engine: native tests"
ctest --test-dir build/native/engine --output-on-failure

echo "--- engine: AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DPLENX_SANITIZE=ON -DPLENX_SHELL=OFF -DPLENX_FUZZ=ON >/dev/null
cmake --build build/asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir build/asan/engine --output-on-failure

echo "--- engine: fuzzing for ${fuzz_seconds}s"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
fuzzers=(build/asan/engine/fuzz/*_fuzz)
per=$(( fuzz_seconds / ${#fuzzers[@]} ))
for f in "${fuzzers[@]}"; do
  name=$(basename "$f")
  dict=()
  [ -f "engine/fuzz/$name.dict" ] && dict=(-dict="engine/fuzz/$name.dict")
  mkdir -p "$corpus/$name"
  "$f" -max_total_time="$per" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" \
    -artifact_prefix="$corpus/" "$corpus/$name" engine/fuzz/corpus 2>&1 | tail -n 40
  # libFuzzer exits non-zero on a crash; pipefail carries it here.
done

echo "--- engine: WebAssembly build in Node"
npx vitest run --config frontend/vitest.config.ts frontend/tests/engine
