#!/usr/bin/env bash
# Installs what is missing and builds Tervalo in release mode.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"

echo
echo "Tervalo is built in $build. Its window is not part of this version yet;"
echo "so far the build holds the TWS API client and its tests."
