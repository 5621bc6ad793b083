#!/usr/bin/env bash
# Puts lwIP's source, from the original tarball of Debian's `lwip` source package, into DEST
# (default build/third_party/lwip) once; CMake compiles it with the proxy core's own options.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-$root/build/third_party/lwip}
[ -f "$dest/src/core/tcp.c" ] && exit 0
cache=$(dirname "$dest")
. "$root/scripts/debian-source.sh"
debian_source lwip "$cache/lwip-debian" "$cache/apt"
tarball=$(ls "$cache"/lwip-debian/lwip_*.orig.tar.* 2>/dev/null | head -1) || true
[ -n "$tarball" ] || { echo "lwip-source: Debian's lwip source package did not download" >&2; exit 1; }
rm -rf "$dest.partial" && mkdir -p "$dest.partial"
tar -xf "$tarball" -C "$dest.partial" --strip-components=1
mv "$dest.partial" "$dest"
echo "lwip-source: $dest"
