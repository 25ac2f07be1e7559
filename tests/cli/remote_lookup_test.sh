#!/usr/bin/env bash
# `gavrix dump --index --from --to` and `gavrix find` on a table transferred
# to a directory and to a database of a `gavrix server` process: the tool
# prints the same bytes and exits alike both ways, for every lookup below.
# Usage: remote_lookup_test.sh GAVRIX SOURCE_DIR WORK_DIR
# SOURCE_DIR holds AREACODES.DB (the test is skipped, exit 77, without it).
set -euo pipefail
gavrix=$1 source=$2 work=$3
[ -f "$source/AREACODES.DB" ] || { echo "AREACODES.DB not in $source: skipped"; exit 77; }
# The lookups need the tool's find command and dump's key range.
"$gavrix" find --help >/dev/null 2>&1 || { echo "this gavrix has no find command: skipped"; exit 77; }
rm -rf "$work"
mkdir -p "$work/src" "$work/local" "$work/sales"
for f in "$source"/AREACODES.*; do cp "$f" "$work/src/"; done

config="$work/server.ini" log="$work/server.log"
printf '[Server]\nAddress=127.0.0.1\nPort=0\n[Users]\nuser=secret\n[Databases]\nSales=%s\n' "$work/sales" >"$config"
chmod 600 "$config"
"$gavrix" server --config "$config" 2>"$log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
port=
for _ in $(seq 300); do
  port=$(sed -nE 's/.*listening on 127\.0\.0\.1:([0-9]+).*/\1/p' "$log" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the server did not start"; cat "$log"; exit 1; }
remote=(--remote-database Sales --remote-port "$port" --user user --login-password secret)

"$gavrix" transfer --source-dir "$work/src" --table AREACODES.DB --dest-dir "$work/local" --overwrite >/dev/null
"$gavrix" transfer --source-dir "$work/src" --table AREACODES.DB "${remote[@]}" --overwrite >/dev/null

# Each lookup: the command, then its arguments after the table's place
# (KEY last for find).
lookups=(
  "dump|--index ste"
  "dump|--index ste --from CA --to CA"
  "dump|--index ste --from ca --to ca"
  "dump|--index ste --from NY --to TX"
  "dump|--index Primary --from 200 --to 299"
  "dump|--index Primary --from 999 --to 100"
  "find|--index Primary 212"
  "find|--index Primary 000"
  "find|--index Primary 000 --nearest"
  "find|--index ste ca"
  "find|--index ste zz --nearest"
)
failures=0
for lookup in "${lookups[@]}"; do
  command=${lookup%%|*}
  read -r -a args <<<"${lookup#*|}"
  rc_local=0 rc_remote=0
  "$gavrix" "$command" "$work/local" AREACODES "${args[@]}" >"$work/local.out" 2>"$work/local.err" || rc_local=$?
  "$gavrix" "$command" "${remote[@]}" AREACODES "${args[@]}" >"$work/remote.out" 2>"$work/remote.err" ||
    rc_remote=$?
  if [ "$rc_local" -gt 1 ] || [ "$rc_local" -ne "$rc_remote" ] || ! cmp -s "$work/local.out" "$work/remote.out" ||
    ! cmp -s "$work/local.err" "$work/remote.err"; then
    echo "$command ${args[*]}: local exit $rc_local, remote exit $rc_remote"
    diff "$work/local.out" "$work/remote.out" | head -n 10 || true
    diff "$work/local.err" "$work/remote.err" | head -n 10 || true
    failures=$((failures + 1))
  fi
done

# The CA rows of the range are exactly those of the whole walk by 'ste'.
"$gavrix" dump "${remote[@]}" AREACODES --index ste --from CA --to CA >"$work/range.csv"
"$gavrix" dump "${remote[@]}" AREACODES --index ste |
  python3 -c 'import csv, sys
lines = sys.stdin.buffer.read().decode().splitlines(keepends=True)
state = next(csv.reader([lines[0]])).index("State")
sys.stdout.buffer.write("".join([lines[0]] + [l for l in lines[1:]
                         if next(csv.reader([l]))[state].strip().upper() == "CA"]).encode())' >"$work/ca.csv"
rows=$(($(wc -l <"$work/range.csv") - 1))
if [ "$rows" -lt 1 ] || ! cmp -s "$work/range.csv" "$work/ca.csv"; then
  echo "the CA range through the server ($rows rows) is not the CA rows of the walk by 'ste'"
  diff "$work/range.csv" "$work/ca.csv" | head -n 10 || true
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || exit 1
rm -rf "$work"
