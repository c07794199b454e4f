#!/usr/bin/env bash
# Static checks: ESLint (faults the type checker does not see, import cycles, the interface's
# layer order), Prettier's formatting check, and clang-format over the C++ tree. Every check
# runs; any finding fails the suite.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0

echo '--- ESLint'
npm run --silent lint || status=1

echo '--- Prettier'
npm run --silent format:check || status=1

echo '--- clang-format'
find src engine \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) -print0 |
  xargs -0 clang-format --dry-run -Werror || status=1

exit $status
