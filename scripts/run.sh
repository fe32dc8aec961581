#!/usr/bin/env bash
# Installs what is missing, builds Tervalo in release mode and starts its window. When nothing
# listens on 127.0.0.1:7496 (no TWS, no IB Gateway), the bundled TWS simulator is started
# there with a demo account, and stopped again when the window is closed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DTERVALO_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target tervalo tervalo-tws-sim

tws_listening() { (exec 3<>/dev/tcp/127.0.0.1/7496) 2>/dev/null; }

sim_pid=
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap stop_sim EXIT

echo
if tws_listening; then
  echo "Something listens on 127.0.0.1:7496 (TWS or IB Gateway): Tervalo will use it."
else
  sim_log="$build/tervalo-tws-sim.log"
  echo "Nothing listens on 127.0.0.1:7496, so the TWS simulator serves a demo account there"
  echo "while Tervalo runs (one line per request it serves in $sim_log)."
  "$build/sim/tervalo-tws-sim" --port 7496 >"$sim_log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 100); do
    tws_listening && break
    if ! kill -0 "$sim_pid" 2>/dev/null; then
      cat "$sim_log" >&2
      exit 1
    fi
    sleep 0.1
  done
fi
echo "Starting Tervalo: press \"Connect to TWS\". Its journal goes to $(pwd)/Tervalo.log."
"$build/src/app/tervalo"
