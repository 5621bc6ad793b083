#!/usr/bin/env bash
# Cross-builds nghttp2's static library (the library only, no tools) with MinGW-w64 from the
# original tarball of Debian's source package into DEST (default build/win-deps), once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-$root/build/win-deps}
[ -f "$dest/lib/libnghttp2.a" ] && exit 0
. "$root/scripts/debian-source.sh"
src=$dest/src/nghttp2
debian_source nghttp2 "$src" "$dest/src/apt"
tarball=$(ls "$src"/nghttp2_*.orig.tar.* 2>/dev/null | head -1) || true
[ -n "$tarball" ] || { echo "nghttp2-windows: Debian's nghttp2 source package did not download" >&2; exit 1; }
rm -rf "$src/tree" && mkdir -p "$src/tree"
tar -xf "$tarball" -C "$src/tree" --strip-components=1
cmake -S "$src/tree" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_INSTALL_PREFIX="$dest" \
  -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF \
  -DBUILD_TESTING=OFF -Wno-dev >/dev/null
cmake --build "$src/build" -j2 >/dev/null
cmake --install "$src/build" >/dev/null
echo "nghttp2-windows: $dest/lib/libnghttp2.a"
