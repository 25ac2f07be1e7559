#!/usr/bin/env bash
# transfer_bench: the dBASE-to-engine copy as a user runs it, whole process.
#
#   bench/transfer_bench.sh BUILD_DIR [RECORDS] [WORK_DIR]
#   bench/transfer_bench.sh BUILD_DIR --tables [TABLES] [RECORDS] [WORK_DIR]
#   bench/transfer_bench.sh BUILD_DIR --memos [RECORDS] [MEMO_BYTES] [WORK_DIR]
#
# Writes the benchmark table (gavrix-samples --bench: dBASE IV, 12 fields,
# a memo on one record in three, a production .mdx with two tags; RECORDS
# defaults to 1,000,000) into WORK_DIR (default: a temporary directory) and
# times with /usr/bin/time -v, on the same file:
#   gavrix                     gavrix transfer into a local directory, the
#                              copy on every processor (at most 4); its
#                              result is checked (completion line with the
#                              record count, gavrix verify: timed apart)
#   gavrix-t1                  the same with --threads 1
#   ogr2ogr                    ogr2ogr -f SQLite (Debian gdal-bin) followed
#                              by the table's two indexes (ID unique, NAME)
#                              made in SQLite (Debian sqlite3)
#   pgdbf -m MEMO              (Debian pgdbf; its SQL goes to /dev/null)
# and prints wall time, CPU time (also per million records) and peak memory
# of each. Targets: the transfer at most a quarter of the wall time of
# ogr2ogr and the indexes, and below 100 MB peak memory whatever the table
# size.
#
# With --tables: TABLES copies of the benchmark table (default 40) of
# RECORDS records each (default 50,000), transferred with --jobs 1 and
# with --jobs 2; prints both and the speed-up.
#
# With --memos: the benchmark table with a memo of MEMO_BYTES (default
# 1 MiB) on each of its RECORDS records (default 600), transferred with the
# default threads and with --threads 1; both are checked (completion line,
# gavrix verify, every memo in the destination, the same records from both)
# and their peaks printed. Target: the default run's peak at most 48 MiB
# above the single-threaded one's, whatever the size of the BLOBs.
#
# gdal-bin, sqlite3, pgdbf and time are for this benchmark only and not in
# scripts/deps.sh: install them with
#   apt-get install gdal-bin sqlite3 pgdbf time bc
# A tool that is missing is reported and skipped.
set -euo pipefail

build=${1:?usage: transfer_bench.sh BUILD_DIR [--tables [TABLES]] [RECORDS] [WORK_DIR]}
shift
many=0
memos=0
if [ "${1:-}" = --memos ]; then
  memos=1
  shift
  records=${1:-600}
  [ $# -gt 0 ] && shift
  memo_bytes=${1:-1048576}
elif [ "${1:-}" = --tables ]; then
  many=1
  shift
  tables=${1:-40}
  [ $# -gt 0 ] && shift
  records=${1:-50000}
else
  records=${1:-1000000}
fi
[ $# -gt 0 ] && shift
work=${1:-$(mktemp -d)}
gavrix="$build/cli/gavrix"
samples="$build/samples/gavrix-samples"
[ -x "$gavrix" ] && [ -x "$samples" ] || { echo "build gavrix and gavrix-samples first" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 2; }

mkdir -p "$work/source"
rm -rf "$work/dest" "$work/out.sqlite"
mkdir -p "$work/dest"
if [ "$memos" = 1 ]; then
  "$samples" --bench "$work/source" "$records" "$memo_bytes" >/dev/null
else
  "$samples" --bench "$work/source" "$records" >/dev/null
fi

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
  local cpu
  cpu=$(echo "$user + $sys" | bc)
  printf '%-10s wall %8s  cpu %6.2f s (%5.2f s per million records)  peak %6.1f MB\n' "$name" "$wall" "$cpu" \
    "$(echo "scale=2; $cpu * 1000000 / $total_records" | bc)" "$(echo "scale=1; $rss / 1024" | bc)"
  echo "$wall" >"$work/$name.wall"
}
seconds() { awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }' "$1"; }

if [ "$many" = 1 ]; then
  # Copies of the one table under other names (the .mdx names its table).
  for i in $(seq 2 "$tables"); do
    n=$(printf 'bench%03d' "$i")
    cp "$work/source/bench.dbf" "$work/source/$n.dbf"
    cp "$work/source/bench.dbt" "$work/source/$n.dbt"
    cp "$work/source/bench.mdx" "$work/source/$n.mdx"
  done
  total_records=$((tables * records))
  echo "tables: $tables of $records records each"
  for jobs in 1 2; do
    rm -rf "$work/dest" && mkdir -p "$work/dest"
    measure "jobs-$jobs" "$gavrix" transfer --source-dir "$work/source" --dest-dir "$work/dest" --overwrite --jobs "$jobs"
    [ "$(grep -c "^Transfer completed for table .*, $records records transferred...$" "$work/jobs-$jobs.out")" = "$tables" ] ||
      { echo "transfer result wrong:" >&2; cat "$work/jobs-$jobs.out" >&2; exit 1; }
  done
  echo "--jobs 2 speed-up: $(echo "scale=2; $(seconds "$work/jobs-1.wall") / $(seconds "$work/jobs-2.wall")" | bc)"
  exit 0
fi

# memo_check NAME: the destination of run NAME holds every memo whole, the
# same records as the other run's; its dump's checksum goes to NAME.sum.
memo_check() {
  "$gavrix" verify "$work/dest-$1" bench >/dev/null || { echo "$1: gavrix verify failed" >&2; exit 1; }
  "$gavrix" dump "$work/dest-$1" bench >"$work/$1.csv"
  # Memo r repeats "Record r: ..." to its length: one run of equal numbers per memo.
  local seen size
  seen=$(grep -ao 'Record [0-9]*:' "$work/$1.csv" | uniq | wc -l)
  size=$(stat -c %s "$work/$1.csv")
  [ "$seen" = "$records" ] && [ "$size" -ge $((records * memo_bytes)) ] ||
    { echo "$1: $seen memos of $records in a dump of $size bytes" >&2; exit 1; }
  md5sum <"$work/$1.csv" | cut -d' ' -f1 >"$work/$1.sum"
  rm -f "$work/$1.csv"
}

if [ "$memos" = 1 ]; then
  total_records=$records
  echo "table: $records records with a memo of $memo_bytes bytes each, $(du -sh "$work/source" | cut -f1)"
  for run in gavrix gavrix-t1; do
    rm -rf "$work/dest-$run" && mkdir -p "$work/dest-$run"
    threads=()
    [ "$run" = gavrix-t1 ] && threads=(--threads 1)
    measure "$run" "$gavrix" transfer --source-dir "$work/source" --dest-dir "$work/dest-$run" "${threads[@]}"
    grep -q "^Transfer completed for table bench.dbf, $records records transferred...$" "$work/$run.out" ||
      { echo "transfer result wrong:" >&2; cat "$work/$run.out" >&2; exit 1; }
    memo_check "$run"
  done
  cmp -s "$work/gavrix.sum" "$work/gavrix-t1.sum" || { echo "the two runs' records differ" >&2; exit 1; }
  peak() { awk -F': ' '/Maximum resident/ {print $2}' "$work/$1.time"; }
  echo "peak above --threads 1: $(echo "scale=1; ($(peak gavrix) - $(peak gavrix-t1)) / 1024" | bc) MiB" \
    "(target: 48 MiB or less)"
  exit 0
fi

total_records=$records
echo "table: $records records, $(du -sh "$work/source" | cut -f1) (bench.dbf + .dbt + .mdx)"

measure gavrix "$gavrix" transfer --source-dir "$work/source" --dest-dir "$work/dest" --overwrite
grep -q "^Transfer completed for table bench.dbf, $records records transferred...$" "$work/gavrix.out" ||
  { echo "transfer result wrong:" >&2; cat "$work/gavrix.out" >&2; exit 1; }
measure verify "$gavrix" verify "$work/dest" bench
measure gavrix-t1 "$gavrix" transfer --source-dir "$work/source" --dest-dir "$work/dest" --overwrite --threads 1
grep -q "^Transfer completed for table bench.dbf, $records records transferred...$" "$work/gavrix-t1.out" ||
  { echo "transfer result wrong:" >&2; cat "$work/gavrix-t1.out" >&2; exit 1; }

if command -v ogr2ogr >/dev/null && command -v sqlite3 >/dev/null; then
  measure ogr2ogr sh -c 'rm -f "$1" && ogr2ogr -f SQLite "$1" "$2" &&
    sqlite3 "$1" "CREATE UNIQUE INDEX bench_id ON bench(id); CREATE INDEX bench_name ON bench(name);"' \
    sh "$work/out.sqlite" "$work/source/bench.dbf"
else
  echo "ogr2ogr  not installed (apt-get install gdal-bin sqlite3): skipped"
fi
if command -v pgdbf >/dev/null; then
  measure pgdbf pgdbf -m "$work/source/bench.dbt" "$work/source/bench.dbf"
else
  echo "pgdbf    not installed (apt-get install pgdbf): skipped"
fi

if [ -f "$work/ogr2ogr.wall" ]; then
  for name in gavrix gavrix-t1; do
    echo "$name / ogr2ogr wall time: $(echo "scale=2; $(seconds "$work/$name.wall") / $(seconds "$work/ogr2ogr.wall")" | bc) (target: 0.25 or less)"
  done
fi
