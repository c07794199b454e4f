#!/usr/bin/env bash
# Runs every suite in turn; the first failing suite fails the run, but every suite still runs
# so one report shows all failures.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0
for suite in scripts/test-*.sh; do
  [ "$suite" = scripts/test-all.sh ] && continue
  echo "=== $(basename "$suite" .sh)"
  if ! "$suite"; then
    echo "=== $(basename "$suite" .sh) FAILED"
    status=1
  fi
done
exit $status
