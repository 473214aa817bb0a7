#!/usr/bin/python3
"""What the window costs: exec to the studio's first preview picture, and the share of a core that the program, its web
process and its other children (the preview's ffmpeg) use: on the Library with the preview stopped by hand (the
floor), on the Library, bare and with a busy line's bar, on the Settings, on the Studio with the window minimised, on
the idle Studio screen and on the Studio during a take. One or more builds side by side: each round runs every build
once, in alternating order (see run.sh)."""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'apps', 'desktop', 'window', 'tests'))

import window_support  # noqa: E402
from window_support import Desktop, Program, Pulse, wait_for  # noqa: E402

TICKS = os.sysconf('SC_CLK_TCK')
# Process names (as /proc shows them, cut to 15 characters) and the column each is reported in; every other
# descendant of the program (the preview's or the take's ffmpeg, a tool it runs) counts as a child.
PROCESSES = {'kestrova-deskto': 'program', 'WebKitWebProces': 'web', 'WebKitNetworkPr': 'network'}
COLUMNS = ('program', 'web', 'network', 'children')
SCENES = ('floor', 'library', 'library busy', 'settings', 'minimised', 'studio idle', 'studio take')


def tree(pid):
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


def cpu_seconds(pid):
    try:
        with open(f'/proc/{pid}/stat') as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS
    except OSError:
        return 0.0


def name(pid):
    try:
        with open(f'/proc/{pid}/comm') as f:
            return f.read().strip()
    except OSError:
        return '?'


def cpu_over(program_pid, seconds):
    """Per column (program, web, network, children) and in all: the share of one core used over `seconds`. The
    processes are looked for again every half second, so that a child started meanwhile counts from its start."""
    seen = {}
    began = time.monotonic()
    first = True
    while True:
        for p in tree(program_pid):
            if p not in seen:
                seen[p] = (PROCESSES.get(name(p), 'children'), cpu_seconds(p) if first else 0.0)
        first = False
        left = began + seconds - time.monotonic()
        if left <= 0:
            break
        time.sleep(min(0.5, left))
    spent = time.monotonic() - began
    # A child that ended meanwhile is lost with what it used: none of the measured scenes ends one.
    out = {column: 0.0 for column in COLUMNS}
    for p, (column, before) in seen.items():
        out[column] += 100 * max(0.0, cpu_seconds(p) - before) / spent
    out['total'] = sum(out[c] for c in COLUMNS)
    return out


def state_of(driver):
    return driver.execute_script('return document.getElementById("record-button").dataset.state')


def picture_src(driver):
    """What tells the picture shown apart: its address when the page shows it, its generation when the window
    paints it."""
    return driver.execute_script(
        'const f = document.getElementById("preview-frame");'
        'if (f && f.dataset.paintedBy === "window") return f.dataset.generation === "0" ? "" : f.dataset.generation;'
        'const i = document.getElementById("preview-image"); return i ? i.getAttribute("src") : "";')


def studio_with_new_picture(driver):
    driver.execute_script('location.hash = "#/studio"')
    wait_for(lambda: driver.execute_script('return Boolean(document.getElementById("record-button"))'), 30,
             'the studio')
    shown = picture_src(driver)
    wait_for(lambda: picture_src(driver) not in ('', None, shown), 60, 'a new preview picture')


def one_run(label, program_path, env, seconds):
    """One start of one build: exec to first picture, then the scenes. Answers (first ms, {scene: cpu})."""
    desktop = Desktop(f'bench-{label}-{int(time.time() * 1000)}', screen='1920x1080')
    pulse = Pulse(desktop.root, desktop.log)
    desktop.env['PULSE_SERVER'] = pulse.server
    # What a user's session has: no forced CPU painting (the window tests set it to dodge a crash of Mesa's
    # software GL under load).
    desktop.env.pop('WEBKIT_SKIA_ENABLE_CPU_RENDERING', None)
    desktop.env.update(env)
    program = None
    try:
        began = time.time()
        program = Program(desktop, automation=True)
        driver = program.connect()
        first = wait_for(lambda: driver.execute_script(
            'return document.documentElement.dataset.firstPicture'), 60, 'the first preview picture')
        first_ms = (int(first) / 1000 - began) * 1000
        # Nothing is measured before the start-up's own work is over: the page checks for updates 8 s after it
        # loads (before its first picture), and the busy bar of the check animates while it runs.
        wait_for(lambda: time.time() > int(first) / 1000 + 9 and driver.execute_script(
            'return !document.getElementById("strip-busy")'), 60, 'the start-up update check')
        scenes = {}
        # The floor: the Library with no preview at all (stopped by hand).
        driver.execute_script('location.hash = "#/library"')
        wait_for(lambda: driver.execute_script('return !document.getElementById("studio")'), 30, 'the library')
        window_support.invoke(driver, 'cancel_preview')
        scenes['floor'] = cpu_over(program.pid, seconds)
        # Back on the Studio the preview runs again, then the Library with the preview as the program leaves it.
        driver.execute_script('location.hash = "#/studio"')
        window_support.invoke(driver, 'restart_preview_now')
        wait_for(lambda: picture_src(driver) not in ('', None), 60, 'a preview picture')
        driver.execute_script('location.hash = "#/library"')
        wait_for(lambda: driver.execute_script('return !document.getElementById("studio")'), 30, 'the library')
        scenes['library'] = cpu_over(program.pid, seconds)
        # The busy line's bar, as the top strip shows it while a long command (an export, a publish) runs.
        driver.execute_script('const b = document.createElement("span"); b.className = "busy-bar";'
                              'b.id = "bench-busy-bar"; document.querySelector("main").prepend(b);')
        scenes['library busy'] = cpu_over(program.pid, seconds)
        driver.execute_script('document.getElementById("bench-busy-bar").remove()')
        driver.execute_script('location.hash = "#/settings"')
        wait_for(lambda: driver.execute_script('return document.querySelector("main").dataset.screen') == 'settings',
                 30, 'the settings')
        scenes['settings'] = cpu_over(program.pid, seconds)
        studio_with_new_picture(driver)
        # Minimised: unmapped, as a window manager iconifies a window.
        window = desktop.window_of(program.pid)
        window.unmap()
        desktop.x.sync()
        wait_for(lambda: driver.execute_script('return document.visibilityState') == 'hidden', 30,
                 'the page to be hidden')
        scenes['minimised'] = cpu_over(program.pid, seconds)
        window.map()
        desktop.x.sync()
        studio_with_new_picture(driver)
        scenes['studio idle'] = cpu_over(program.pid, seconds)
        driver.execute_script('document.getElementById("record-button").click()')
        wait_for(lambda: state_of(driver) == 'recording', 60, 'the take')
        scenes['studio take'] = cpu_over(program.pid, seconds)
        driver.execute_script('document.getElementById("record-button").click()')
        wait_for(lambda: state_of(driver) == 'idle', 60, 'the stop')
        return first_ms, scenes
    finally:
        if program:
            program.stop()
        pulse.close()
        desktop.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', action='append', required=True,
                        help='label=path of a build, or label=KEY:VALUE,...=path with environment '
                             'entries for it; give it again to compare builds side by side')
    parser.add_argument('--seconds', type=float, default=30)
    parser.add_argument('--runs', type=int, default=5)
    args = parser.parse_args()
    builds = []
    for item in args.program:
        parts = item.split('=')
        path = parts[-1]
        label = parts[0] if len(parts) > 1 else os.path.basename(path)
        env = dict(e.split(':', 1) for e in '='.join(parts[1:-1]).split(',') if e) if len(parts) > 2 else {}
        builds.append((label, path, env))
    out = tempfile.mkdtemp(prefix='kestrova-ui-bench-')
    window_support.ARGS = types.SimpleNamespace(program=builds[0][1], out=out)

    load = subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip()
    print(f'before: {load}', flush=True)
    firsts = {label: [] for label, _, _ in builds}
    cpu = {label: {scene: [] for scene in SCENES} for label, _, _ in builds}
    for run in range(args.runs):
        order = builds if run % 2 == 0 else list(reversed(builds))
        for label, path, env in order:
            window_support.ARGS.program = path
            first_ms, scenes = one_run(label, path, env, args.seconds)
            firsts[label].append(first_ms)
            for scene, figures in scenes.items():
                cpu[label][scene].append(figures)
            print(f'round {run + 1} {label}: first picture {first_ms:.0f} ms; ' + '; '.join(
                f'{scene} total {f["total"]:.1f}% (' + ' '.join(f'{c} {f[c]:.1f}%' for c in COLUMNS) + ')'
                for scene, f in scenes.items()), flush=True)
    load = subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip()
    print(f'after: {load}')
    print(f'\n1920x1080 Xvfb, {args.runs} rounds of {args.seconds:.0f} s per scene, medians, % of one core')
    shown = ('total',) + COLUMNS
    print(f'{"scene":<13}' + ''.join(' | ' + ' '.join(f'{label + " " + c:>16}' for c in shown)
                                     for label, _, _ in builds))
    for scene in SCENES:
        row = f'{scene:<13}'
        for label, _, _ in builds:
            runs = cpu[label][scene]
            row += ' | ' + ' '.join(f'{statistics.median(r[c] for r in runs):>15.1f}%' for c in shown)
        print(row)
    for label, _, _ in builds:
        print(f'exec to first preview picture, {label}: median {statistics.median(firsts[label]):.0f} ms '
              f'(min {min(firsts[label]):.0f}, max {max(firsts[label]):.0f})')


if __name__ == '__main__':
    main()
