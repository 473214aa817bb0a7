#!/usr/bin/env bash
# Exec of kestrova-desktop to the first preview picture handed to its page, on a private Xvfb (1920x1080) with a
# fresh home: the window, the page, the studio's first preview start and ffmpeg's first picture. The program logs
# "the first preview picture went to the page" when the first "preview_frame" answer carrying a picture goes back
# (or, when the window paints the pictures itself, when it first paints one);
# each run is then ended (SIGTERM) and the next one starts on the same X server.
#   bench/first_preview.sh [program]   default: build/release/apps/desktop/kestrova-desktop
#   RUNS   runs (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."

program=${1:-build/release/apps/desktop/kestrova-desktop}
if [ ! -x "$program" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" --target kestrova-desktop
fi
program=$(realpath "$program")
runs=${RUNS:-10}
for tool in Xvfb dbus-daemon ffmpeg; do
  command -v "$tool" >/dev/null || { echo "first_preview.sh needs $tool (scripts/deps installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
read -r -t 20 display_number <"$work/display"
dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.05; done

export DISPLAY=":$display_number" DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
export NO_AT_BRIDGE=1 SPDLOG_LEVEL=info
unset WAYLAND_DISPLAY KESTROVA_AUTOMATION KESTROVA_EXIT_AFTER_RENDER

echo "program: $program"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 - "$program" "$runs" "$work" <<'PY'
import os, signal, statistics, subprocess, sys, threading, time

program, runs, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
marks = {'rendered': 'the front end has rendered', 'picture': 'the first preview picture went to the page'}

def one(n):
    home = os.path.join(work, f'run-{n}')
    for sub in ('home', 'kestrova', 'runtime'):
        os.makedirs(os.path.join(home, sub), mode=0o700)
    env = dict(os.environ, HOME=os.path.join(home, 'home'), KESTROVA_HOME=os.path.join(home, 'kestrova'),
               XDG_RUNTIME_DIR=os.path.join(home, 'runtime'))
    began = time.monotonic()
    proc = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env,
                            start_new_session=True)
    seen, done = {}, threading.Event()

    def read():
        for line in proc.stdout:
            for key, text in marks.items():
                if text in line and key not in seen:
                    seen[key] = time.monotonic() - began
            if len(seen) == len(marks):
                done.set()
        done.set()

    reader = threading.Thread(target=read)
    reader.start()
    done.wait(60)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(15)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
    reader.join()
    if 'picture' not in seen:
        sys.exit(f'run {n}: no preview picture within 60 s (seen: {seen})')
    return seen

results = [one(n) for n in range(runs)]
def line(name, values):
    print(f'{name:<40} median {statistics.median(values):8.1f} ms   min {min(values):8.1f}   max {max(values):8.1f}')
line('exec to the rendered page', [r['rendered'] * 1000 for r in results if 'rendered' in r])
line('exec to the first preview picture', [r['picture'] * 1000 for r in results])
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
