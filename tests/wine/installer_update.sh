#!/usr/bin/env bash
# The whole update under Wine: the product installed by its installer; the lab's update server
# (the Linux program, on loopback at the address the build was given) offers a newer installer,
# build 10030; korvid.exe, asked for `update` on its channel, fetches the description, downloads
# and verifies the installer (status "get ..." up to "run"), starts it very silently as itself,
# and afterwards the installed files and build number are the newer ones, the service runs again
# in a new process, and its relaunch starts the desktop program.
# Exit codes: 0 all checks passed; 1 a check failed, or there is no xvfb-run; 77 skipped: the
# build lacks the installer, a program the checks use or the Linux build's update server.
set -uo pipefail
name=installer_update
build=$(cd "${1:?usage: installer_update.sh BUILD_DIR}" && pwd)
# shellcheck source=installer_lib.bash
. "$(dirname "$0")/installer_lib.bash"
update_server=${VELTRANO_LINUX_BUILD:-$root/build}/lab/update_server/update_server
require "$setup" "$settings" "$window_probe" "$service_probe" "$korvid_probe" "$update_server"
# the service fetches from the base address it was built with; the lab's is on loopback
base=$(sed -n 's/^VELTRANO_UPDATE_BASE:[A-Z]*=//p' "$build/CMakeCache.txt")
if [[ ! "$base" =~ ^http://(127\.0\.0\.1:[0-9]+)$ ]]; then
  echo "$name: FAILED: the build's update server \"$base\" is not the lab's on loopback"; exit 1
fi
listen=${BASH_REMATCH[1]}
under_xvfb "$@"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY
fresh_prefix

# Asks for the update and follows its status to "run"; the texts seen go to $work/states.
update() { wine "$korvid_probe" update 2>&1 | tr -d '\r' >"$work/states"; }
# Every text seen is "get 0", "get F.FF" not below the one before, or "run" last.
progress_rises() {
  local state last=0
  while read -r state; do
    case $state in
      "get 0") ;;
      get\ [01].[0-9][0-9]) awk -v a="$last" -v b="${state#get }" 'BEGIN { exit !(b >= a) }' || return 1
                            last=${state#get } ;;
      run) ;;
      *) return 1 ;;
    esac
  done <"$work/states"
  [ "$(tail -n1 "$work/states")" = run ]
}

newer_build() { [ "$(installed_build)" = 0x272e ]; }
service_restarted() {
  local pid
  pid=$(running_pid) && [ "$pid" != "$first" ]
}

check "the installer puts build 10029 in place" \
  run "$setup" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP-
first=$(running_pid)
check "the service runs" test -n "$first"
check "the service answers" until_true 20 answers

newer_installer "$work" 10030
"$update_server" --listen "$listen" --installer "$work/veltrano-setup.exe" --build 10030 \
  >"$work/update_server.log" 2>&1 &
pids+=($!)
check "the lab's update server listens on $listen" \
  until_true 10 grep -qs "listening" "$work/update_server.log"

check "asked for the update, the service reports \"run\"" update
echo "$name: status texts seen: $(paste -sd, "$work/states")"
check "each status text in order" progress_rises
# the installer writes the build number after the files and before it starts the service again
check "the installed build number becomes 10030" until_true 120 newer_build
check "the installed folder holds the newer files" installed_as "$work/dist"
check "the service runs again, in a new process" until_true 60 service_restarted
check "the updated service answers" until_true 20 answers
check "its relaunch starts the desktop program" shown_within 90
exit "$failed"
