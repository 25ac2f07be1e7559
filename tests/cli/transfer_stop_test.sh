#!/usr/bin/env bash
# Ctrl+C and SIGTERM in the middle of a transfer: the tool stops between two
# records, closes the table it was writing with every record copied so far
# (the table opens and verifies), says so in the log and exits 128 + the
# signal's number.
# Usage: transfer_stop_test.sh GAVRIX SAMPLES WORK_DIR
set -euo pipefail
gavrix=$1 samples=$2 work=$3
rm -rf "$work"
mkdir -p "$work/src"
"$samples" --bench "$work/src" 300000 >/dev/null

for signal in INT TERM; do
  log="$work/$signal.out"
  "$gavrix" transfer --source-dir "$work/src" --dest-dir "$work/dest" --overwrite --log "$work/$signal.log" \
    >"$log" 2>&1 &
  pid=$!
  # The signal comes once records are being copied.
  for _ in $(seq 600); do
    grep -q "Beginning transfer of table bench.dbf" "$log" && break
    sleep 0.1
  done
  sleep 0.5
  kill -s "$signal" "$pid"
  rc=0
  wait "$pid" || rc=$?
  expected=$([ "$signal" = INT ] && echo 130 || echo 143)
  [ "$rc" -eq "$expected" ] || { echo "SIG$signal: exit $rc, expected $expected"; cat "$log"; exit 1; }
  line=$(grep "Transfer stopped by the user in table bench.dbf, " "$log") ||
    { echo "SIG$signal: no stop line"; cat "$log"; exit 1; }
  records=$(sed -E 's/.*, ([0-9]+) records transferred\.\.\./\1/' <<<"$line")
  [ "$records" -gt 0 ] && [ "$records" -lt 300000 ] || { echo "SIG$signal: $line"; exit 1; }
  cmp -s "$work/$signal.log" "$log" ||
    { echo "SIG$signal: --log file differs from the status lines"; exit 1; }
  "$gavrix" verify "$work/dest" bench || { echo "SIG$signal: the stopped table does not verify"; exit 1; }
  count=$("$gavrix" dump "$work/dest" bench |
    python3 -c 'import csv, sys; print(sum(1 for _ in csv.reader(sys.stdin)) - 1)')
  [ "$count" -eq "$records" ] || { echo "SIG$signal: table holds $count records, the log says $records"; exit 1; }
done
rm -rf "$work"
