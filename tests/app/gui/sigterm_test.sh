#!/usr/bin/env bash
# The desktop program ended by SIGTERM (a session logging out, `kill`) does
# what closing its window does: its settings are saved and its trace file
# is removed; it exits 143.
# Usage: sigterm_test.sh GAVRIX_TRANSFER WORK_DIR
set -euo pipefail
gui=$1 work=$2
rm -rf "$work"
mkdir -p "$work/config" "$work/home"
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" HOME="$work/home"
folder="$work/config/Gavrix/Gavrix Transfer"
"$gui" &
pid=$!
trace="$folder/gavrix-transfer$pid.log"
for _ in $(seq 300); do
  [ -e "$trace" ] && break
  sleep 0.1
done
[ -e "$trace" ] || { echo "no trace file $trace"; kill "$pid"; exit 1; }
sleep 1  # the window shown and its event loop running
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
[ "$rc" -eq 143 ] || { echo "exit $rc, expected 143"; exit 1; }
[ ! -e "$trace" ] || { echo "trace file left: $trace"; exit 1; }
grep -q '^\[Transfer Info\]' "$folder/gavrix-transfer.ini" || { echo "settings not saved"; exit 1; }
rm -rf "$work"
