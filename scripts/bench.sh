#!/usr/bin/env bash
# Benchmarks: native (Google Benchmark) and the WebAssembly build in Node.
set -euo pipefail
cd "$(dirname "$0")/.."
for b in build/native/engine/bench/*_bench; do
  [ -x "$b" ] && "$b"
done
for b in engine/bench/*.bench.mjs; do
  [ -f "$b" ] && node "$b"
done
exit 0
