#!/usr/bin/env bash
# Installs what is missing, builds Tervalo in release mode and starts its window on a demo:
# the bundled TWS simulator on a port of its own, with settings and a log of the demo's own,
# so that the trader's settings (TWS on 7496) are left alone. Commands typed in this terminal
# go to the simulator (type help); quitting Tervalo stops it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DTERVALO_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target tervalo tervalo-tws-sim

sim_pid=
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap stop_sim EXIT

# The simulator reads this terminal while the window runs; without one it reads nothing.
if [ -t 0 ]; then exec 3<&0; else exec 3</dev/null; fi

sim_log="$build/tervalo-tws-sim.log"
"$build/sim/tervalo-tws-sim" --port 0 <&3 >"$sim_log" &
sim_pid=$!
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/.* on 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$sim_log" | head -n 1)
  [ -n "$port" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    cat "$sim_log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "The simulator did not say its port; see $sim_log" >&2
  exit 1
fi

echo
echo "The TWS simulator serves the demo account DU1234567 on 127.0.0.1:$port (one line per"
echo "request in $sim_log). Tervalo's window connects to it with settings of its own"
echo "(Tervalo-demo.conf) and journals to $(pwd)/Tervalo-demo.log: press \"Connect to TWS\"."
echo "Type simulator commands here (help lists them), e.g. \"move ES -1\" to rehearse a firing."
"$build/src/app/tervalo" --demo "$port"
