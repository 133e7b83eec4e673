#!/usr/bin/env bash
# Configures and builds one build tree:
#   scripts/build.sh DIR [--tests-only] [cmake options...]
# --tests-only builds just the test programs the tree defines (and what they link), not the
# applications or benchmarks: enough for the sanitizer builds.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
tests_only=false
if [[ "${1:-}" == "--tests-only" ]]; then
  tests_only=true
  shift
fi
cmake -G Ninja -S . -B "$dir" -Wno-dev "$@" >/dev/null
if $tests_only; then
  mapfile -t targets < <(ninja -C "$dir" -t targets all | grep -E '_tests: CXX_EXECUTABLE_LINKER' |
    cut -d: -f1)
  ninja -C "$dir" -j"$(nproc)" "${targets[@]}"
else
  cmake --build "$dir" -- -j"$(nproc)"
fi
