#!/usr/bin/env bash
# Builds the metadata readers' libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [SECONDS_PER_FUZZER]   (default 30)
# Seeds come from the fixture tools (ffmpeg, heif-enc, exiftool) and hand-laid files; the corpus
# grown by each run is kept in build/fuzz/corpus/<reader> for the next run. Crashes are written to
# build/fuzz/artifacts/ and make the script fail.
set -euo pipefail

seconds="${1:-30}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFERRYPIC_FUZZ=ON -DFERRYPIC_BENCH=OFF \
  -DFERRYPIC_TESTS=unit >/dev/null
readers=(jpeg png heif tiff quicktime)
ninja -C "$build" -j2 metadata_fuzz_seeds "${readers[@]/%/_fuzzer}"

seeds="$build/seeds"
if [[ ! -d "$seeds" ]]; then
  "$build/library/metadata/fuzz/metadata_fuzz_seeds" "$seeds.tmp"
  mv "$seeds.tmp" "$seeds"
fi

mkdir -p "$build/artifacts"
status=0
for reader in "${readers[@]}"; do
  corpus="$build/corpus/$reader"
  mkdir -p "$corpus"
  echo "fuzzing $reader for ${seconds}s"
  if ! "$build/library/metadata/fuzz/${reader}_fuzzer" "$corpus" "$seeds/$reader" \
      -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/artifacts/${reader}-" -print_final_stats=1 2>"$build/$reader.log"; then
    echo "$reader: the fuzzer found a fault; see $build/$reader.log and $build/artifacts/" >&2
    tail -n 40 "$build/$reader.log" >&2
    status=1
  else
    grep -E "stat::number_of_executed_units|Done" "$build/$reader.log" | tail -n 2
  fi
done
exit "$status"
