#!/usr/bin/env bash
# Runs the browser tests under node's test runner; CTest calls it with the built programs.
# Skipped (77) only where Debian's chromium is not installed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
chromium="${TERVALO_CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$chromium" ]; then
  echo "SKIPPED: no Chromium at $chromium: install Debian's chromium (scripts/setup-deps.sh does)"
  exit 77
fi
if [ ! -d "$here/node_modules/playwright-core" ]; then
  echo "playwright-core is not installed: run 'npm ci' in $here (scripts/test.sh does)"
  exit 1
fi
exec node --test --test-reporter=spec "$here/dashboard.test.js"
