#!/usr/bin/env bash
# Starts the test server with its demo accounts on loopback and opens the desktop window at the
# same time (the window needs the server only once someone signs in, and the server takes a
# second or two to start), prints how to sign in as soon as the server answers, and stops the
# server when the window is closed.
set -euo pipefail
cd "$(dirname "$0")/.."

port="${PLENX_TEST_SERVER_PORT:-8480}"
log="$(mktemp -t plenx-test-server.XXXXXX)"

# Its own process group, so stopping it stops the runner and the server process together.
setsid node_modules/.bin/tsx test-server/src/main.ts --port "$port" >"$log" 2>&1 &
server_pid=$!
build/native/src/plenx-desktop &
window_pid=$!

stop() {
  kill -TERM -- "-$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  rm -f "$log"
}
trap stop EXIT

server_failed() {
  echo "run: $1" >&2
  cat "$log" >&2
  kill -TERM "$window_pid" 2>/dev/null || true
  wait "$window_pid" 2>/dev/null || true
  exit 1
}

for _ in $(seq 1 200); do
  grep -q '^plenx test server:' "$log" && break
  kill -0 "$server_pid" 2>/dev/null || server_failed "the test server did not start:"
  sleep 0.1
done
grep -q '^plenx test server:' "$log" || server_failed "the test server did not answer in time:"

address="$(sed -n 's/^plenx test server: //p' "$log")"
echo "Test server running at $address"
grep -E '^(demo sign-in|second factor):' "$log" || true
echo "In the window, sign in with server $address"
echo

status=0
wait "$window_pid" || status=$?
exit "$status"
