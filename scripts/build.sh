#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh DIR [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
cmake -G Ninja -S . -B "$dir" -Wno-dev "$@" >/dev/null
cmake --build "$dir" -- -j"$(nproc)"
