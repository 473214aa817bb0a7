#!/usr/bin/env bash
# "camera_bubble_frame" on a fake camera, then the dispatch benchmark's reply of a 150,000-character frame, in
# one run, so the two figures see the same machine.
#   BUILD_DIR   release build folder (default build/release; the benchmarks are built there if missing)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-$PWD/build/release}
if [ ! -x "$build/bench/camera/camera_frame_bench" ] || [ ! -x "$build/bench/dispatch_bench" ]; then
  cmake --preset release >/dev/null
  cmake --build "$build" --target camera_frame_bench dispatch_bench >/dev/null
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
SPDLOG_LEVEL=${SPDLOG_LEVEL:-error} "$build/bench/camera/camera_frame_bench" --benchmark_counters_tabular=true
"$build/bench/dispatch_bench" --benchmark_filter='FrameReply' --benchmark_counters_tabular=true
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
