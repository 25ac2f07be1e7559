#!/usr/bin/env bash
# remote_transfer_bench: the dBASE-to-engine copy into a local directory and
# into a database of a `gavrix server` on this machine, whole processes.
#
#   bench/remote_transfer_bench.sh BUILD_DIR [RECORDS] [WORK_DIR]
#
# Writes the benchmark table (gavrix-samples --bench, RECORDS defaulting to
# 1,000,000) into WORK_DIR (default: a temporary directory), starts
# `gavrix server` on 127.0.0.1 at a free port (its configuration, which
# holds a password, chmod 600 in WORK_DIR) and times `gavrix transfer` of
# the same file:
#   local        into a local directory
#   remote-c0    into the server's database, messages uncompressed
#   remote-c6    compressed at level 6
#   remote-enc   uncompressed and enciphered
#   remote-n1    uncompressed, one record per request (--remote-block-records 1)
# Records travel in blocks (the client's default) except in remote-n1.
# Each run's completion line must name every record. Prints wall time,
# records per second and the ratio to the local transfer.
set -euo pipefail

build=${1:?usage: remote_transfer_bench.sh BUILD_DIR [RECORDS] [WORK_DIR]}
records=${2:-1000000}
work=${3:-$(mktemp -d)}
gavrix="$build/cli/gavrix"
samples="$build/samples/gavrix-samples"
[ -x "$gavrix" ] && [ -x "$samples" ] || { echo "build gavrix and gavrix-samples first" >&2; exit 2; }

mkdir -p "$work/source"
rm -rf "$work/dest" "$work/db"
mkdir -p "$work/dest" "$work/db"
"$samples" --bench "$work/source" "$records" >/dev/null
echo "table: $records records, $(du -sh "$work/source" | cut -f1) (bench.dbf + .dbt + .mdx)"

cat >"$work/server.ini" <<'INI'
[Server]
Address=127.0.0.1
Port=0
[Users]
bench=bench password
[Databases]
Bench=db
INI
chmod 600 "$work/server.ini"
"$gavrix" server --config "$work/server.ini" 2>"$work/server.log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.* listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the server did not start:" >&2; cat "$work/server.log" >&2; exit 1; }
echo "server: 127.0.0.1:$port"

now() { date +%s.%N; }
# measure NAME ARGS...: one timed transfer of the table; its wall seconds go
# to $work/NAME.seconds.
measure() {
  local name=$1
  shift
  local start end
  start=$(now)
  if ! "$gavrix" transfer --source-dir "$work/source" --overwrite "$@" >"$work/$name.out" 2>"$work/$name.err"; then
    echo "$name failed:" >&2
    cat "$work/$name.out" "$work/$name.err" >&2
    exit 1
  fi
  end=$(now)
  grep -q "^Transfer completed for table bench.dbf, $records records transferred...$" "$work/$name.out" ||
    { echo "$name: transfer result wrong:" >&2; cat "$work/$name.out" >&2; exit 1; }
  echo "$end - $start" | bc -l >"$work/$name.seconds"
}

remote=(--remote-database Bench --remote-address 127.0.0.1 --remote-port "$port" --user bench
        --login-password "bench password")
measure local --dest-dir "$work/dest"
measure remote-c0 "${remote[@]}" --remote-compression 0
measure remote-c6 "${remote[@]}" --remote-compression 6
measure remote-enc "${remote[@]}" --remote-compression 0 --remote-encryption
measure remote-n1 "${remote[@]}" --remote-compression 0 --remote-block-records 1

local_seconds=$(cat "$work/local.seconds")
for name in local remote-c0 remote-c6 remote-enc remote-n1; do
  seconds=$(cat "$work/$name.seconds")
  printf '%-11s %8.2f s  %10.0f records/s  %6.2f x the local time  %5.1f%% of the local rate\n' "$name" \
    "$seconds" "$(echo "$records / $seconds" | bc -l)" "$(echo "$seconds / $local_seconds" | bc -l)" \
    "$(echo "100 * $local_seconds / $seconds" | bc -l)"
done
