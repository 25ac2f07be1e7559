#!/usr/bin/env bash
# transfer_bench: the dBASE-to-engine copy as a user runs it, whole process.
#
#   bench/transfer_bench.sh BUILD_DIR [RECORDS] [WORK_DIR]
#
# Writes the benchmark table (gavrix-samples --bench: dBASE IV, 12 fields,
# a memo on one record in three, a production .mdx with two tags; RECORDS
# defaults to 1,000,000) into WORK_DIR (default: a temporary directory) and
# times with /usr/bin/time -v, on the same file:
#   gavrix transfer            into a local directory; its result is then
#                              checked (completion line with the record
#                              count, gavrix verify: timed apart)
#   ogr2ogr -f SQLite          (Debian gdal-bin)
#   pgdbf -m MEMO              (Debian pgdbf; its SQL goes to /dev/null)
# and prints wall time, CPU time and peak memory of each. Targets: the
# transfer at least twice as fast as ogr2ogr into SQLite, and below 100 MB
# peak memory whatever the table size.
#
# gdal-bin, pgdbf and time are for this benchmark only and not in
# scripts/deps.sh: install them with
#   apt-get install gdal-bin pgdbf time bc
# A tool that is missing is reported and skipped.
set -euo pipefail

build=${1:?usage: transfer_bench.sh BUILD_DIR [RECORDS] [WORK_DIR]}
records=${2:-1000000}
work=${3:-$(mktemp -d)}
gavrix="$build/cli/gavrix"
samples="$build/samples/gavrix-samples"
[ -x "$gavrix" ] && [ -x "$samples" ] || { echo "build gavrix and gavrix-samples first" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 2; }

mkdir -p "$work/source"
rm -rf "$work/dest" "$work/out.sqlite"
mkdir -p "$work/dest"
"$samples" --bench "$work/source" "$records" >/dev/null
echo "table: $records records, $(du -sh "$work/source" | cut -f1) (bench.dbf + .dbt + .mdx)"

# measure NAME COMMAND...: one line of figures from /usr/bin/time -v.
measure() {
  local name=$1
  shift
  local log="$work/$name.time"
  if ! /usr/bin/time -v -o "$log" "$@" >"$work/$name.out" 2>"$work/$name.err"; then
    echo "$name failed:" >&2
    cat "$work/$name.err" >&2
    exit 1
  fi
  local wall user sys rss
  wall=$(awk -F': ' '/Elapsed/ {print $2}' "$log")
  user=$(awk -F': ' '/User time/ {print $2}' "$log")
  sys=$(awk -F': ' '/System time/ {print $2}' "$log")
  rss=$(awk -F': ' '/Maximum resident/ {print $2}' "$log")
  printf '%-10s wall %8s  cpu %6.2f s  peak %6.1f MB\n' "$name" "$wall" "$(echo "$user + $sys" | bc)" \
    "$(echo "scale=1; $rss / 1024" | bc)"
  echo "$wall" >"$work/$name.wall"
}

measure gavrix "$gavrix" transfer --source-dir "$work/source" --dest-dir "$work/dest" --overwrite
grep -q "^Transfer completed for table bench.dbf, $records records transferred...$" "$work/gavrix.out" ||
  { echo "transfer result wrong:" >&2; cat "$work/gavrix.out" >&2; exit 1; }
measure verify "$gavrix" verify "$work/dest" bench

if command -v ogr2ogr >/dev/null; then
  measure ogr2ogr ogr2ogr -f SQLite "$work/out.sqlite" "$work/source/bench.dbf"
else
  echo "ogr2ogr  not installed (apt-get install gdal-bin): skipped"
fi
if command -v pgdbf >/dev/null; then
  measure pgdbf pgdbf -m "$work/source/bench.dbt" "$work/source/bench.dbf"
else
  echo "pgdbf    not installed (apt-get install pgdbf): skipped"
fi

seconds() { awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }' "$1"; }
if [ -f "$work/ogr2ogr.wall" ]; then
  echo "gavrix / ogr2ogr wall time: $(echo "scale=2; $(seconds "$work/gavrix.wall") / $(seconds "$work/ogr2ogr.wall")" | bc) (target: 0.5 or less)"
fi
