#!/usr/bin/env bash
# Native shell: the GoogleTest suites, then the real window under Xvfb. Both run inside a D-Bus
# session of their own with a Secret Service (gnome-keyring) unlocked by a test password, and
# with HOME and the temporary folder pointing into a fresh folder, so nothing of the machine's
# own keyring, data or caches is touched.
set -euo pipefail
cd "$(dirname "$0")/.."

tests=build/native/src/tests
for t in shell_tests window_tests; do
  if [ ! -x "$tests/$t" ]; then
    echo "test-shell: $tests/$t is missing; run make build" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/plenx-shell-tests.XXXXXX")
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
  # The keyring "login" is made on first unlock with this password.
  eval "$(printf "plenx-shell-tests" | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL PLENX_TEST_SECRET_SERVICE=1
  "$1/shell_tests"
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$1/window_tests"
' test-shell "$tests" 2> >(grep -v "Failed to set fd limit" >&2)
