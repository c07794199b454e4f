#!/usr/bin/env bash
# End to end: Playwright driving Debian's Chromium against the test server, which serves the
# built interface (frontend/dist, made by make build) at its own origin.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f frontend/dist/index.html ]; then
  echo "test-e2e: frontend/dist is missing; run make build first" >&2
  exit 1
fi
npx tsc --noEmit -p e2e/tsconfig.json
npx vitest run --config e2e/vitest.config.ts
