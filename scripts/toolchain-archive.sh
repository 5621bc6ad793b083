# Sourced: toolchain_archive NAME prints the path of ../shared/toolchains/NAME. The shared folder
# sits beside the project; a clone made elsewhere (a CI clone, say) finds it beside the
# repository it was cloned from.
toolchain_archive() {
  local root here origin
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  here=$root/../shared/toolchains/$1
  origin=$(git -C "$root" remote get-url origin 2>/dev/null || true)
  if [ ! -f "$here" ] && [ -d "$origin" ]; then
    here=$(cd "$origin" && pwd)/../shared/toolchains/$1
  fi
  echo "$here"
}
