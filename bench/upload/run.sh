#!/bin/sh
# One upload of SIZE_MB (default 2048) over loopback to ferrypic-cli serve, against writing the
# same number of bytes to the same disk with dd and against a small Node.js busboy server, in one
# run (best of ROUNDS, default 2). Prints throughputs, ratios and the peak memory (VmHWM) of each server.
#
# Usage: bench/upload/run.sh BUILD_DIR [SIZE_MB]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?Usage: run.sh BUILD_DIR [SIZE_MB]}" && pwd)
size_mb=${2:-2048}
bytes=$((size_mb * 1024 * 1024))
cli="$build/app/ferrypic-cli"
client="$build/bench/upload/upload_client"
[ -d "$here/node_modules/busboy" ] || (cd "$here" && npm ci --no-audit --no-fund >&2)

work=$(mktemp -d "${TMPDIR:-/tmp}/ferrypic-upload-bench.XXXXXX")
server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/home/Documents" "$work/home/tmp" "$work/peer/folder" "$work/peer/tmp"

# Waits for "Port N" on the server's output file and prints N.
port_of() {
  for _ in $(seq 100); do
    p=$(sed -n 's/^Port \([0-9]*\)$/\1/p' "$1")
    [ -n "$p" ] && { echo "$p"; return; }
    sleep 0.1
  done
  echo "server did not start" >&2; exit 1
}
peak_kb() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status"; }
settle() { sync; }
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }

# Each contender runs ROUNDS times, alternating, and keeps its best time: the disk's write-back
# of one round must not be charged to the next contender.
rounds=${ROUNDS:-2}
best() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b < a) print b; else print a }'; }
dd_s=; ours_s=; peer_s=; ours_kb=0; peer_kb=0
for round in $(seq "$rounds"); do
  settle
  start=$(date +%s.%N)
  dd if=/dev/zero of="$work/dd.bin" bs=1M count="$size_mb" status=none
  dd_s=$(best "$dd_s" "$(calc "$(date +%s.%N) - $start")")
  rm -f "$work/dd.bin"; settle

  FERRYPIC_HOME= "$cli" --home "$work/home" serve --loopback --port 0 --no-access-code > "$work/serve.out" &
  server_pid=$!
  port=$(port_of "$work/serve.out")
  ours_s=$(best "$ours_s" "$("$client" "$port" "$bytes" big.bin)")
  kb=$(peak_kb "$server_pid"); [ "$kb" -gt "$ours_kb" ] && ours_kb=$kb
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=
  [ "$(stat -c %s "$work/home/Documents/big.bin")" = "$bytes" ] || { echo "upload incomplete" >&2; exit 1; }
  rm -f "$work/home/Documents/big.bin"; settle

  node "$here/busboy_server.mjs" "$work/peer/folder" "$work/peer/tmp" > "$work/peer.out" &
  server_pid=$!
  port=$(port_of "$work/peer.out")
  peer_s=$(best "$peer_s" "$("$client" "$port" "$bytes" big.bin)")
  kb=$(peak_kb "$server_pid"); [ "$kb" -gt "$peer_kb" ] && peer_kb=$kb
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=
  rm -f "$work/peer/folder/big.bin"
done

mbps() { calc "$size_mb / $1"; }
printf 'upload of %d MB over loopback, best of %d rounds\n' "$size_mb" "$rounds"
printf '  dd to the same disk     %8s s  %8s MB/s\n' "$dd_s" "$(mbps "$dd_s")"
printf '  ferrypic-cli serve      %8s s  %8s MB/s  peak memory %d MB\n' "$ours_s" "$(mbps "$ours_s")" $((ours_kb / 1024))
printf '  node + busboy           %8s s  %8s MB/s  peak memory %d MB\n' "$peer_s" "$(mbps "$peer_s")" $((peer_kb / 1024))
printf 'ratio ours/dd speed       %s  (goal >= 0.8)\n' "$(calc "$dd_s / $ours_s")"
printf 'ratio ours/busboy speed   %s  (goal > 1)\n' "$(calc "$peer_s / $ours_s")"
