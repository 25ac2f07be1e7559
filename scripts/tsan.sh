#!/usr/bin/env bash
# Builds the tests that run threads or processes side by side (ctest label
# "threads": the engine's index builds and spills, the transfer's pipeline
# and jobs, the fault loop's helper threads, locks between processes, the
# server and remote sessions) with ThreadSanitizer, and runs them. A build
# has ThreadSanitizer or AddressSanitizer, never both, so this is a build
# directory of its own. Not part of CI (a second full build); run it after
# a change to anything threads share. Usage: bash scripts/tsan.sh [ctest args]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache.sh
build=${GAVRIX_TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGAVRIX_TSAN=ON -DGAVRIX_BUILD_TESTS=ON \
  -DGAVRIX_WERROR=ON "${GAVRIX_LAUNCHER[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target threaded_tests
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir "$build" -L threads --output-on-failure -j "$(nproc)" "$@"
