#!/usr/bin/env bash
# The X11 live preview on a private 1920x1080 Xvfb, started with the studio's long edge 960 and polled
# every 16 ms like the UI: images per second delivered, CPU of the ffmpeg child, of the X server and of
# the program, and the latency from a change on the X screen to the first image that shows it.
#   LOAD_SECONDS  length of the load phase (default 10)
#   CHANGES       number of screen changes timed (default 30)
#   BUILD_DIR     release build folder (default build/release; the program is built there if missing)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${BUILD_DIR:-$root/build/release}
bench=$build/bench/preview/kestrova-preview-bench

for tool in Xvfb ffmpeg xdpyinfo; do
  command -v "$tool" >/dev/null || { echo "run.sh needs $tool (scripts/deps installs it)" >&2; exit 1; }
done
if [ ! -x "$bench" ]; then
  if [ "$build" = "$root/build/release" ]; then
    cmake --preset release >/dev/null
  else
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRO_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" --target kestrova-preview-bench >/dev/null
fi
SPDLOG_LEVEL=${SPDLOG_LEVEL:-error} "$bench" "${LOAD_SECONDS:-10}" "${CHANGES:-30}"
