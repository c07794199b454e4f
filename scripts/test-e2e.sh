#!/usr/bin/env bash
# End to end: Playwright driving Debian's Chromium against the test server, which serves the
# built interface at its own origin; then the desktop window under Xvfb, typed into with
# xdotool. Everything runs inside a D-Bus session of its own with a Secret Service unlocked by
# a test password, and with HOME and the temporary folder in a fresh folder, so nothing of the
# machine's own keyring, page storage or caches is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/isolated-session.sh
if [ ! -f frontend/dist/index.html ]; then
  echo "test-e2e: frontend/dist is missing; run make build first" >&2
  exit 1
fi
npx tsc --noEmit -p e2e/tsconfig.json

isolate_home plenx-e2e
in_keyring_session plenx-e2e-tests \
  xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" npx vitest run --config e2e/vitest.config.ts
