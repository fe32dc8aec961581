#!/usr/bin/env bash
# Installs what is missing, builds Tervalo in release mode and starts it. When nothing
# listens on 127.0.0.1:7496 (no TWS, no IB Gateway), the bundled TWS simulator is started
# there with a demo account.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DTERVALO_BENCH=OFF
cmake --build "$build" -j "$(nproc)"

tws_listening() { (exec 3<>/dev/tcp/127.0.0.1/7496) 2>/dev/null; }

echo
if tws_listening; then
  echo "Something listens on 127.0.0.1:7496 (TWS or IB Gateway): Tervalo will use it."
  echo "Tervalo's window is not part of this version yet; the build holds its TWS client,"
  echo "broker link and log file."
  exit 0
fi
echo "Nothing listens on 127.0.0.1:7496, so the TWS simulator serves a demo account there."
echo "Tervalo's window is not part of this version yet. The simulator prints a line per"
echo "request it serves; Ctrl+C stops it."
exec "$build/sim/tervalo-tws-sim" --port 7496
