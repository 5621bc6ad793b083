#!/usr/bin/env bash
# The installer veltrano-setup.exe under Wine, in a fresh prefix of its own, with a display
# (Xvfb) for the desktop program:
# - installed very silently, it puts the product folder into Program Files\veltrano with the
#   uninstaller, writes the Apps & Features entry, the machine's start with Windows and both
#   shortcuts, and installs and starts the service; veltrano.exe starts from the installed folder;
# - a newer installer, run with the app's command line over the running install, closes the
#   desktop program, replaces the files, leaves the service running (in a new process) and starts
#   the desktop program again;
# - the uninstaller closes the program and removes the service, the files, the shortcuts, the
#   start with Windows and the entry.
# Exit codes: 0 all checks passed; 1 a check failed, or there is no xvfb-run; 77 skipped: the build
# lacks the installer or a program the checks use.
set -uo pipefail
name=installer
build=$(cd "${1:?usage: installer.sh BUILD_DIR}" && pwd)
# shellcheck source=installer_lib.bash
. "$(dirname "$0")/installer_lib.bash"
require "$setup" "$settings" "$window_probe" "$service_probe" "$korvid_probe"
under_xvfb "$@"
fresh_prefix

start_app() {  # args...; sets app to the pid of its Wine loader
  wine "$installed\\veltrano.exe" "$@" >>"$work/veltrano.log" 2>&1 &
  app=$!
}
app_ended() { ! kill -0 "$app" 2>/dev/null; }
no_window() { window visible; [ $? -eq 2 ]; }
run_entry_gone() { ! reg_value "$run_key" veltrano; }
entry_gone() { ! wine reg query "$uninstall_key" >/dev/null 2>&1; }
service_answers() { until_true 20 answers; }
value_is() {  # key, value, expected data
  [ "$(reg_value "$1" "$2")" = "$3" ]
}
entry_is_complete() {
  local size
  value_is "$uninstall_key" DisplayName orbisel && value_is "$uninstall_key" Publisher orbisel &&
    value_is "$uninstall_key" DisplayVersion 1.1.24 &&
    value_is "$uninstall_key" DisplayIcon "$installed\\veltrano.exe,0" &&
    value_is "$uninstall_key" UninstallString "\"$installed\\uninstall.exe\"" &&
    size=$(reg_value "$uninstall_key" EstimatedSize) && [ $((size)) -gt 1000 ]
}
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/orbisel.lnk"
desktop="$WINEPREFIX/drive_c/users/Public/Desktop/orbisel.lnk"

# A fresh installation, as an administrator deploys it.
check "a very silent installation ends with 0" \
  run "$setup" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP-
check "the installed folder holds the product folder" installed_as "$dist"
check "the uninstaller is written" test -f "$folder/uninstall.exe"
check "the Apps & Features entry is orbisel 1.1.24 with its icon, size and uninstaller" \
  entry_is_complete
check "the entry holds the build number 10029" test "$(installed_build)" = 0x272d
check "Windows starts the program hidden for every user" \
  value_is "$run_key" veltrano "\"$installed\\veltrano.exe\" --hidden"
check "the Start-menu and desktop shortcuts are there" test -f "$start_menu" -a -f "$desktop"
first=$(running_pid)
check "the service is installed and running" test -n "$first"
check "the service answers on its channel" service_answers
start_app
check "veltrano.exe starts from the installed folder and shows its window" \
  shown_within 120

# An update from the app: the newer installer with the app's command line, the app running.
newer_installer "$work" 10030
check "the newer installer ends with 0 over the running install" \
  run "$work/veltrano-setup.exe" /SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS
check "it closed the running program" until_true 20 app_ended
check "the installed folder holds the newer files" installed_as "$work/dist"
check "the entry holds the newer build number 10030" test "$(installed_build)" = 0x272e
second=$(running_pid)
check "the service runs again, in a new process" test -n "$second" -a "$second" != "$first"
check "the service answers after the update" service_answers
check "the program is started again after the update" shown_within 120

# The uninstaller, with the program running. It works from a copy of itself in the temporary
# folder, so it is done when the installed folder is gone.
check "the uninstaller starts" run "$installed\\uninstall.exe" /S
check "the installed folder is removed" until_true 60 test ! -e "$folder"
check "the program is closed" no_window
check "the service is removed (error 1060)" test "$(service)" = "error 1060"
check "nothing answers on the service's channel" absent
check "the shortcuts are removed" test ! -e "$start_menu" -a ! -e "$desktop"
check "the start with Windows is removed" run_entry_gone
check "the Apps & Features entry is removed" entry_gone
exit "$failed"
