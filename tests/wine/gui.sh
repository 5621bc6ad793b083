#!/usr/bin/env bash
# The Windows client from its product folder (BUILD/dist) under Wine with a display (Xvfb):
# veltrano.exe starts and shows its first screen; closing the window hides it and the program
# lives on; the end of the session quits it with exit code 0; "--hidden" keeps it hidden; signed
# in, with korvid installed as a service and stopped, the app's status poll starts it through
# zerv.dll. Screenshots and the start time go to BUILD/wine-gui.
set -uo pipefail
build=$(cd "${1:?usage: gui.sh BUILD_DIR}" && pwd)
dist=$build/dist
probe=$build/tests/wine/window_probe.exe
if [ ! -f "$dist/veltrano.exe" ]; then
  echo "gui: no veltrano.exe in $dist (a build without the Qt SDK): skipped"; exit 0
fi
if [ ! -f "$dist/data/app.so" ]; then
  echo "gui: no app module in this build yet: skipped"; exit 0
fi

# A wineserver started without a display must not serve one under Xvfb: this scenario runs its
# own prefix and server inside the Xvfb session.
if [ -z "${VELTRANO_GUI_XVFB:-}" ]; then
  exec env VELTRANO_GUI_XVFB=1 xvfb-run -a -s "-screen 0 1400x900x24" bash "$0" "$@"
fi
out=$build/wine-gui
rm -rf "$out"; mkdir -p "$out"
export WINEPREFIX=$build/wineprefix-gui WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;winedbg.exe=d"
# the probe uses the Qt DLLs of the product folder
export WINEPATH="Z:${dist//\//\\}"
rm -rf "$WINEPREFIX"; mkdir -p "$WINEPREFIX"
wineserver -p
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
wine wineboot -u >/dev/null 2>&1

failed=0
check() {  # description, command...
  local what=$1; shift
  if "$@"; then echo "gui: ok: $what"; else echo "gui: FAILED: $what"; failed=1; fi
}
window() { wine "$probe" "$@"; }
start() {  # args... ; sets pid
  wine "$dist/veltrano.exe" "$@" >>"$out/veltrano.log" 2>&1 &
  pid=$!; pids+=("$pid")
}
alive() { kill -0 "$pid" 2>/dev/null; }
ends_with() {  # code: waits for the program to end and compares its exit code
  local i
  for i in $(seq 100); do alive || break; sleep 0.1; done
  alive && return 1
  wait "$pid"; [ "$?" -eq "$1" ]
}
quit() { window endsession >/dev/null && ends_with 0; }

# First start: shown, then closed (hidden, still running), then quit.
started=$(date +%s%3N)  # the start time counts Wine's start of the program too
start
if seen=$(window wait-visible 90 | tr -d '\r'); then  # msvcrt writes CR LF
  echo "gui: veltrano.exe shown $((seen - started)) ms after the start" | tee "$out/start-time.txt"
  sleep 3  # let the first screen's animations settle
  check "screenshot of the first screen" window shot "Z:${out//\//\\}\\sign-in.png"
  window close; sleep 2
  check "closing hides the window" test "$(window visible; echo $?)" = 1
  check "the program lives on after closing" alive
  check "the end of the session quits with exit code 0" quit
else
  check "veltrano.exe shows its window" false
fi

# --hidden, also inside another argument
start "--x=--hidden"
sleep 8
check "--hidden keeps the window hidden" test "$(window visible; echo $?)" = 1
check "the hidden program quits with exit code 0" quit

# Signed in, with the service installed and stopped: the app's status poll starts it.
if [ -f "$dist/korvid.exe" ]; then
  check "korvid.exe installs the service" wine "$dist/korvid.exe" install
  wine sc stop veltrano >/dev/null 2>&1; sleep 2
  check "the service is stopped before the app starts" \
    bash -c '! wine sc query veltrano | grep -q RUNNING'
  window secret token "wine-scenario-token" >/dev/null
  start
  window wait-visible 90 >/dev/null
  running=1
  for i in $(seq 60); do
    if wine sc query veltrano 2>/dev/null | grep -q RUNNING; then running=0; break; fi
    sleep 1
  done
  check "the status poll started the service through zerv.dll" test "$running" = 0
  sleep 3
  check "screenshot of the main screen" window shot "Z:${out//\//\\}\\main.png"
  check "quit with exit code 0 while connected to the service" quit
  wine "$dist/korvid.exe" uninstall >/dev/null 2>&1
else
  echo "gui: no korvid.exe in this build yet: the service part is skipped"
fi

exit "$failed"
