#!/usr/bin/env bash
# Soak run, not part of CI: the main window on the offscreen platform against the demo
# account, prices moving at 1000 ticks a second, the three guards engaged, firing and
# engaged again for the whole run. Prints the window's resident memory and open descriptors
# every SOAK_REPORT_SECONDS (default 60) and checks at the end that every closing order the
# simulator received matches one firing. Exits non-zero on a fault, or when memory or
# descriptors grow beyond the driver's tolerance after the warm-up.
#
# The simulator restarts (as TWS does daily) every SOAK_RESTART_SECONDS (default 180; 0 for
# never): Tervalo must reconnect on its own, and every firing after a restart must still
# close each position exactly once.
#
#   bash scripts/soak.sh [minutes]      (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."

minutes="${1:-30}"
if ! [[ "$minutes" =~ ^[0-9]+$ ]] || [ "$minutes" -lt 1 ]; then
  echo "usage: scripts/soak.sh [minutes]   (a whole number, at least 1)" >&2
  exit 2
fi
report="${SOAK_REPORT_SECONDS:-60}"
restart="${SOAK_RESTART_SECONDS:-180}"

bash scripts/setup-deps.sh

build=build/soak
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DTERVALO_BENCH=OFF -DTERVALO_SOAK=ON
cmake --build "$build" --target tervalo_soak -j "$(nproc)"

export QT_QPA_PLATFORM=offscreen
exec "$build/tests/soak/tervalo_soak" --seconds "$((minutes * 60))" --report-every "$report" \
  --ticks-per-second 1000 --restart-every "$restart"
