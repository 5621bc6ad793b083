#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds and runs every test: the Linux build,
# the same tests under AddressSanitizer + UndefinedBehaviorSanitizer, the concurrent suites under
# ThreadSanitizer, the fuzzers for a bounded time, and the Windows build under Wine. Run as root
# (namespaces, the service's own paths).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"

export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
jobs=${JOBS:-2}
status=0

stage() { echo; echo "=== $* ==="; }

# Here (as root, with every tool installed) every test can run: a skipped one fails the stage,
# unless ALLOWED_SKIPS (names separated by spaces) expects it.
check_skips() {  # ctest log
  local name bad=0
  for name in $(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (Skipped)$/\1/p' "$1"); do
    if [[ " ${ALLOWED_SKIPS:-} " != *" $name "* ]]; then
      echo "test $name was skipped"; bad=1
    fi
  done
  return "$bad"
}

runner=()  # what ctest runs under
run_ctest() {  # dir, ctest args...
  local dir=$1; shift
  (cd "$dir" && "${runner[@]}" ctest --output-on-failure -j"$jobs" --timeout 900 "$@" | tee ctest.log
   exit "${PIPESTATUS[0]}") || status=1
  check_skips "$dir/ctest.log" || status=1
}

build_and_test() {  # dir, cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  run_ctest "$dir"
}

stage "format"
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror || status=1

stage "linux build and tests"
build_and_test build -DCMAKE_BUILD_TYPE=RelWithDebInfo

stage "sanitizer build and tests (ASan + UBSan)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DVELTRANO_SANITIZE=ON -DVELTRANO_BUILD_BENCH=OFF

stage "thread sanitizer: the concurrent suites"
# setarch -R: the sanitizer's fixed memory layout needs the address space unrandomized.
tsan_suites=(base_test ipc_test platform_tcp_test proxy_relay_test proxy_tun_inbound_test
             proxy_tls_test proxy_vless_test proxy_vless_peer_test proxy_xhttp_test service_state_test
             service_test bridge_test tunnel_api_test tunnel_core_test wireguard_test)
cmake -S . -B build-tsan -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=Debug -DVELTRANO_TSAN=ON \
  -DVELTRANO_BUILD_APP=OFF -DVELTRANO_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target "${tsan_suites[@]}"
tsan_regex="^($(IFS='|'; echo "${tsan_suites[*]}"))\$"
runner=(setarch "$(uname -m)" -R)
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest build-tsan -R "$tsan_regex"
runner=()

stage "fuzzers (bounded)"
"$root/scripts/fuzz.sh" build-fuzz "${FUZZ_SECONDS:-30}" || status=1

stage "windows build and tests under wine"
"$root/scripts/windows-qt.sh" "$root/build-win" || status=1
"$root/scripts/wine-tests.sh" build-win || status=1

stage "result"
if [ "$status" -eq 0 ]; then echo "all test stages passed"; else echo "some test stage FAILED"; fi
exit "$status"
