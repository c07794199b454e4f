#!/usr/bin/env bash
# Benchmarks: native (Google Benchmark), the WebAssembly build in Node, the interface's stores in
# Chromium with the real engine build, and the desktop window's start-up beside a bare WebKitGTK
# window (under Xvfb, in a session of its own).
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
if [ -x build/native/src/startup_bench ]; then
  (
    source scripts/lib/isolated-session.sh
    isolate_home plenx-startup-bench
    in_keyring_session plenx-startup-bench \
      xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" build/native/src/startup_bench \
      2> >(grep -v -e '^\[plenx\] JS log file' -e '^dbus-daemon' >&2)
  )
fi
exit 0
