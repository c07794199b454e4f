#!/usr/bin/env bash
# Native shell: the GoogleTest suites, then the real window under Xvfb. Both run inside a D-Bus
# session of their own with a Secret Service (gnome-keyring) unlocked by a test password, and
# with HOME and the temporary folder pointing into a fresh folder, so nothing of the machine's
# own keyring, data or caches is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/isolated-session.sh

tests=build/native/src/tests
for t in shell_tests window_tests; do
  if [ ! -x "$tests/$t" ]; then
    echo "test-shell: $tests/$t is missing; run make build" >&2
    exit 1
  fi
done

isolate_home plenx-shell-tests
export PLENX_TEST_SECRET_SERVICE=1
in_keyring_session plenx-shell-tests bash -c '
  set -euo pipefail
  "$1/shell_tests" --gtest_filter="-LockedKeychain.*"
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$1/window_tests"
' test-shell "$tests"

# A keychain that refuses to store needs a Secret Service of its own to lock, and no display, so
# that its unlock prompt cannot be shown and counts as cancelled.
(
  unset DISPLAY WAYLAND_DISPLAY
  export PLENX_TEST_LOCKED_KEYCHAIN=1
  in_keyring_session plenx-shell-tests "$tests/shell_tests" --gtest_filter="LockedKeychain.*"
)
