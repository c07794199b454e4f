#!/usr/bin/env bash
# End to end: Playwright driving Debian's Chromium against the test server, which serves the
# built interface at its own origin; then the desktop window under Xvfb, typed into with
# xdotool. Everything runs inside a D-Bus session of its own with a Secret Service unlocked by
# a test password, and with HOME and the temporary folder in a fresh folder, so nothing of the
# machine's own keyring, page storage or caches is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f frontend/dist/index.html ]; then
  echo "test-e2e: frontend/dist is missing; run make build first" >&2
  exit 1
fi
npx tsc --noEmit -p e2e/tsconfig.json

work=$(mktemp -d "${TMPDIR:-/tmp}/plenx-e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/tmp"
mkdir -m 700 "$work/run"
export HOME="$work/home"
export TMPDIR="$work/tmp"
export XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache"
export XDG_CONFIG_HOME="$work/home/.config"
# A keyring daemon of the machine's own session listens under its runtime folder; ours must not
# find it.
export XDG_RUNTIME_DIR="$work/run"
export NO_AT_BRIDGE=1 GTK_A11Y=none
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

dbus-run-session -- bash -c '
  set -euo pipefail
  eval "$(printf "plenx-e2e-tests" | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" npx vitest run --config e2e/vitest.config.ts
' 2> >(grep -v "Failed to set fd limit" >&2)
