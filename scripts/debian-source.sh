# Sourced by the scripts that build from Debian's source packages.
# debian_source PACKAGE DIR STATE downloads Debian's source of PACKAGE into DIR through a private
# apt state in STATE whose deb-src entries are the machine's own deb entries: the system's apt
# configuration stays as it is.
debian_source() {  # package dir state
  local apt=$3
  local opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/sources.list.d"
              -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache")
  if [ ! -d "$apt/lists" ]; then
    mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt/sources.list.d/$(basename "$f")"
    done
    if [ -f /etc/apt/sources.list ]; then
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt/sources.list.d/sources.list"
    fi
    apt-get "${opts[@]}" update -qq
  fi
  mkdir -p "$2"
  # a source file the registry lacks makes apt-get fail after the rest is downloaded
  (cd "$2" && apt-get "${opts[@]}" source --download-only "$1" >/dev/null 2>&1) || true
}
