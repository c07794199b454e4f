#!/usr/bin/env bash
# Interface: type check and unit tests (Vitest with happy-dom, against the real engine build).
set -euo pipefail
cd "$(dirname "$0")/.."
npx vue-tsc --noEmit -p frontend/tsconfig.json
npx vitest run --config frontend/vitest.config.ts --passWithNoTests
