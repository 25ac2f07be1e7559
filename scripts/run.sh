#!/usr/bin/env bash
# The main job, from a fresh clone: builds the gavrix tool (release), writes a
# small set of sample dBASE and Paradox tables of our own making, transfers
# them into a fresh local Gavrix database, checks the result and shows the
# structure and first rows of one table.
# Usage: bash scripts/run.sh [WORK_DIR]   (default: a new directory under /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${GAVRIX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGAVRIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target gavrix gavrix-samples
gavrix="$build/cli/gavrix"

work=${1:-$(mktemp -d /tmp/gavrix-demo.XXXXXX)}
mkdir -p "$work/source" "$work/dest"
echo "== Sample source tables in $work/source"
"$build/samples/gavrix-samples" "$work/source" 25
"$gavrix" sources --source-dir "$work/source"
echo "== Transfer into $work/dest"
"$gavrix" transfer --source-dir "$work/source" --dest-dir "$work/dest" --transliterate --overwrite --verify
echo "== Gavrix tables"
"$gavrix" tables "$work/dest"
echo "== Structure of customers"
"$gavrix" structure "$work/dest" customers
echo "== First rows of customers"
"$gavrix" dump "$work/dest" customers | head -n 6
