#!/usr/bin/env bash
# Checks a Windows product folder: every DLL that an executable, library or plug-in in it imports
# must be part of Windows or lie in the folder itself (where the loader finds it beside the
# program). Prints what each file imports; exits 1 naming every import that would fail to load.
set -euo pipefail
dir=$(cd "${1:?usage: windows-dll-check.sh DIR}" && pwd)
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}

# DLLs every Windows 10 installation has (lower case); api-ms-win-* sets are matched below.
system_dlls="advapi32 authz bcrypt comctl32 comdlg32 crypt32 d2d1 d3d11 d3d9 d3d12 dnsapi dwmapi dwrite
dxgi fwpuclnt gdi32 imm32 iphlpapi kernel32 mpr msimg32 msvcrt ncrypt netapi32 ntdll ole32
oleaut32 rpcrt4 secur32 setupapi shcore shell32 shlwapi user32 userenv uxtheme version winhttp
winmm winspool.drv ws2_32 wtsapi32 wintrust"

is_system() {
  local name=${1,,}
  name=${name%.dll}
  [[ $name == api-ms-win-* || $name == ext-ms-win-* ]] && return 0
  [[ " ${system_dlls//$'\n'/ } " == *" $name "* ]]
}

in_folder() {  # the loader looks beside the program; names compare without case
  [ -n "$(find "$dir" -maxdepth 1 -iname "$1" -print -quit)" ]
}

missing=0
while IFS= read -r -d '' file; do
  imports=$("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
  echo "${file#"$dir"/}: $(echo $imports)"
  for dll in $imports; do
    if ! is_system "$dll" && ! in_folder "$dll"; then
      echo "  MISSING: ${file#"$dir"/} imports $dll, which is neither part of Windows nor in the folder"
      missing=1
    fi
  done
done < <(find "$dir" -type f \( -iname '*.exe' -o -iname '*.dll' -o -iname '*.so' \) -print0 | sort -z)
[ "$missing" -eq 0 ] && echo "windows-dll-check: every import of $dir is found"
exit "$missing"
