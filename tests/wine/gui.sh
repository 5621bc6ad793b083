#!/usr/bin/env bash
# The Windows client from its product folder (BUILD/dist) under Wine with a display (Xvfb):
# veltrano.exe starts and shows its first screen with the window's outer rectangle at (80, 60),
# 1100 × 720; closing the window hides it and the program lives on; the end of the session quits
# it with exit code 0; "--hidden" keeps it hidden; signed in, with korvid installed as a service
# and stopped, the app's status poll starts it through zerv.dll and the header's settings button
# opens the settings screen; at 144 DPI the window is placed
# at (120, 90), 1650 × 1080. Screenshots and the start time go to BUILD/wine-gui.
# Every wait is for a state of the window, the program or the service, bounded in time.
# Exit codes: 0 all checks passed; 1 a check failed, or the build lacks one of its programs;
# 77 skipped: a build without the Qt SDK (no veltrano.exe), or no xvfb-run on this machine.
set -uo pipefail
build=$(cd "${1:?usage: gui.sh BUILD_DIR}" && pwd)
dist=$build/dist
probe=$build/tests/wine/window_probe.exe
if [ ! -f "$dist/veltrano.exe" ]; then
  echo "gui: SKIPPED: no veltrano.exe in $dist (a build without the Qt SDK)"; exit 77
fi
for program in "$dist/data/app.so" "$dist/korvid.exe" "$dist/zerv.dll" "$probe"; do
  if [ ! -f "$program" ]; then echo "gui: FAILED: the build has no $program"; exit 1; fi
done
if ! command -v xvfb-run >/dev/null; then
  echo "gui: SKIPPED: no xvfb-run to give Wine a display"; exit 77
fi

# A wineserver started without a display must not serve one under Xvfb: this scenario runs its
# own prefix and server inside the Xvfb session (a screen large enough for the 144-DPI window).
if [ -z "${VELTRANO_GUI_XVFB:-}" ]; then
  exec env VELTRANO_GUI_XVFB=1 xvfb-run -a -s "-screen 0 2000x1300x24" bash "$0" "$@"
fi
out=$build/wine-gui
rm -rf "$out"; mkdir -p "$out"
export WINEPREFIX=$build/wineprefix-gui WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;winedbg.exe=d"
# the probe uses the Qt DLLs of the product folder
export WINEPATH="Z:${dist//\//\\}"
# the connection check asks this machine only (nothing answers there)
export VELTRANO_CHECK_HOST=localhost VELTRANO_CHECK_URL=http://127.0.0.1:9/generate_204
rm -rf "$WINEPREFIX"; mkdir -p "$WINEPREFIX"
wineserver -p
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
wine wineboot -u >/dev/null 2>&1

name=gui
# shellcheck source=checks.bash
source "$(dirname "$0")/checks.bash"
window() { wine "$probe" "$@" | tr -d '\r'; }  # msvcrt writes CR LF
start() {  # args... ; sets pid
  wine "$dist/veltrano.exe" "$@" >>"$out/veltrano.log" 2>&1 &
  pid=$!; pids+=("$pid")
}
alive() { kill -0 "$pid" 2>/dev/null; }
ended() { ! alive; }
ends_with() {  # code: waits for the program to end and compares its exit code
  until_true 10 ended || return 1
  wait "$pid"; [ "$?" -eq "$1" ]
}
quit() { window endsession >/dev/null && ends_with 0; }
outer_rectangle_is() {  # "X Y WIDTH HEIGHT"
  local geometry
  geometry=$(window geometry) || return 1
  echo "gui: window geometry (outer x y w h, client w h): $geometry"
  [ "$(echo "$geometry" | cut -d' ' -f1-4)" = "$1" ]
}
service_running() { wine sc query veltrano 2>/dev/null | grep -q RUNNING; }
service_stopped() { ! service_running; }

# First start: shown, then closed (hidden, still running), then quit.
started=$(date +%s%3N)  # the start time counts Wine's start of the program too
start
if seen=$(window wait-visible 90); then
  echo "gui: veltrano.exe shown $((seen - started)) ms after the start" | tee "$out/start-time.txt"
  check "the outer rectangle is (80, 60), 1100 × 720" outer_rectangle_is "80 60 1100 720"
  check "screenshot of the first screen" window shot "Z:${out//\//\\}\\sign-in.png"
  window close
  check "closing hides the window" window wait-hidden 10
  check "the program lives on after closing" alive
  check "the end of the session quits with exit code 0" quit
else
  check "veltrano.exe shows its window" false
fi

# --hidden, also inside another argument. The window exists from the host's start; the app's
# start-up steps end within 6 s each, so its first screen comes within 13 s after that.
start "--x=--hidden"
check "--hidden keeps the window hidden through the first screen" window stays-hidden 13
check "the hidden program quits with exit code 0" quit

# Signed in, with the service installed and stopped: the app's status poll starts it.
check "korvid.exe installs the service" wine "$dist/korvid.exe" install
wine sc stop veltrano >/dev/null 2>&1
check "the service is stopped before the app starts" until_true 30 service_stopped
window secret token "wine-scenario-token" >/dev/null
start
window wait-visible 90 >/dev/null
check "the status poll started the service through zerv.dll" until_true 60 service_running
check "screenshot of the main screen" window shot "Z:${out//\//\\}\\main.png"
# «Помощь», the header's round button left of «Настройки», opens the help screen; its «Проверить
# связь» (at the same place in the centred 560-px column at any width) opens the connection
# check, which runs its steps; two back arrows return to the main screen.
pictures="Z:${out//\//\\}"
shown_apart() {  # picture, earlier picture: the title bar's corner differs once the screen opens
  window shot "$pictures\\$1.png" >/dev/null &&
    window differ "$pictures\\$2.png" "$pictures\\$1.png" 0 0 320 72
}
width=$(window geometry | cut -d' ' -f5)
window click $((width - 88)) 36 >/dev/null
check "the header's help button opens the help screen (screenshot)" until_true 20 shown_apart help main
window click $(((width - 560) / 2 + 60)) 368 >/dev/null
check "the help screen opens the connection check (screenshot)" until_true 20 shown_apart check help
sleep 10  # the steps' results, then the verdict
check "screenshot of the connection check's results" window shot "$pictures\\check-results.png"
back_on_main() {  # the brand mark is back where the title bars were
  window shot "$pictures\\main-again.png" >/dev/null &&
    ! window differ "$pictures\\main.png" "$pictures\\main-again.png" 0 0 130 72
}
window click 36 36 >/dev/null && sleep 1 && window click 36 36 >/dev/null
check "two back arrows return to the main screen" until_true 10 back_on_main
# «Настройки», the header's last round button, opens the settings screen over the main screen.
window click $((width - 36)) 36 >/dev/null
check "the header's settings button opens the settings screen (screenshot)" \
  until_true 20 shown_apart settings main-again
check "quit with exit code 0 while connected to the service" quit
wine "$dist/korvid.exe" uninstall >/dev/null 2>&1

# At 144 DPI origin and size scale by 1.5, frame included.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
start
if window wait-visible 90 >/dev/null; then
  check "at 144 DPI the outer rectangle is (120, 90), 1650 × 1080" \
    outer_rectangle_is "120 90 1650 1080"
else
  check "veltrano.exe shows its window at 144 DPI" false
fi
check "the program quits with exit code 0 at 144 DPI" quit

exit "$failed"
