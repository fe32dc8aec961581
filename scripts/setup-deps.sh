#!/usr/bin/env bash
# Installs what Tervalo needs to build and test on Debian 12, and nothing that is already
# there. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libxkbcommon-dev
  qt6-websockets-dev libsodium-dev openssl
  libcurl4-openssl-dev python3-aiosmtpd
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-format
  locales tzdata
  chromium
  prometheus
)
# (chromium: Debian's browser, driven headless by the dashboard's browser tests.)
# (prometheus: for its promtool, which checks the metrics' text and tests the example alert rules.)
# Node.js runs the interop tests; keep a newer one if the machine already has it.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A locale with a decimal comma, for the test that numbers on the wire ignore the locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  as_root sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  as_root locale-gen >/dev/null
fi
