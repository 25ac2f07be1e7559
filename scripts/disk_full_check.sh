#!/usr/bin/env bash
# disk_full_check: the benchmark table transferred into small tmpfs mounts,
# so that the disk fills up at every stage of the copy (data, BLOBs, the
# index builds at the close). Needs root (it mounts tmpfs).
#
#   bash scripts/disk_full_check.sh BUILD_DIR [RECORDS] [SIZES_MB...]
#
# RECORDS defaults to 200,000; SIZES_MB to 20 40 60 70 72 74 76 78. For each
# size it runs `gavrix transfer` (default threads) and checks:
#   - a run that fails exits 1 and names the system's reason;
#   - its last line says how many records the table holds, or that no
#     table was left;
#   - the table left behind verifies (`gavrix verify` exits 0);
#   - its records, in natural order, are the first N records of a complete
#     transfer of the same source.
# Prints one line per size and exits 1 when any check failed.
set -uo pipefail

build=${1:?usage: disk_full_check.sh BUILD_DIR [RECORDS] [SIZES_MB...]}
records=${2:-200000}
shift $(($# < 2 ? $# : 2))
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(20 40 60 70 72 74 76 78)
gavrix="$build/cli/gavrix"
samples="$build/samples/gavrix-samples"
[ -x "$gavrix" ] && [ -x "$samples" ] || { echo "build gavrix and gavrix-samples first" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "disk_full_check mounts tmpfs: run it as root" >&2; exit 2; }

work=$(mktemp -d /tmp/gavrix-diskfull.XXXXXX)
mnt="$work/mnt"
cleanup() { mountpoint -q "$mnt" && umount "$mnt"; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/source" "$work/full" "$mnt"
"$samples" --bench "$work/source" "$records" >/dev/null
"$gavrix" transfer --source-dir "$work/source" --dest-dir "$work/full" --overwrite >/dev/null ||
  { echo "the complete transfer failed" >&2; exit 1; }
table=$(basename "$(ls "$work/full"/*.dat)" .dat)
"$gavrix" dump "$work/full" "$table" >"$work/full.csv"

failed=0
for mb in "${sizes[@]}"; do
  mount -t tmpfs -o "size=${mb}m" tmpfs "$mnt"
  "$gavrix" transfer --source-dir "$work/source" --dest-dir "$mnt" --overwrite >"$work/out" 2>"$work/err"
  status=$?
  verdict="ok"
  if [ $status -eq 0 ]; then
    verdict="ok (completed)"
  elif [ $status -ne 1 ]; then
    verdict="FAILED: exit $status"
  elif ! grep -qi "space\|too large" "$work/err" "$work/out"; then
    verdict="FAILED: no system reason in the output"
  fi
  held="-"
  if [ -f "$mnt/$table.dat" ]; then
    if ! "$gavrix" verify "$mnt" "$table" >"$work/verify" 2>&1; then
      verdict="FAILED: verify: $(head -n 1 "$work/verify")"
    else
      "$gavrix" dump "$mnt" "$table" >"$work/part.csv"
      held=$(($(wc -l <"$work/part.csv") - 1))
      if ! cmp -s "$work/part.csv" <(head -n $((held + 1)) "$work/full.csv"); then
        verdict="FAILED: not a prefix of the source"
      elif [ $status -ne 0 ] && ! tail -n 3 "$work/out" "$work/err" | grep -q "\b$held\b"; then
        verdict="FAILED: the log does not say $held records"
      fi
    fi
  elif [ $status -ne 0 ] && ! grep -qi "no destination table" "$work/out" "$work/err"; then
    verdict="FAILED: no table left, and the log does not say so"
  fi
  printf '%3d MB: exit %d, %s records held, %s; %s\n' "$mb" "$status" "$held" "$verdict" \
    "$(tail -n 1 "$work/err" | cut -c1-120)"
  case $verdict in FAILED*) failed=1 ;; esac
  umount "$mnt"
done
exit $failed
