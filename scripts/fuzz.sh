#!/usr/bin/env bash
# Builds the libFuzzer targets (the metadata readers, the upload server's multipart parser and form
# decoder) with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [SECONDS_PER_FUZZER]   (default 30)
# The starting corpus comes from the fixture tools (ffmpeg, heif-enc, exiftool) and hand-laid files; the corpus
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
parsers=(multipart_parser form_decoder)
ninja -C "$build" -j2 metadata_fuzz_corpus "${readers[@]/%/_fuzzer}" "${parsers[@]/#/fuzz_}"

starting="$build/starting-corpus"
if [[ ! -d "$starting" ]]; then
  "$build/library/metadata/fuzz/metadata_fuzz_corpus" "$starting.tmp"
  mv "$starting.tmp" "$starting"
fi

mkdir -p "$build/artifacts"
status=0
# run_fuzzer NAME BINARY [CORPUS_DIR...]: fuzzes for $seconds, growing build/fuzz/corpus/NAME.
run_fuzzer() {
  local name=$1 binary=$2
  shift 2
  local corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  echo "fuzzing $name for ${seconds}s"
  if ! "$binary" "$corpus" "$@" \
      -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/artifacts/${name}-" -print_final_stats=1 2>"$build/$name.log"; then
    echo "$name: the fuzzer found a fault; see $build/$name.log and $build/artifacts/" >&2
    tail -n 40 "$build/$name.log" >&2
    status=1
  else
    grep -E "stat::number_of_executed_units|Done" "$build/$name.log" | tail -n 2
  fi
}

for reader in "${readers[@]}"; do
  run_fuzzer "$reader" "$build/library/metadata/fuzz/${reader}_fuzzer" "$starting/$reader"
done
run_fuzzer multipart_parser "$build/wifi/fuzz_multipart_parser" "$root/wifi/fuzz/corpus/multipart"
run_fuzzer form_decoder "$build/wifi/fuzz_form_decoder"
exit "$status"
