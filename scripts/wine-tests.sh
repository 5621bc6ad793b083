#!/usr/bin/env bash
# Runs the Windows test programs of a MinGW build under Wine, headless, in a Wine prefix under the
# build folder that this run creates and removes.
set -uo pipefail
build=$(cd "${1:?usage: wine-tests.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;winedbg.exe=d"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY DISPLAY
rm -rf "$WINEPREFIX"; mkdir -p "$WINEPREFIX"
# Qt test programs load the SDK's DLLs and plug-ins and draw offscreen; Wine passes QT_* only with
# a WINE prefix. Only the test programs get this: the scenarios run the product as it ships.
test_env=()
if [ -d "$build/qt6.4.2-mingw64/bin" ]; then
  test_env=(WINEPATH="Z:${build//\//\\}\\qt6.4.2-mingw64\\bin"
            WINEQT_PLUGIN_PATH="Z:${build//\//\\}\\qt6.4.2-mingw64\\plugins"
            WINEQT_QPA_PLATFORM=offscreen WINEQT_FORCE_STDERR_LOGGING=1)
fi
wineserver -p
trap 'wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; rm -rf "$WINEPREFIX"' EXIT
wine wineboot -u >/dev/null 2>&1

# Exit code 77 is a skip: a test program some of whose cases could not run, or a scenario that
# misses a piece of the build. A skip fails the run unless ALLOWED_SKIPS (names separated by
# spaces: "platform_service_test.exe", "gui.sh") expects it.
passed=0 failed=0 skipped=0
tally() {  # name, exit code; fails unless it counted as passed or as an expected skip
  local name=$1 rc=$2
  if [ "$rc" -eq 0 ]; then
    passed=$((passed + 1)); echo "wine: $name passed"
  elif [ "$rc" -eq 77 ] && [[ " ${ALLOWED_SKIPS:-} " == *" $name "* ]]; then
    skipped=$((skipped + 1)); echo "wine: $name skipped, as ALLOWED_SKIPS expects"
  elif [ "$rc" -eq 77 ]; then
    failed=$((failed + 1)); echo "wine: $name SKIPPED, which ALLOWED_SKIPS does not expect"
    return 1
  else
    failed=$((failed + 1)); echo "wine: $name FAILED"
    return 1
  fi
}

while read -r exe; do
  [ -n "$exe" ] || continue
  name=$(basename "$exe")
  args=(--gtest_brief=1)  # QtTest programs take no GoogleTest options
  [[ $(x86_64-w64-mingw32-objdump -p "$exe") == *"DLL Name: Qt6Test.dll"* ]] && args=()
  log=$build/${name%.exe}.wine.log
  timeout 600 env "${test_env[@]}" wine "$exe" "${args[@]}" >"$log" 2>&1
  rc=$?
  tally "$name" "$rc" || tail -40 "$log"
done <"$build/wine-tests.txt"
# scenarios that need several programs (a service installed, a client beside it)
for extra in "$root"/tests/wine/*.sh; do
  [ -e "$extra" ] || continue
  bash "$extra" "$build"
  rc=$?
  tally "$(basename "$extra")" "$rc"
done
echo "wine: $passed passed, $failed failed, $skipped skipped as expected"
[ "$failed" -eq 0 ]
