#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the service in the foreground.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build build -j"${JOBS:-2}" --target korvid
echo "korvid: serving /run/veltrano.sock (Ctrl-C ends it)"
exec build/core/windows/cmd/korvid/korvid run
