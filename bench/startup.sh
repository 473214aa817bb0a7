#!/usr/bin/env bash
# Start-up of kestrova-desktop under a private Xvfb: the time from exec to the first painted page, and the peak
# memory of the program with its web processes.
#
# KESTROVA_EXIT_AFTER_RENDER=1 makes the program quit as soon as its page reports that it has rendered (the page
# reports once two animation frames have passed after mounting, that is after the first paint), so one run of
# the program is one start-up.
#   bench/startup.sh [program]      default: build/release/apps/desktop/kestrova-desktop
#   STARTUP_RUNS   hyperfine runs (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."

program=${1:-build/release/apps/desktop/kestrova-desktop}
if [ ! -x "$program" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" --target kestrova-desktop
fi
program=$(realpath "$program")
runs=${STARTUP_RUNS:-20}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A private X server on a display it picks, a session bus, and a home of our own.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
read -r -t 20 display_number <"$work/display"
dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.05; done

mkdir -p "$work/home" "$work/kestrova-home" "$work/runtime"
chmod 700 "$work/runtime"
export DISPLAY=":$display_number" DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
export HOME="$work/home" KESTROVA_HOME="$work/kestrova-home" XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1
export KESTROVA_EXIT_AFTER_RENDER=1 SPDLOG_LEVEL=info
unset WAYLAND_DISPLAY KESTROVA_AUTOMATION

echo "program: $program"
echo "== exec to first painted page, then exit (hyperfine, $runs runs)"
hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/hyperfine.json" "$program" >"$work/hyperfine.txt"
sed -n '2,4p' "$work/hyperfine.txt"

echo "== exec to the page's rendered report, and peak memory ($runs runs)"
/usr/bin/python3 - "$program" "$runs" "$work/hyperfine.json" <<'PY'
import json, os, statistics, subprocess, sys, threading, time

program, runs, hyperfine_json = sys.argv[1], int(sys.argv[2]), sys.argv[3]

def tree(pid):
    """The process and its descendants."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            for task in os.listdir(f'/proc/{p}/task'):
                with open(f'/proc/{p}/task/{task}/children') as f:
                    todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out

def memory(pid):
    """(RSS, PSS) in KiB of one process, from smaps_rollup."""
    rss = pss = 0
    try:
        with open(f'/proc/{pid}/smaps_rollup') as f:
            for line in f:
                if line.startswith('Rss:'):
                    rss = int(line.split()[1])
                elif line.startswith('Pss:'):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss

def start():
    """Starts the program; answers the process and a thread that notes when the page reported rendered."""
    began = time.monotonic()
    proc = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    seen = {}

    def read():
        for line in proc.stdout:
            if 'the front end has rendered' in line and 'at' not in seen:
                seen['at'] = time.monotonic() - began

    reader = threading.Thread(target=read)
    reader.start()
    return proc, reader, seen

def finish(proc, reader, seen):
    proc.wait()
    reader.join()
    if proc.returncode != 0 or 'at' not in seen:
        sys.exit(f'a run failed: exit status {proc.returncode}')

# Timing runs: nothing else looks at the processes.
rendered = []
for _ in range(runs):
    proc, reader, seen = start()
    finish(proc, reader, seen)
    rendered.append(seen['at'] * 1000)

# Memory runs: the process tree sampled every 5 ms (this slows the program down a little).
peak_rss, peak_pss, peak_main = [], [], []
for _ in range(runs):
    proc, reader, seen = start()
    top_rss = top_pss = top_main = 0
    while proc.poll() is None:
        sizes = [memory(p) for p in tree(proc.pid)]
        top_rss = max(top_rss, sum(s[0] for s in sizes))
        top_pss = max(top_pss, sum(s[1] for s in sizes))
        top_main = max(top_main, sizes[0][0])
        time.sleep(0.005)
    finish(proc, reader, seen)
    peak_rss.append(top_rss / 1024)
    peak_pss.append(top_pss / 1024)
    peak_main.append(top_main / 1024)

whole = json.load(open(hyperfine_json))['results'][0]
def line(name, values, unit):
    print(f'{name:<44} median {statistics.median(values):8.1f} {unit}   min {min(values):8.1f}   max {max(values):8.1f}')
line('exec to first paint, then exit (hyperfine)', [t * 1000 for t in whole['times']], 'ms')
line('exec to the rendered report', rendered, 'ms')
line('peak RSS, program alone', peak_main, 'MiB')
line('peak RSS, program + WebKit processes', peak_rss, 'MiB')
line('peak PSS, program + WebKit processes', peak_pss, 'MiB')
PY
