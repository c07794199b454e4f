#!/usr/bin/env bash
# Interface: type check and unit tests (Vitest with happy-dom, against the real engine build),
# including the test server's own checks.
set -euo pipefail
cd "$(dirname "$0")/.."
npx vue-tsc --noEmit -p frontend/tsconfig.json
npx tsc --noEmit -p test-server/tsconfig.json
npx vitest run --config frontend/vitest.config.ts --passWithNoTests
