#!/usr/bin/env bash
# Cross-builds the dependencies of the Windows build with MinGW-w64 into DEST (default
# build/win-deps): googletest from /usr/src/googletest; header-only libraries linked in.
# Each library is built once and cached in DEST.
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
echo "windows-deps: $dest"
