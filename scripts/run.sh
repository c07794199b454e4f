#!/usr/bin/env bash
# Starts the test server with its demo accounts on loopback, prints how to sign in, and opens
# the desktop window; the server stops when the window is closed.
set -euo pipefail
cd "$(dirname "$0")/.."

port="${PLENX_TEST_SERVER_PORT:-8480}"
log="$(mktemp -t plenx-test-server.XXXXXX)"

# Its own process group, so stopping it stops the runner and the server process together.
setsid node_modules/.bin/tsx test-server/src/main.ts --port "$port" >"$log" 2>&1 &
server_pid=$!

stop_server() {
  kill -TERM -- "-$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  rm -f "$log"
}
trap stop_server EXIT

for _ in $(seq 1 100); do
  grep -q '^plenx test server:' "$log" && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "run: the test server did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.2
done
if ! grep -q '^plenx test server:' "$log"; then
  echo "run: the test server did not answer in time:" >&2
  cat "$log" >&2
  exit 1
fi

address="$(sed -n 's/^plenx test server: //p' "$log")"
echo "Test server running at $address"
grep -E '^(demo sign-in|second factor):' "$log" || true
echo "In the window, sign in with server $address"
echo

build/native/src/plenx-desktop
