# Shared by the installer's Wine scenarios (installer*.sh): the pieces of the build they need, a
# Wine prefix of their own, the checks, and a newer installer built the way the build makes one.
# The caller sets `name` (for its messages) and `build` first, and runs under Xvfb, since the
# desktop program needs a display.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
dist=$build/dist
setup=$build/veltrano-setup.exe
settings=$build/installer/settings.cmake
window_probe=$build/tests/wine/window_probe.exe
service_probe=$build/platform/service/service_probe.exe
korvid_probe=$build/service/korvid_probe.exe
installed='C:\Program Files\veltrano'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\veltrano'
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'

# Ends with 77 (a skip) when the build lacks one of the given files.
require() {
  local file
  for file in "$@"; do
    [ -f "$file" ] || { echo "$name: SKIPPED, $file is not built"; exit 77; }
  done
}

# Runs the scenario again inside an Xvfb session of its own; fails without xvfb-run.
under_xvfb() {  # the scenario's arguments
  [ -z "${VELTRANO_INSTALLER_XVFB:-}" ] || return 0
  command -v xvfb-run >/dev/null || { echo "$name: FAILED: no xvfb-run to give Wine a display"; exit 1; }
  exec env VELTRANO_INSTALLER_XVFB=1 xvfb-run -a -s "-screen 0 1600x1000x24" bash "$0" "$@"
}

# A fresh prefix under the build folder, removed on exit with everything that ran in it; the
# scenario's own Linux programs (their pids in `pids`) are ended first.
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; rm -rf "$WINEPREFIX" "$work"
}
fresh_prefix() {
  export WINEPREFIX=$build/wineprefix-$name WINEDEBUG=-all
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;winedbg.exe=d"
  # the probe uses the Qt DLLs of the product folder
  export WINEPATH="Z:${dist//\//\\}"
  work=$build/$name-work
  rm -rf "$WINEPREFIX" "$work"; mkdir -p "$WINEPREFIX" "$work"
  wineserver -p
  trap cleanup EXIT
  wine wineboot -u >/dev/null 2>&1
  folder="$WINEPREFIX/drive_c/Program Files/veltrano"
}

# shellcheck source=checks.bash
source "$root/tests/wine/checks.bash"
# "STATE PID" of the installed service, or "error CODE" (1060: there is no such service)
service() { wine "$service_probe" veltrano 2>/dev/null | tr -d '\r'; }
running_pid() {  # prints the pid of the running service; fails unless it runs
  local state pid
  read -r state pid <<<"$(service)"
  [ "$state" = 4 ] && [ "${pid:-0}" -ne 0 ] && echo "$pid"
}
window() { wine "$window_probe" "$@" 2>/dev/null | tr -d '\r'; }  # msvcrt writes CR LF
shown_within() { window wait-visible "$1" >/dev/null; }  # seconds
answers() { wine "$korvid_probe" answers >/dev/null 2>&1; }
absent() { wine "$korvid_probe" absent >/dev/null 2>&1; }
# Runs an installer or the uninstaller; one that waits for an answer nobody gives (a file it
# cannot replace) fails after 5 minutes.
run() { timeout 300 wine "$@"; }
# A registry value's data as `reg query` prints it; fails when there is none.
reg_value() {  # key, value
  local line
  line=$(wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | grep -F "    $2    ") || return 1
  sed -E 's/^ +[^ ]+ +REG_[A-Z_]+ +//' <<<"$line"
}
installed_build() { reg_value "$uninstall_key" Build; }

# The product folder as installed, the uninstaller aside, has exactly the content of FOLDER.
installed_as() { diff -r --exclude=uninstall.exe "$1" "$folder" >/dev/null; }

# Builds DIR/veltrano-setup.exe, build NUMBER, from a copy of the product folder whose two
# programs differ from the built ones (bytes appended past their images, which Windows ignores),
# so that replaced files can be told apart. zlib in place of lzma keeps it quick.
newer_installer() {  # dir, number
  rm -rf "$1/dist"; cp -RL "$dist" "$1/dist"
  printf 'build %s\n' "$2" | tee -a "$1/dist/korvid.exe" >>"$1/dist/veltrano.exe"
  cmake -DSETTINGS="$settings" -DDIST="$1/dist" -DOUT="$1/veltrano-setup.exe" \
    -DBUILD_NUMBER="$2" -DCOMPRESSOR=zlib -P "$root/installer/make_installer.cmake" >/dev/null
}
