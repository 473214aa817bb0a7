#!/usr/bin/python3
"""Exec to the studio's first preview picture, and CPU over the studio screen and over a take (see run.sh)."""

import argparse
import os
import statistics
import sys
import tempfile
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'apps', 'desktop', 'window', 'tests'))

import window_support  # noqa: E402
from window_support import Desktop, Program, Pulse, wait_for  # noqa: E402

TICKS = os.sysconf('SC_CLK_TCK')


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
    """Per process name: the share of one core used over `seconds`, for the program and its web process."""
    names = {p: name(p) for p in tree(program_pid)}
    pids = [p for p, n in names.items() if n in ('kestrova-deskto', 'WebKitWebProces')]
    before = {p: cpu_seconds(p) for p in pids}
    time.sleep(seconds)
    return {names[p]: 100 * (cpu_seconds(p) - before[p]) / seconds for p in pids}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--seconds', type=float, default=30)
    parser.add_argument('--runs', type=int, default=5)
    args = parser.parse_args()
    out = tempfile.mkdtemp(prefix='kestrova-ui-bench-')
    window_support.ARGS = types.SimpleNamespace(program=args.program, out=out)

    firsts = []
    for run in range(args.runs):
        desktop = Desktop(f'bench{run}')
        pulse = Pulse(desktop.root, desktop.log)
        desktop.env['PULSE_SERVER'] = pulse.server
        try:
            began = time.time()
            program = Program(desktop, automation=True)
            driver = program.connect()
            first = wait_for(lambda: driver.execute_script(
                'return document.documentElement.dataset.firstPicture'), 60, 'the first preview picture')
            firsts.append((int(first) / 1000 - began) * 1000)
            if run == args.runs - 1:
                studio = cpu_over(program.pid, args.seconds)
                driver.execute_script('document.getElementById("record-button").click()')
                wait_for(lambda: driver.execute_script(
                    'return document.getElementById("record-button").dataset.state') == 'recording', 30, 'the take')
                take = cpu_over(program.pid, args.seconds)
                driver.execute_script('document.getElementById("record-button").click()')
                wait_for(lambda: driver.execute_script(
                    'return document.getElementById("record-button").dataset.state') == 'idle', 30, 'the stop')
            program.stop()
        finally:
            pulse.close()
            desktop.close()
    print(f'exec to first preview picture, {len(firsts)} runs: median {statistics.median(firsts):.0f} ms, '
          f'min {min(firsts):.0f} ms, max {max(firsts):.0f} ms')
    for title, figures in (('studio screen', studio), ('take', take)):
        parts = ', '.join(f'{k} {v:.0f}% of a core' for k, v in sorted(figures.items()))
        print(f'CPU over {args.seconds:.0f} s of the {title}: {parts}')


if __name__ == '__main__':
    main()
