#!/usr/bin/env bash
# `dump --index --from --to` and `find` on AREACODES.DB (a Paradox table with
# a primary index on AC and the no-case index "ste" on State), transferred to
# a directory: the range is exactly the CA rows of the whole dump in 'ste'
# order, whatever the case of the key; find gives the header and one row; a
# missing key exits 1. (remote_lookup_test.sh compares a server's answers
# with these.)
# Usage: index_range_test.sh GAVRIX SOURCE_DIR WORK_DIR
set -euo pipefail
gavrix=$1 source=$2 work=$3
if [ ! -f "$source/AREACODES.DB" ]; then
  echo "AREACODES.DB not found in $source: skipped"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/dest"
fail() { echo "$*"; exit 1; }

"$gavrix" transfer --source-dir "$source" --table AREACODES.DB --dest-dir "$work/dest" --overwrite >/dev/null

# Every record in 'ste' order, and the CA ones among them (State is the
# second field; the area code before it is never quoted).
"$gavrix" dump "$work/dest" AREACODES --index ste >"$work/all.csv"
{ head -n 1 "$work/all.csv"; grep -E '^[^,]*,CA,' "$work/all.csv"; } >"$work/ca.csv"
[ "$(wc -l <"$work/ca.csv")" -gt 10 ] || fail "too few CA rows in the dump: $(cat "$work/ca.csv")"

"$gavrix" dump "$work/dest" AREACODES --index ste --from CA --to CA >"$work/range.csv"
cmp -s "$work/range.csv" "$work/ca.csv" || fail "range CA..CA differs from the CA rows: $(diff "$work/ca.csv" "$work/range.csv")"
"$gavrix" dump "$work/dest" AREACODES --index ste --from ca --to ca >"$work/range_lower.csv"
cmp -s "$work/range_lower.csv" "$work/ca.csv" || fail "range ca..ca differs from the CA rows"
"$gavrix" find "$work/dest" AREACODES --index Primary 212 >"$work/find.csv"
[ "$(wc -l <"$work/find.csv")" -eq 2 ] && grep -q '^212,NY,' "$work/find.csv" ||
  fail "find 212: $(cat "$work/find.csv")"
"$gavrix" find "$work/dest" AREACODES --index ste --nearest CB >"$work/nearest.csv"
grep -q '^[^,]*,CO,' "$work/nearest.csv" || fail "find --nearest CB: $(cat "$work/nearest.csv")"
rc=0
"$gavrix" find "$work/dest" AREACODES --index Primary 999 >"$work/missing.out" 2>&1 || rc=$?
[ "$rc" -eq 1 ] && grep -q "No record with key '999'" "$work/missing.out" ||
  fail "find 999: exit $rc, $(cat "$work/missing.out")"

rm -rf "$work"
