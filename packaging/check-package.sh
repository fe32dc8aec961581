#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch root, checks what it holds, and starts
# what it installed: the window on the offscreen platform until it writes its first journal
# line, and tervalo-service, with the systemd unit's own command line, the example settings
# and a notify socket standing for systemd's, until it has tried to reach IB Gateway; then
# stops it as systemd does. Both run in a network namespace of their own, where nothing leaves
# the machine (the window probes two public hosts for its Internet lamp).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DTERVALO_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target tervalo tervalo-service tervalo-dashboard tervalo-tws-sim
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
dpkg-deb -e "$deb" "$root/DEBIAN"
doc=usr/share/doc/tervalo
for f in usr/bin/tervalo usr/bin/tervalo-service usr/bin/tervalo-dashboard usr/bin/tervalo-tws-sim \
         usr/share/applications/tervalo.desktop \
         usr/share/icons/hicolor/16x16/apps/tervalo.png \
         usr/share/icons/hicolor/32x32/apps/tervalo.png \
         usr/share/icons/hicolor/64x64/apps/tervalo.png "$doc/copyright" "$doc/README.md" "$doc/docs/guards.md" "$doc/docs/server.md" \
         "$doc/tervalo-service.conf.example" "$doc/tervalo-alerts.yml" \
         "$doc/tervalo-alerts.test.yml" lib/systemd/system/tervalo@.service; do
  [ -e "$root/$f" ] || fail "missing /$f"
done
grep -q '^Name=Tervalo$' "$root/usr/share/applications/tervalo.desktop" || fail "desktop name"
grep -q '^Categories=Office;Finance;$' "$root/usr/share/applications/tervalo.desktop" ||
  fail "desktop categories"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/tervalo.desktop"
fi
[[ $(dpkg-deb -f "$deb" Description) != *";"* ]] || fail "the description has stray \";\""

# The maintainer scripts that have systemd read the unit again.
for script in postinst prerm postrm; do
  [ -x "$root/DEBIAN/$script" ] || fail "no executable $script in the control archive"
  sh -n "$root/DEBIAN/$script" || fail "$script does not parse"
  if command -v shellcheck >/dev/null; then shellcheck -s sh "$root/DEBIAN/$script"; fi
done

# The service is for servers without a display: Qt Core only, neither Qt GUI nor Widgets.
needed=$(readelf -d "$root/usr/bin/tervalo-service" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "tervalo-service needs: $(tr '\n' ' ' <<<"$needed")"
grep -qx 'libQt6Core.so.6' <<<"$needed" || fail "tervalo-service does not link Qt Core"
if grep -E '^libQt6(Gui|Widgets)' <<<"$needed"; then
  fail "tervalo-service needs Qt GUI or Qt Widgets"
fi

# The dashboard's front faces the clients: Qt Core, Network and WebSockets on its own bounded
# listener, no Qt HttpServer, no GUI, no supervisor to find.
needed=$(readelf -d "$root/usr/bin/tervalo-dashboard" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "tervalo-dashboard needs: $(tr '\n' ' ' <<<"$needed")"
grep -qx 'libQt6WebSockets.so.6' <<<"$needed" || fail "tervalo-dashboard does not link Qt WebSockets"
if grep -x 'libQt6HttpServer.so.6' <<<"$needed"; then
  fail "tervalo-dashboard still needs Qt HttpServer"
fi
if grep -E '^libQt6(Gui|Widgets)' <<<"$needed"; then
  fail "tervalo-dashboard needs Qt GUI or Qt Widgets"
fi
# Run alone it says who starts it, and serves nothing.
status=0
"$root/usr/bin/tervalo-dashboard" >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "tervalo-dashboard without a channel exited with $status, not 2"

# The unit as installed, with systemd's own checker (skipped where systemd is not installed).
unit="$root/lib/systemd/system/tervalo@.service"
status=0
bash tests/service/check-unit.sh "$unit" "$root/usr/bin/tervalo-service" || status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || fail "the unit does not verify"

if ! unshare -n true 2>/dev/null; then
  echo "package check: no network namespace available here (needs root); not starting tervalo"
  exit 0
fi

# Waits up to 30 seconds for `pattern` in `file`.
await() {
  for _ in $(seq 1 300); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# Stops process `pid` with SIGTERM, SIGKILL after 30 seconds; its exit status in $stopped.
stopped=0
stop() {
  kill -TERM "$1" 2>/dev/null || true
  for _ in $(seq 1 300); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
  stopped=0
  wait "$1" || stopped=$?
}

# Started from a scratch folder, the window must write its first journal line there; its
# settings file goes there too, not into the user's configuration. unshare, sh and timeout
# each take the place of the one before, so $! is timeout, which passes SIGTERM on.
mkdir "$work/window"
# shellcheck disable=SC2016
(cd "$work/window" && exec unshare -n sh -c 'ip link set lo up 2>/dev/null;
  XDG_CONFIG_HOME="$PWD/config" QT_QPA_PLATFORM=offscreen exec timeout 60 "$0"' \
  "$root/usr/bin/tervalo" >"$work/window/out.txt" 2>&1) &
window=$!
await "$work/window/Tervalo.log" $'\tApplication Started\tOK$' || true
stop "$window"
grep -q $'\tApplication Started\tOK$' "$work/window/Tervalo.log" 2>/dev/null ||
  { cat "$work/window/out.txt" >&2; fail "the installed tervalo wrote no first journal line"; }
echo "package check: the installed tervalo started and wrote: $(head -n 1 "$work/window/Tervalo.log")"

# The service as systemd starts an instance: the unit's command line, its folders moved under
# the scratch folder, as an unprivileged user as DynamicUser= runs it, in a network namespace
# where IB Gateway's paper port (the example's) is closed. systemd makes the state folder; the
# settings file is not the service's to write. It must try the port, and stop with 0 on
# SIGTERM having said what the settings file armed.
chmod 755 "$root" "$work"
mkdir -p "$work/etc" "$work/lib"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
# What the instance runs with before its command (systemd's notify variables, say).
instance_env=()
run_instance() {
  local name=$1 settings=$2 line
  shift 2
  local state="$work/lib/$name"
  install -m 644 "$settings" "$work/etc/$name.conf"
  install -d -m 700 -o 65534 -g 65534 "$state"
  local command=${exec_start//\/usr\/bin\/tervalo-service/$root/usr/bin/tervalo-service}
  command=${command//\/etc\/tervalo\//$work/etc/}
  command=${command//\/var\/lib\/tervalo\//$work/lib/}
  command=${command//%i/$name}
  [[ $command != *%* ]] || fail "the unit's command line has a specifier this check does not know"
  local argv
  read -r -a argv <<<"$command"
  # shellcheck disable=SC2016
  (cd "$state" && exec unshare -n sh -c 'ip link set lo up 2>/dev/null;
    exec setpriv --reuid=65534 --regid=65534 --clear-groups "$@"' sh \
    ${instance_env[@]+"${instance_env[@]}"} "${argv[@]}" \
    >"$work/$name.out" 2>&1) &
  local service=$!
  await "$state/Tervalo.log" $'\tConnection to TWS\tRefused at 127.0.0.1:4002' ||
    { cat "$work/$name.out" >&2; stop "$service"
      fail "instance $name did not try IB Gateway's paper port"; }
  stop "$service"
  [ "$stopped" -eq 0 ] ||
    { cat "$work/$name.out" >&2; fail "instance $name exited $stopped on SIGTERM"; }
  for line in $'\tService Started\tOK' $'\tService Stopped\tAsked to stop (SIGTERM)' "$@"; do
    grep -q "$line" "$work/$name.out" ||
      fail "instance $name did not journal \"${line//$'\t'/ }\" to standard output"
  done
  cmp -s "$settings" "$work/etc/$name.conf" || fail "instance $name wrote its settings file"
  [ "$(stat -c %u "$state/Tervalo.log")" = 65534 ] || fail "instance $name ran as root"
  echo "package check: unit instance \"$name\" of the installed tervalo-service tried" \
    "127.0.0.1:4002 and stopped with 0 on SIGTERM:"
  tac "$state/Tervalo.log" | cut -c 1-100 | sed 's/^/  /'
}
# The example as shipped, with systemd's notify socket as Type=notify gives one (a datagram
# socket the unprivileged service may write to; a path works across network namespaces) and
# its watchdog: the service says what it does and pets the watchdog, and is not ready (no
# Gateway there).
example="$root/$doc/tervalo-service.conf.example"
notify="$work/notify.sock"
python3 - "$notify" "$work/notify.txt" <<'PY' &
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
os.chmod(sys.argv[1], 0o777)
with open(sys.argv[2], "a", buffering=1) as out:
    while True:
        out.write(s.recv(4096).decode(errors="replace").replace("\n", " | ") + "\n")
PY
listener=$!
for _ in $(seq 1 100); do [ -S "$notify" ] && break; sleep 0.1; done
instance_env=(env "NOTIFY_SOCKET=$notify" WATCHDOG_USEC=2000000)
run_instance paper "$example"
instance_env=()
sleep 0.5
kill "$listener" 2>/dev/null || true
wait "$listener" 2>/dev/null || true
for said in 'STATUS=Connecting to TWS at 127.0.0.1:4002' '^WATCHDOG=1$' '^STOPPING=1 '; do
  grep -q "$said" "$work/notify.txt" 2>/dev/null ||
    { cat "$work/notify.txt" >&2 2>/dev/null; fail "instance paper did not tell systemd \"$said\""; }
done
! grep -q 'READY=1' "$work/notify.txt" || fail "instance paper said it was ready without IB Gateway"
echo "package check: instance \"paper\" told systemd's notify socket:"
sort -u "$work/notify.txt" | sed 's/^/  /'

sed -E '/^;faMasterAccount=/!s/^;(\[|[A-Za-z]+=)/\1/' "$example" >"$work/armed.conf"
run_instance armed "$work/armed.conf" $'\tEquity Trailing Stop\tRestored: stop 1.00' \
  $'\tDaily Loss Limit\tRestored: limit 2[.0-9]*%, a new day on '
# With a password the instance serves the dashboard: the installed tervalo-dashboard is found
# beside the service and started as its child.
cp "$example" "$work/dashboard.conf"
printf '%s\n' 'package check password' |
  "$root/usr/bin/tervalo-service" --config "$work/dashboard.conf" --set-password >/dev/null ||
  fail "tervalo-service --set-password failed"
run_instance dashboard "$work/dashboard.conf" $'\tDashboard\tListening on http://127.0.0.1:8490'
if grep -qE $'\tDashboard\t(Not serving|The dashboard\'s process)' "$work/dashboard.out"; then
  grep $'\tDashboard\t' "$work/dashboard.out" >&2
  fail "the installed service could not keep tervalo-dashboard running"
fi
