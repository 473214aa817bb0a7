#!/usr/bin/env bash
# The window's cost under a private 1920x1080 Xvfb with a PulseAudio null sink: exec to the first preview picture,
# and the share of a core of the program, its web process and its other children (the preview's ffmpeg): on the
# Library with the preview stopped by hand (the floor), on the Library, bare and with a busy line's bar, on the
# Settings, with the window minimised on the Studio, on the idle Studio screen and on the Studio during a take;
# medians over alternating rounds, with `uptime` before and after.
#   bench/ui/run.sh [label=program ...]   default: this=build/release/apps/desktop/kestrova-desktop
#   several builds are measured side by side, e.g. before=/path/of/old/kestrova-desktop after=build/release/...;
#   environment entries for one build go between its label and its path: flat=WEBKIT_DISABLE_COMPOSITING_MODE:1=...
#   UI_BENCH_SECONDS   length of each CPU window (default 30)
#   UI_BENCH_RUNS      rounds (default 5)
set -euo pipefail
cd "$(dirname "$0")/../.."
default=build/release/apps/desktop/kestrova-desktop
if [ $# -eq 0 ]; then
  if [ ! -x "$default" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release -j "$(nproc)" --target kestrova-desktop
  fi
  set -- "this=$default"
fi
builds=()
for item in "$@"; do
  path=${item##*=}
  prefix=${item%=*}
  [ "$prefix" = "$item" ] && prefix=$(basename "$path")
  builds+=(--program "$prefix=$(realpath "$path")")
done
exec /usr/bin/python3 bench/ui/studio_ui.py "${builds[@]}" --seconds "${UI_BENCH_SECONDS:-30}" \
  --runs "${UI_BENCH_RUNS:-5}"
