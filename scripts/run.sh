#!/usr/bin/env bash
# Builds the gavrix tool (release) and runs the main job.
# Usage: bash scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${GAVRIX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGAVRIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target gavrix
"$build/cli/gavrix" error 9729 --index ByName --table customer
