#!/usr/bin/env bash
# Copies the dashboard's screenshots, drawn by the browser test, into docs/ for the README.
# Usage: tests/browser/screenshots.sh [build folder]   (default: build)
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$top/build}"
out="$build/tests/browser"
for name in dashboard-desktop dashboard-phone; do
  if [ ! -f "$out/$name.png" ]; then
    echo "No $out/$name.png: run the browser test first (ctest --test-dir $build -R browser_dashboard)"
    exit 1
  fi
  cp "$out/$name.png" "$top/docs/$name.png"
done
echo "Copied dashboard-desktop.png and dashboard-phone.png into docs/"
