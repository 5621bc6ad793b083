#!/usr/bin/env bash
# Configures and builds the one Windows build folder (default build-win): korvid.exe, zerv.dll,
# the tests and, against the Qt SDK for MinGW in ../shared/toolchains, veltrano.exe and
# data/app.so. The SDK is extracted into the build folder once. Then lays the product out in
# BUILD/dist, checks that every DLL it imports is there and packs it into the installer
# BUILD/veltrano-setup.exe. Without the SDK the Qt parts and the installer are left out and the
# script ends with 77 (a skip) after the build, unless ALLOWED_SKIPS (names separated by spaces)
# holds "windows-qt".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build-win}" && cd "${1:-$root/build-win}" && pwd)
deps=${WIN_DEPS:-$root/build/win-deps}
jobs=${JOBS:-2}
# shellcheck source=shared-path.sh
. "$root/scripts/shared-path.sh"
sdk_archive=${QT_SDK_ARCHIVE:-$(shared_path toolchains/qt6.4.2-mingw64.tar.xz)}
sdk=$build/qt6.4.2-mingw64

export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
"$root/scripts/windows-deps.sh" "$deps"

args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake")
if [ -f "$sdk_archive" ]; then
  if [ ! -f "$sdk/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
    rm -rf "$sdk"
    tar -xJf "$sdk_archive" -C "$build"
  fi
  # Qt's toolchain file finds the SDK and chain-loads ours (compiler, Wine as the emulator);
  # moc, rcc and uic are Debian's native host tools of the same Qt version.
  args=(-DCMAKE_TOOLCHAIN_FILE="$sdk/lib/cmake/Qt6/qt.toolchain.cmake"
        -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
else
  echo "windows-qt: no Qt SDK at $sdk_archive, building without the host and the app" >&2
  without_qt=1
fi

# a folder configured with another toolchain starts afresh
fresh=()
if [ -f "$build/CMakeCache.txt" ] &&
   ! grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=${args[0]#-DCMAKE_TOOLCHAIN_FILE=}" "$build/CMakeCache.txt"; then
  fresh=(--fresh)
fi
cmake "${fresh[@]}" -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DVELTRANO_WIN_DEPS="$deps" -DVELTRANO_BUILD_BENCH=OFF "${args[@]}" >/dev/null
cmake --build "$build" -j"$jobs"
cmake --build "$build" --target dist
# the installer packs the product folder, which needs the host and the app
[ -n "${without_qt:-}" ] || cmake --build "$build" --target installer
if [ -n "${without_qt:-}" ] && [[ " ${ALLOWED_SKIPS:-} " != *" windows-qt "* ]]; then
  echo "windows-qt: SKIPPED the host and the app (no Qt SDK), which ALLOWED_SKIPS does not expect" >&2
  exit 77
fi
