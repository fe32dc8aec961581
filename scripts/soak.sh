#!/usr/bin/env bash
# Soak run, not part of CI, in two parts of MINUTES each, against the demo account with prices
# moving at 1000 ticks a second:
#
# - the main window on the offscreen platform, the three guards engaged through their pages,
#   firing and engaged again for the whole run;
# - tervalo-service as a process for the whole run, its guards armed in its settings file and
#   firing as the simulator puts the positions back, armed anew every SOAK_REARM_SECONDS
#   (default 600; 0 for never) by a new settings file and a restart of the service, right
#   after a firing, while its closing orders may still be working.
#
# Each prints its process's resident memory and open descriptors every SOAK_REPORT_SECONDS
# (default 60) and checks at the end that every closing order the simulator received matches
# one firing, and that memory and descriptors did not grow beyond the driver's tolerance
# after the warm-up (for the service, after each start's warm-up). The simulator restarts (as
# TWS does daily) every SOAK_RESTART_SECONDS (default 180; 0 for never): both must reconnect
# on their own, and every firing after a restart must still close each position exactly once.
# SOAK_ONLY=window or SOAK_ONLY=service runs one part. Exits non-zero when a part fails.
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
rearm="${SOAK_REARM_SECONDS:-600}"
only="${SOAK_ONLY:-}"
case "$only" in
  ""|window|service) ;;
  *) echo "SOAK_ONLY is window or service" >&2; exit 2 ;;
esac

bash scripts/setup-deps.sh

build=build/soak
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DTERVALO_BENCH=OFF -DTERVALO_SOAK=ON
cmake --build "$build" --target tervalo_soak tervalo-service -j "$(nproc)"

export QT_QPA_PLATFORM=offscreen
common=(--seconds "$((minutes * 60))" --report-every "$report" --ticks-per-second 1000
        --restart-every "$restart")
failed=()
if [ "$only" != service ]; then
  echo "== the window"
  "$build/tests/soak/tervalo_soak" "${common[@]}" || failed+=(window)
fi
if [ "$only" != window ]; then
  echo
  echo "== tervalo-service"
  "$build/tests/soak/tervalo_soak" "${common[@]}" --service "$build/src/service/tervalo-service" \
    --rearm-every "$rearm" || failed+=(service)
fi
if [ "${#failed[@]}" -gt 0 ]; then
  echo "soak: FAILED (${failed[*]})"
  exit 1
fi
echo "soak: PASSED"
