#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test:
#   1. the normal build: every test (unit, concurrency, integration);
#   2. AddressSanitizer + UndefinedBehaviorSanitizer: the unit tests;
#   3. ThreadSanitizer: the concurrency tests;
#   4. the libFuzzer targets, each for a bounded time ($FERRYPIC_FUZZ_SECONDS, default 20 s).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
scripts/setup.sh

jobs=$(nproc)
run_tests() {  # run_tests DIR [ctest options...]
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"$jobs" "$@"
}

echo "== build"
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_tests build/release

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
scripts/build.sh build/asan --tests-only -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERRYPIC_SANITIZE=address,undefined \
  -DFERRYPIC_TESTS=unit -DFERRYPIC_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build/asan -L unit

echo "== concurrency tests under ThreadSanitizer"
scripts/build.sh build/tsan --tests-only -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERRYPIC_SANITIZE=thread \
  -DFERRYPIC_TESTS=concurrency -DFERRYPIC_BENCH=OFF
# ThreadSanitizer needs a fixed address-space layout on kernels with high ASLR entropy.
TSAN_OPTIONS=halt_on_error=1 setarch "$(uname -m)" -R \
  ctest --test-dir build/tsan --output-on-failure --no-tests=error -j"$jobs" -L concurrency

echo "== fuzzing"
scripts/fuzz.sh "${FERRYPIC_FUZZ_SECONDS:-20}"

echo "== all tests passed in $((SECONDS - start)) s"
