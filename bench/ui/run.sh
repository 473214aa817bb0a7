#!/usr/bin/env bash
# The studio screen of kestrova-desktop under a private Xvfb with a PulseAudio null sink: the time from exec to
# the first preview picture on the page, and the CPU of the program and its web process over 30 s of the studio
# screen and over a 30 s take.
#   bench/ui/run.sh [program]      default: build/release/apps/desktop/kestrova-desktop
#   UI_BENCH_SECONDS   length of each CPU window (default 30)
set -euo pipefail
cd "$(dirname "$0")/../.."
program=${1:-build/release/apps/desktop/kestrova-desktop}
if [ ! -x "$program" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" --target kestrova-desktop
fi
exec /usr/bin/python3 bench/ui/studio_ui.py --program "$(realpath "$program")" --seconds "${UI_BENCH_SECONDS:-30}"
