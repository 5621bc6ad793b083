# Sourced: shared_path REL prints the path of ../shared/REL (toolchains, test peers). The shared
# folder sits beside the project; a clone made elsewhere (a CI clone, say) finds it beside the
# repository it was cloned from.
shared_path() {
  local root here origin
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  here=$root/../shared/$1
  origin=$(git -C "$root" remote get-url origin 2>/dev/null || true)
  if [ ! -e "$here" ] && [ -d "$origin" ]; then
    here=$(cd "$origin" && pwd)/../shared/$1
  fi
  echo "$here"
}
