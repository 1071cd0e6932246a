#!/bin/sh
# Builds the scan benchmark in release mode and prints its figures: the scan's wall time for sessions of
# 40 and 130 tracks as a ratio to the waits its own rules prescribe.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KRV_BENCH_BUILD:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKRV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target bench_scan >/dev/null
exec "$build/bin/bench_scan"
