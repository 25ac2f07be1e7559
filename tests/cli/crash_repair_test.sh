#!/usr/bin/env bash
# SIGKILL at points of a transfer, with one and two threads: the table left
# behind verifies (at most with notes that name `gavrix repair`); repair
# reports what it kept, and the repaired table verifies without a note and
# holds exactly that many records, the first ones of the source in order.
# Usage: crash_repair_test.sh GAVRIX SAMPLES WORK_DIR
set -euo pipefail
gavrix=$1 samples=$2 work=$3
rm -rf "$work"
mkdir -p "$work/src"
"$samples" --bench "$work/src" 300000 >/dev/null
fail() { echo "$1"; shift; for f in "$@"; do cat "$f"; done; exit 1; }
rows() { python3 -c 'import csv, sys; print(sum(1 for _ in csv.reader(sys.stdin)) - 1)' <"$1"; }

# The whole copy: every killed copy's dump must be a prefix of its dump.
"$gavrix" transfer --source-dir "$work/src" --dest-dir "$work/full" >/dev/null
"$gavrix" dump "$work/full" bench >"$work/full.csv"

for threads in 1 2; do
  for delay in 0.1 0.4 0.9; do
    run="$work/t$threads-$delay"
    "$gavrix" transfer --source-dir "$work/src" --dest-dir "$run" --threads "$threads" >"$run.log" 2>&1 &
    pid=$!
    for _ in $(seq 600); do
      grep -q "Beginning transfer of table bench.dbf" "$run.log" && break
      sleep 0.05
    done
    sleep "$delay"
    kill -KILL "$pid"
    wait "$pid" || true
    what="threads $threads, killed ${delay}s in"
    "$gavrix" verify "$run" bench >"$run.verify" || fail "$what: the killed copy does not verify" "$run.verify"
    if grep -v "^Note: .*'gavrix repair $run bench'" "$run.verify" | grep -q .; then
      fail "$what: verify says more than notes" "$run.verify"
    fi
    "$gavrix" repair "$run" bench >"$run.repair" || fail "$what: repair failed" "$run.repair"
    kept=$(sed -nE 's/^Table bench repaired: ([0-9]+) records .*/\1/p' "$run.repair")
    [ -n "$kept" ] || fail "$what: no repair line" "$run.repair"
    "$gavrix" verify "$run" bench >"$run.verify" || fail "$what: the repaired table does not verify" "$run.verify"
    [ ! -s "$run.verify" ] || fail "$what: verify after repair is not silent" "$run.verify"
    "$gavrix" dump "$run" bench >"$run.csv"
    [ "$(rows "$run.csv")" -eq "$kept" ] || fail "$what: repair says $kept records, the dump differs" "$run.repair"
    head -c "$(stat -c %s "$run.csv")" "$work/full.csv" | cmp -s - "$run.csv" ||
      fail "$what: the repaired records are not the first $kept of the source" "$run.repair"
    echo "$what: $(cat "$run.repair")"
    rm -rf "$run" "$run.csv"
  done
done
rm -rf "$work"
