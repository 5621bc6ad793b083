#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-fuzz}; seconds=${2:-30}
cd "$root"
# GCC 12's <expected> wants the C++20 concepts level that clang 16 implements (conditionally
# trivial special members) but does not yet announce; say it for it.
clang_expected="-D__cpp_concepts=202002L -Wno-macro-redefined"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCMAKE_CXX_FLAGS="$clang_expected" \
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DVELTRANO_BUILD_FUZZ=ON -DVELTRANO_BUILD_TESTS=OFF -DVELTRANO_BUILD_BENCH=OFF -DVELTRANO_BUILD_APP=OFF >/dev/null
cmake --build "$dir" -j"${JOBS:-2}" --target fuzzers
failed=0
for f in "$dir"/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f"); corpus="$dir/corpus/$name"; mkdir -p "$corpus"
  if "$f" -max_total_time="$seconds" -rss_limit_mb=2048 "$corpus" \
       >"$dir/$name.log" 2>&1; then
    echo "fuzz: $name ok ($(grep -c . "$dir/$name.log") log lines)"
  else
    failed=1; echo "fuzz: $name FAILED"; tail -30 "$dir/$name.log"
  fi
done
exit $failed
