#!/usr/bin/env bash
# Sets up the machine, builds Ferrypic and runs it: scripts/run.sh [ferrypic-cli arguments...]
# Without arguments it shows where Ferrypic keeps things and the stored sort order.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [[ $# -eq 0 ]]; then
  build/release/app/ferrypic-cli paths
  build/release/app/ferrypic-cli sort
else
  exec build/release/app/ferrypic-cli "$@"
fi
