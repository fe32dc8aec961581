#!/usr/bin/env bash
# Checks the systemd unit tervalo@.service with systemd-analyze verify, instantiated, in a
# scratch folder, with ExecStart pointing at the given tervalo-service (verify refuses a
# command that is not there). Fails on any line verify prints about the unit, since verify
# exits 0 after most of its warnings (an unknown key, a bad value, a typo in a section).
# Exits 77 (skipped) where systemd-analyze is not available.
#
#   check-unit.sh UNIT_FILE TERVALO_SERVICE
set -euo pipefail

unit=${1:?usage: check-unit.sh UNIT_FILE TERVALO_SERVICE}
binary=${2:?usage: check-unit.sh UNIT_FILE TERVALO_SERVICE}

if ! command -v systemd-analyze >/dev/null; then
  echo "skipped: systemd-analyze is not installed (package systemd)"
  exit 77
fi
[ -f "$unit" ] || { echo "no unit file at $unit" >&2; exit 1; }
[ -x "$binary" ] || { echo "no tervalo-service at $binary" >&2; exit 1; }
binary=$(realpath "$binary")
grep -q '^ExecStart=/usr/bin/tervalo-service ' "$unit" ||
  { echo "$unit: ExecStart does not start /usr/bin/tervalo-service" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sed "s#^ExecStart=/usr/bin/tervalo-service #ExecStart=$binary #" "$unit" >"$scratch/tervalo@.service"

set +e
report=$(cd "$scratch" && SYSTEMD_LOG_COLOR=0 systemd-analyze verify --man=no \
  ./tervalo@check.service 2>&1)
status=$?
set -e
# What verify says of other units (the machine's own) is not ours to mend.
ours=$(grep -E 'tervalo@' <<<"$report" || true)
if [ "$status" -ne 0 ] || [ -n "$ours" ]; then
  echo "systemd-analyze verify (exit $status) on $unit:" >&2
  echo "${ours:-$report}" >&2
  exit 1
fi
echo "systemd-analyze verify: $unit is clean ($(systemd-analyze --version | head -n 1))"
