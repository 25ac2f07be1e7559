#!/usr/bin/env bash
# Runs every fuzz target (or the ones named) for a fixed time, one after the
# other so that each has a core to itself, and prints one line per target:
# executions, executions per second, coverage (edges) and features at the
# end, inputs added to the corpus, peak memory, and findings (crash, leak,
# timeout and out-of-memory inputs libFuzzer wrote).
# Needs clang. The build goes to build-fuzz (or GAVRIX_FUZZ_BUILD_DIR); the
# grown corpora and findings go to a scratch directory the script names, so
# that the seed corpora under fuzz/corpus stay as they are: copy a finding
# there together with its fix.
# Usage: bash scripts/fuzz_campaign.sh [-t SECONDS] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=600
if [[ ${1:-} == -t ]]; then seconds=$2; shift 2; fi
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(wire_fuzz server_fuzz paradox_fuzz val_fuzz dbf_fuzz dbf_index_fuzz index_fuzz blob_fuzz table_fuzz)
fi
source scripts/ccache.sh
build=${GAVRIX_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGAVRIX_BUILD_FUZZ=ON \
  -DGAVRIX_BUILD_TESTS=OFF "${GAVRIX_LAUNCHER[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
out=$(mktemp -d /tmp/gavrix-fuzz-XXXXXX)
echo "corpora and findings in $out; $seconds s per target"
printf '%-15s %12s %8s %7s %7s %6s %7s %s\n' target executions exec/s cov ft added rss_mb findings
for t in "${targets[@]}"; do
  mkdir -p "$out/$t/corpus" "$out/$t/findings"
  log=$out/$t/log
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/$t/findings/" "$out/$t/corpus" "fuzz/corpus/$t" >"$log" 2>&1 || true
  stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -n 1; }
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  printf '%-15s %12s %8s %7s %7s %6s %7s %s\n' "$t" "$(stat number_of_executed_units)" \
    "$(stat average_exec_per_sec)" "${cov:-?}" "${ft:-?}" "$(stat new_units_added)" "$(stat peak_rss_mb)" \
    "$(ls "$out/$t/findings" | wc -l)"
done
