#!/usr/bin/env bash
# Starts the test server with its demo account on loopback and opens the desktop window.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/native/src/plenx-desktop
