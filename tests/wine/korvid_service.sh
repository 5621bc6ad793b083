#!/usr/bin/env bash
# The service program under Wine: `korvid.exe run` answers on the named pipe; `install` registers
# the service with Wine's service manager and starts it (again: restarts it, in a new process);
# `uninstall` stops and removes it. Runs inside the prefix that scripts/wine-tests.sh prepared.
# A program missing from the build is a skip (exit 77).
set -uo pipefail
build=$(cd "${1:?usage: korvid_service.sh BUILD_DIR}" && pwd)
korvid=$build/service/korvid.exe
probe=$build/service/korvid_probe.exe
service_probe=$build/platform/service/service_probe.exe
for program in "$korvid" "$probe" "$service_probe"; do
  [ -f "$program" ] || { echo "korvid_service: SKIPPED, $program is not built"; exit 77; }
done

failed=0
check() {  # description, command...
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then echo "korvid_service: ok: $what"; else echo "korvid_service: FAILED: $what"; failed=1; fi
}
answers() {  # waits up to 10 s for the service to answer
  local i
  for i in $(seq 50); do wine "$probe" answers && return 0; sleep 0.2; done
  return 1
}
absent() { wine "$probe" absent; }
usage() {
  local err  # Windows text mode ends the line with CR LF
  err=$(wine "$korvid" "$@" 2>&1 >/dev/null; echo "rc=$?")
  [ "$(tr -d '\r' <<<"$err")" = $'команды: install | uninstall | run\nrc=1' ]
}
# "STATE PID" of the installed service, or "error CODE" (1060: there is no such service)
service() { wine "$service_probe" veltrano 2>/dev/null | tr -d '\r'; }
running_pid() {  # prints the pid of the running service; fails unless it runs
  local state pid
  read -r state pid <<<"$(service)"
  [ "$state" = 4 ] && [ "${pid:-0}" -ne 0 ] && echo "$pid"
}
another_process() { [ -n "$1" ] && [ -n "$2" ] && [ "$1" != "$2" ]; }

check "no argument prints the usage, exit 1" usage
check "\"Install\" prints the usage, exit 1" usage Install

wine "$korvid" run >/dev/null 2>&1 &
run=$!
check "korvid.exe run answers status on the pipe" answers
kill "$run" 2>/dev/null; wait "$run" 2>/dev/null
for i in $(seq 50); do absent >/dev/null 2>&1 && break; sleep 0.2; done

check "install registers and starts the service" wine "$korvid" install
check "the installed service answers" answers
first=$(running_pid)
check "install again succeeds" wine "$korvid" install
check "the restarted service answers" answers
second=$(running_pid)
check "install again restarts it in a new process" another_process "$second" "$first"
check "uninstall stops and removes it" wine "$korvid" uninstall
check "nothing answers after uninstall" absent
check "the service is gone (error 1060)" test "$(service)" = "error 1060"
check "uninstall of no service succeeds" wine "$korvid" uninstall
exit $failed
