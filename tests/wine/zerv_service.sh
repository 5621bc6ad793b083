#!/usr/bin/env bash
# The bridge with the real service in Wine's service control manager: a stopped service is
# started by the first call and answers; once deleted, the call says it is not installed.
# Runs inside the prefix that scripts/wine-tests.sh set up; $1 is the Windows build folder.
# A program missing from the build is a skip (exit 77).
set -uo pipefail
build=$(cd "${1:?usage: zerv_service.sh BUILD_DIR}" && pwd)
korvid=$build/service/korvid.exe
probe=$build/bridge/zerv_probe.exe
for program in "$korvid" "$probe"; do
  [ -f "$program" ] || { echo "zerv_service: SKIPPED, $program is not built"; exit 77; }
done

state() { wine sc query veltrano 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}'; }
waitFor() {  # state, tries of 250 ms
  for _ in $(seq "$2"); do
    [ "$(state)" = "$1" ] && return 0
    sleep 0.25
  done
  echo "zerv_service: the service did not become $1 (now: $(state))"
  return 1
}
cleanup() { wine sc stop veltrano >/dev/null 2>&1; wine sc delete veltrano >/dev/null 2>&1; }
trap cleanup EXIT

fail=0
wine "$korvid" install || { echo "zerv_service: korvid install failed"; exit 1; }
wine sc stop veltrano >/dev/null 2>&1
waitFor STOPPED 80 || exit 1

echo "-- stopped service: the call starts it"
wine "$probe" answers || { echo "zerv_service: no answer from the started service"; fail=1; }
waitFor RUNNING 8 || fail=1

echo "-- deleted service"
wine "$korvid" uninstall || { echo "zerv_service: korvid uninstall failed"; fail=1; }
wine "$probe" not-installed || { echo "zerv_service: wrong message for a missing service"; fail=1; }
exit $fail
