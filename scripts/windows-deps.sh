#!/usr/bin/env bash
# Cross-builds the dependencies of the Windows build with MinGW-w64 into DEST (default
# build/win-deps): googletest from /usr/src/googletest; header-only libraries linked in; the others
# from Debian's own source packages. Each library is built once and cached in DEST.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-$root/build/win-deps}
mkdir -p "$dest/include" "$dest/src"
toolchain=$root/cmake/mingw-w64-x86_64.cmake

[ -e "$dest/include/nlohmann" ] || ln -s /usr/include/nlohmann "$dest/include/nlohmann"

if [ ! -f "$dest/lib/libgtest.a" ]; then
  cmake -S /usr/src/googletest -B "$dest/src/googletest" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$dest" -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$dest/src/googletest" -j2 >/dev/null
  cmake --install "$dest/src/googletest" >/dev/null
fi
. "$root/scripts/debian-source.sh"
"$root/scripts/lwip-source.sh"

# libqrencode, from the original tarball of Debian's source package
if [ ! -f "$dest/lib/libqrencode.a" ]; then
  debian_source qrencode "$dest/src/qrencode" "$dest/src/apt"
  tarball=$(ls "$dest"/src/qrencode/qrencode_*.orig.tar.* | head -1)
  rm -rf "$dest/src/qrencode/tree" && mkdir -p "$dest/src/qrencode/tree"
  tar -xf "$tarball" -C "$dest/src/qrencode/tree" --strip-components=1
  cmake -S "$dest/src/qrencode/tree" -B "$dest/src/qrencode/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$dest" -DBUILD_SHARED_LIBS=OFF \
    -DWITH_TOOLS=OFF -DWITH_TESTS=OFF -DWITHOUT_PNG=ON -Wno-dev >/dev/null
  cmake --build "$dest/src/qrencode/build" -j2 >/dev/null
  cmake --install "$dest/src/qrencode/build" >/dev/null
fi

# libsodium and libb2 for the WireGuard device, from the original tarballs of Debian's source
# packages, built with their own configure scripts as static libraries.
autotools_from_debian() {  # package library-file configure-options...
  local pkg=$1 lib=$2
  shift 2
  [ -f "$dest/lib/$lib" ] && return 0
  debian_source "$pkg" "$dest/src/$pkg" "$dest/src/apt"
  local tarball
  tarball=$(ls "$dest/src/$pkg/${pkg}_"*.orig.tar.* | head -1)
  rm -rf "$dest/src/$pkg/tree" && mkdir -p "$dest/src/$pkg/tree"
  tar -xf "$tarball" -C "$dest/src/$pkg/tree" --strip-components=1
  (cd "$dest/src/$pkg/tree" &&
   { [ -x configure ] || autoreconf -fi >/dev/null 2>&1; } &&
   ./configure --host=x86_64-w64-mingw32 --prefix="$dest" --enable-static --disable-shared "$@" >/dev/null &&
   make -j2 >/dev/null 2>&1 && make install >/dev/null)
}
autotools_from_debian libsodium libsodium.a
autotools_from_debian libb2 libb2.a --disable-native --disable-openmp

# nghttp2 for the proxy core's XHTTP path
"$root/scripts/nghttp2-windows.sh" "$dest"

# OpenSSL's libcrypto for the proxy core: the static SDK cross-built from Debian's source (its
# recipe is beside the archive).
if [ ! -f "$dest/openssl3-mingw64/openssl-mingw64.cmake" ]; then
  # shellcheck source=shared-path.sh
  . "$root/scripts/shared-path.sh"
  tar -xJf "$(shared_path toolchains/openssl3-mingw64.tar.xz)" -C "$dest"
fi

echo "windows-deps: $dest"
