#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time, from its checked-in
# seeds; a target whose coverage stays under its floor fails, as a harness that stopped reaching
# past its first checks would.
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
  name=$(basename "$f"); corpus="$dir/corpus/$name"; log="$dir/$name.log"; mkdir -p "$corpus"
  # Written by veltrano_fuzz: the coverage floor, the checked-in seeds, the dictionary.
  floor=; seeds=(); dict=()
  while IFS='=' read -r key value; do
    case $key in
      floor) floor=$value ;;
      seeds) seeds=("$value") ;;
      dict) dict=("-dict=$value") ;;
    esac
  done <"$f.run"
  # New inputs go to the first folder; the seeds are only read.
  if ! "$f" -max_total_time="$seconds" -rss_limit_mb=2048 "${dict[@]}" "$corpus" "${seeds[@]}" \
       >"$log" 2>&1; then
    failed=1; echo "fuzz: $name FAILED"; tail -30 "$log"; continue
  fi
  # The closing status line: "#runs DONE cov: N ft: N corp: N/size ..."
  read -r cov ft corp < <(awk '$2 == "DONE" { split($8, c, "/"); print $4, $6, c[1] }' "$log") || true
  if [ "${cov:-0}" -lt "$floor" ]; then
    failed=1; echo "fuzz: $name FAILED: coverage ${cov:-none} under the floor $floor"
  else
    echo "fuzz: $name ok (cov $cov, ft $ft, corpus $corp; floor $floor)"
  fi
done
exit $failed
