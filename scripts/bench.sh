#!/usr/bin/env bash
# Benchmarks: native (Google Benchmark), the WebAssembly build in Node, and the interface's
# stores in Chromium with the real engine build.
set -euo pipefail
cd "$(dirname "$0")/.."
for b in build/native/engine/bench/*_bench; do
  [ -x "$b" ] && "$b"
done
for b in engine/bench/*.bench.mjs; do
  [ -f "$b" ] && node "$b"
done
for b in frontend/bench/*.bench.ts; do
  [ -f "$b" ] && npx tsx "$b"
done
for b in e2e/*.bench.ts; do
  [ -f "$b" ] && npx tsx "$b"
done
exit 0
