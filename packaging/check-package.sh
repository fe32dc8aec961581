#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch root and starts the installed
# tervalo on the offscreen platform until it writes its first journal line. The program
# probes two public hosts for its Internet lamp, so it runs in a network namespace of its
# own, where nothing leaves the machine.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DTERVALO_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target tervalo tervalo-tws-sim
rm -f "$build"/tervalo_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/tervalo_*.deb)
echo "built $deb"

fail() { echo "package check failed: $*" >&2; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libstdc++6 qt6-qpa-plugins; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib"
done

root=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$root" "$work"' EXIT
dpkg -x "$deb" "$root"
for f in usr/bin/tervalo usr/bin/tervalo-tws-sim usr/share/applications/tervalo.desktop \
         usr/share/icons/hicolor/16x16/apps/tervalo.png \
         usr/share/icons/hicolor/32x32/apps/tervalo.png \
         usr/share/icons/hicolor/64x64/apps/tervalo.png usr/share/doc/tervalo/copyright; do
  [ -e "$root/$f" ] || fail "missing /$f"
done
grep -q '^Name=Tervalo$' "$root/usr/share/applications/tervalo.desktop" || fail "desktop name"
grep -q '^Categories=Office;Finance;$' "$root/usr/share/applications/tervalo.desktop" ||
  fail "desktop categories"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/tervalo.desktop"
fi

if ! unshare -n true 2>/dev/null; then
  echo "package check: no network namespace available here (needs root); not starting tervalo"
  exit 0
fi
# Started from a scratch folder, it must write its first journal line there; its settings
# file goes there too, not into the user's configuration.
(cd "$work" && unshare -n sh -c 'ip link set lo up 2>/dev/null;
  XDG_CONFIG_HOME="$PWD/config" QT_QPA_PLATFORM=offscreen exec timeout 60 "$0"' "$root/usr/bin/tervalo" >"$work/out.txt" 2>&1) &
runner=$!
for _ in $(seq 1 300); do
  grep -q "Application Started" "$work/Tervalo.log" 2>/dev/null && break
  sleep 0.1
done
kill "$runner" 2>/dev/null || true
pkill -f "$root/usr/bin/tervalo" 2>/dev/null || true
wait "$runner" 2>/dev/null || true
grep -q $'\tApplication Started\tOK$' "$work/Tervalo.log" 2>/dev/null ||
  { cat "$work/out.txt" >&2; fail "the installed tervalo wrote no first journal line"; }
echo "package check: the installed tervalo started and wrote: $(head -n 1 "$work/Tervalo.log")"
