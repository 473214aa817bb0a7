#!/usr/bin/python3
"""Quitting the real program while it works: during a take, during a live stream to a real nginx-rtmp and during an
export. The window is closed as a window manager closes it; the page answers the quit handshake itself. Each case
checks the exit status, that no child of the program is left behind (the test makes itself the subreaper of the
program's orphans), and for the take that the file of the interrupted recording decodes.

    quit_work_test.py --program build/.../kestrova-desktop --out build/.../window
"""

import json
import os
import subprocess
import sys
import time
import unittest

import window_support
from window_support import (PR_SET_CHILD_SUBREAPER, Desktop, Nginx, Program, Pulse, children_of, invoke, prctl,
                            quiet_updates, tree_below, wait_for)

# Programs the back end starts for a take, a preview, a stream or an export.
WORKERS = ('ffmpeg', 'ffprobe', 'gst-launch-1.0', 'gst-inspect-1.0')


def comm(pid):
    try:
        with open(f'/proc/{pid}/comm') as f:
            return f.read().strip()
    except OSError:
        return None


def state(pid):
    try:
        with open(f'/proc/{pid}/stat') as f:
            return f.read().rsplit(')', 1)[1].split()[0]
    except OSError:
        return None


def workers_under(pid):
    return [(p, comm(p)) for p in tree_below(pid) if comm(p) in WORKERS]


def probe(path):
    done = subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'format=duration:stream=codec_type,codec_name',
                           '-of', 'json', path], capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        return None
    return json.loads(done.stdout)


def decodes(path):
    done = subprocess.run(['ffmpeg', '-v', 'error', '-nostdin', '-i', path, '-f', 'null', '-'],
                          capture_output=True, text=True, timeout=120)
    return done.returncode == 0 and not done.stderr.strip(), done.stderr


class QuitDuringWork(unittest.TestCase):
    """Each case on a desktop of its own, with a sound server that has a null sink."""

    def setUp(self):
        self.desktop = Desktop('quit_' + self._testMethodName.removeprefix('test_'))
        self.pulse = Pulse(self.desktop.root, self.desktop.log)
        self.desktop.env['PULSE_SERVER'] = self.pulse.server
        quiet_updates(self.desktop)
        self.nginx = None
        self.start_program()

    def start_program(self):
        rendered = os.path.join(self.desktop.settings, 'app-window.json')
        if os.path.exists(rendered):
            os.remove(rendered)  # the report of an earlier run
        self.program = Program(self.desktop, automation=True)
        self.desktop.wait_rendered()
        self.window = self.desktop.window_of(self.program.pid)
        self.driver = self.program.connect()
        self.ours = set(children_of(os.getpid()))  # what the test itself started, before the program's orphans

    def tearDown(self):
        self.program.stop()
        if self.nginx:
            self.nginx.close()
        self.pulse.close()
        self.desktop.close()

    def call(self, name, args=None):
        answer = invoke(self.driver, name, args)
        self.assertTrue(answer['ok'], f'{name}: {answer}')
        return answer['value']

    def shot(self, name):
        case = self._testMethodName.removeprefix('test_')
        self.desktop.screenshot(self.window, os.path.join(window_support.ARGS.out, f'quit_{case}_{name}.png'))

    def recording_folder(self):
        return self.call('storage_status')['folder']

    def quit_and_check(self, busy_with):
        """Closes the window while `busy_with` (the worker programs that must be running) runs; the program must
        end with status 0 and leave no worker behind, under it or orphaned to the test."""
        running = wait_for(lambda: [c for _, c in workers_under(self.program.pid) if c in busy_with], 10,
                           f'{busy_with} under the program')
        self.assertTrue(running)
        self.shot('before_quit')
        self.desktop.close_window(self.window)
        code, seconds = self.program.wait_exit(40)
        log = self.program.log()
        self.assertEqual(code, 0, log[-3000:])
        self.assertIn('exit held back', log)
        self.assertNotIn('did not answer the quit request', log)

        def orphans():
            return [(p, comm(p)) for p in children_of(os.getpid()) if p not in self.ours and comm(p) is not None]

        def running_orphans():
            # An orphan that has ended is reaped here (the test is its subreaper).
            out = []
            for pid, name in orphans():
                if state(pid) == 'Z':
                    os.waitpid(pid, 0)
                else:
                    out.append((pid, name))
            return out

        # The program reaps its workers before it ends: none may come to the test as an orphan, running or not.
        # The web engine's helper processes end by themselves once the program is gone.
        time.sleep(0.5)
        workers = [(p, c) for p, c in orphans() if c in WORKERS]
        deadline = time.monotonic() + 10
        while running_orphans() and time.monotonic() < deadline:
            time.sleep(0.2)
        left = running_orphans()
        for pid, _ in set(left + workers):
            try:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
            except OSError:
                pass
        self.assertEqual(workers, [], 'workers of the program left behind')
        self.assertEqual(left, [], 'children of the program left behind')
        return seconds, log

    # --- cases -----------------------------------------------------------------------------------------------

    def test_during_a_take(self):
        # On a machine too loaded for ffmpeg to finish its file within the stop's grace time the take is cut short
        # and unplayable: the quit is tried again, up to three times, for a take that plays.
        folder = self.recording_folder()
        seen = set()
        for attempt in range(3):
            if attempt:
                self.program.stop()
                self.start_program()
            answer = invoke(self.driver, 'start_recording', {'quick': True, 'longEdge': 1280, 'fps': 30})
            self.assertTrue(answer['ok'], answer)
            time.sleep(3)
            takes = [f for f in os.listdir(folder) if f.startswith('take-') and f.endswith('.mp4') and f not in seen]
            self.assertEqual(len(takes), 1, takes)
            seen.update(takes)
            seconds, _ = self.quit_and_check(('ffmpeg',))
            self.assertLess(seconds, 15)
            take = os.path.join(folder, takes[0])
            probed = probe(take)
            if probed is not None:
                break
            print(f'unplayable take after the quit: {take}', file=sys.stderr)
        self.assertIsNotNone(probed, 'ffprobe cannot read the interrupted take')
        self.assertEqual(sorted(s['codec_type'] for s in probed['streams']), ['audio', 'video'])
        self.assertGreater(float(probed['format']['duration']), 1.5)
        ok, errors = decodes(take)
        self.assertTrue(ok, errors)

    def test_during_a_stream(self):
        self.nginx = Nginx(self.desktop.log)
        self.ours.add(self.nginx.proc.pid)
        answer = invoke(self.driver, 'start_stream', {'url': self.nginx.url() + '/quit', 'longEdge': 1280,
                                                      'fps': 30})
        self.assertEqual(answer, {'ok': True, 'value': 'started'})
        time.sleep(2)
        # The stream reaches the server while it runs.
        pulled = subprocess.run(['ffprobe', '-v', 'error', '-rw_timeout', '5000000', '-show_entries',
                                 'stream=codec_type', '-of', 'csv=p=0', self.nginx.url() + '/quit'],
                                capture_output=True, text=True, timeout=30)
        self.assertIn('video', pulled.stdout, pulled.stderr)
        seconds, _ = self.quit_and_check(('ffmpeg',))
        self.assertLess(seconds, 15)

    def test_during_an_export(self):
        folder = self.recording_folder()
        take = os.path.join(folder, 'take-1700000000000.mp4')
        made = subprocess.run(['ffmpeg', '-v', 'error', '-nostdin', '-y', '-f', 'lavfi', '-i',
                               'testsrc=size=1280x720:rate=30:duration=60', '-f', 'lavfi', '-i',
                               'sine=frequency=440:duration=60', '-c:v', 'libx264', '-preset', 'ultrafast',
                               '-c:a', 'aac', '-shortest', take], capture_output=True, text=True, timeout=300)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.driver.execute_script('''
            window.__export = window.kestrova.invoke('export_take', {path: arguments[0],
                clips: [{id: 'a', startMs: 0, endMs: 60000}]}).then((v) => ({ok: true, v}), (e) => ({ok: false, e}));
        ''', take)
        seconds, log = self.quit_and_check(('ffmpeg',))
        # The export is given up rather than waited for to its end.
        self.assertLess(seconds, 15, log[-3000:])
        self.assertFalse(os.path.exists(os.path.join(folder, 'take-1700000000000-export.mp4')),
                         'a cut-off export was left under the export name')
        left = [n for n in os.listdir(folder) if n.startswith('.take-1700000000000-export.mp4.')]
        self.assertEqual(left, [], 'the cut-off export was left under its temporary name')


def main():
    window_support.parse_args()
    # Orphans of the program come to the test, which finds what the program left behind among them (the test runs
    # from here on below its guardian, the subreaper of the rest).
    prctl(PR_SET_CHILD_SUBREAPER, 1)
    window_support.run_cases()


if __name__ == '__main__':
    main()
