#!/usr/bin/python3
"""Answers that come back long after their call, in the real window.

The program runs pinned to one processor under WebKitWebDriver, so that the real export of a short take with a
lower third lasts tens of seconds. While it runs, a transcription (an asynchronous command, whose stand-in
transcriber waits for the test to let it finish) stays open as well, quick calls come and go, an event arrives
from the menu, and the page is reloaded in the middle of one round. The web engine keeps the JavaScript context
of its script messages only while messages keep coming: each round holds its long calls open across a period of
at least IDLE seconds in which the test sends nothing (the page's own polling waits behind the export), so that
their answers are made after the engine has let that context go. Every call must answer, the answers of the
reloaded page must go nowhere, and the program must live on.

    bridge_test.py --program build/.../kestrova-desktop --out build/.../window
"""

import json
import os
import subprocess
import time

from selenium.common.exceptions import WebDriverException

import window_support
from window_support import Desktop, DrivenProgram, ScreenTest, quiet_updates, transcriber_script, wait_for

# Longer than the web engine keeps an unused script-message context (ten seconds).
IDLE = 13
LONG = 300  # the longest any single call may take here, pinned to one busy processor

# Starts a call from the page without waiting for it: its outcome lands in window.__answers[key].
START = '''
const [key, name, args] = arguments;
window.__answers = window.__answers || {};
window.__answers[key] = null;
window.kestrova.invoke(name, args === null ? undefined : args).then(
  (value) => { window.__answers[key] = { ok: true, value }; },
  (error) => { window.__answers[key] = { ok: false, error: String(error) }; });
'''

LISTEN = '''
const done = arguments[arguments.length - 1];
window.__events = [];
window.kestrova.listen('check-update', (e) => window.__events.push(e.event))
  .then(() => done(true), (e) => done(String(e)));
'''


class LongCallsTest(ScreenTest):
    NAME = 'bridge'

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop('bridge')
        quiet_updates(cls.desktop)
        root = cls.desktop.root
        cls.transcriptions = os.path.join(root, 'transcriber.log')
        cls.gates = os.path.join(root, 'gates')
        os.makedirs(cls.gates)
        script = os.path.join(cls.desktop.fake_bin, 'whisper-cli')
        with open(script, 'w') as f:
            # The n-th transcription waits for the test's gate-n before it answers.
            f.write(transcriber_script([(0, 900, ' FIRST'), (900, 1900, 'SECOND')], cls.transcriptions, cls.gates))
        os.chmod(script, 0o755)
        model = os.path.join(root, 'model.bin')
        with open(model, 'w') as f:
            f.write('model')
        cls.desktop.env['KESTROVA_WHISPER_MODEL'] = model

        # A two-second take with one click, and a lower third on it: its export draws the panel frame by frame.
        cls.take = os.path.join(cls.desktop.settings, 'take-lower.mp4')
        subprocess.run(['ffmpeg', '-hide_banner', '-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i',
                        'testsrc2=s=400x224:r=10:d=2', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2',
                        '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac',
                        '-shortest', cls.take], check=True)
        stem = os.path.join(cls.desktop.settings, 'take-lower')
        with open(stem + '.motion.json', 'w') as f:
            json.dump({'version': 1, 'seed': 1, 'beats': [], 'cues': [], 'formats': ['16:9'], 'instances': [
                {'id': 'lower-1', 'preset': 'lower-third', 'class': 'panel', 'at_ms': 400, 'marker_id': 'click-1',
                 'params': {'magnitude': 1.0, 'duration_ms': 600, 'hold_ms': 2000, 'easing': 'ease-out',
                            'enabled': True}}]}, f)
        cls.export = stem + '-export.mp4'

        # The program and what it starts (the web engine's processes, ffmpeg) share one processor.
        cpu = max(os.sched_getaffinity(0))
        cls.pinned = os.path.join(root, 'kestrova-pinned')
        with open(cls.pinned, 'w') as f:
            f.write(f'#!/bin/sh\nexec taskset -c {cpu} "{window_support.ARGS.program}" "$@"\n')
        os.chmod(cls.pinned, 0o755)
        cls.start_program()
        cls.sent = time.monotonic()

    @classmethod
    def start_program(cls):
        cls.session = DrivenProgram(cls.desktop, cls.pinned)
        cls.driver, cls.pid, cls.window = cls.session.driver, cls.session.pid, cls.session.window

    # --- helpers ---------------------------------------------------------------------------------------------

    def alive(self):
        try:
            with open(f'/proc/{self.pid}/stat') as f:
                return f.read().rsplit(')', 1)[1].split()[0] not in ('Z', 'X')
        except FileNotFoundError:
            return False

    def start(self, key, name, args=None):
        self.script(START, key, name, args)
        type(self).sent = time.monotonic()

    def answer(self, key, timeout):
        """The outcome of the call started under `key`, once it has come; fails at once when the program died."""
        def came():
            self.assertTrue(self.alive(), f'the program died while {key} was open')
            return self.script('return window.__answers && window.__answers[arguments[0]]', key)
        return wait_for(came, timeout, f'the answer of {key}', interval=0.5)

    def call(self, key, name, args=None, timeout=30):
        self.start(key, name, args)
        return self.answer(key, timeout)

    def quiet_until(self, moment):
        """Sends nothing before `moment` (the time.monotonic() of the test's last call plus IDLE): the page's own
        polling waits behind the export, so the web engine sees no script message in that period."""
        while time.monotonic() < moment:
            self.assertTrue(self.alive(), 'the program died during the quiet period')
            time.sleep(0.5)

    def transcriber_runs(self):
        try:
            with open(self.transcriptions) as f:
                return len(f.read().splitlines())
        except FileNotFoundError:
            return 0

    def open_gate(self, run):
        with open(os.path.join(self.gates, f'gate-{run}'), 'w'):
            pass

    def reloaded(self):
        """True once the page has loaded again. A look that runs while the old page unloads fails in the
        driver ("Callback was not called before the unload event"), which only means: not yet."""
        try:
            return self.script(
                'return document.readyState === "complete" && !!window.kestrova && !window.__answers')
        except WebDriverException:
            return False

    def quick_calls(self, round_):
        self.assertEqual(self.call(f'version-{round_}', 'plugin:app|version'),
                         {'ok': True, 'value': window_support.ARGS.version})
        duration = self.call(f'duration-{round_}', 'take_duration_ms', {'path': self.take})
        self.assertTrue(duration['ok'], duration)
        self.assertAlmostEqual(duration['value'], 2000, delta=150)
        # An answer beyond ASCII arrives as it was written.
        self.assertEqual(self.call(f'missing-{round_}', 'commande_été ✓'),
                         {'ok': False, 'error': 'Command commande_été ✓ not found'})

    def event_from_the_menu(self):
        self.assertEqual(self.driver.execute_async_script(LISTEN), True)
        self.desktop.open_menu(self.window, 30, 10)  # "Kestrova" in the menu bar
        self.desktop.key('Down')                  # "Check for updates"
        self.desktop.key('Return')
        wait_for(lambda: self.script('return window.__events.length'), 30, 'the check-update event')

    def check_export(self, outcome):
        self.assertEqual(outcome, {'ok': True, 'value': self.export})
        probe = subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'format=duration', '-of',
                                'default=nw=1:nk=1', self.export], capture_output=True, text=True, check=True)
        self.assertAlmostEqual(float(probe.stdout), 2.0, delta=0.3)

    def check_transcript(self, outcome):
        self.assertTrue(outcome['ok'], outcome)
        self.assertEqual(outcome['value']['state'], 'ready')
        self.assertEqual([c['text'] for c in outcome['value']['cues']], ['FIRST', 'SECOND'])

    # --- cases -----------------------------------------------------------------------------------------------

    def test_long_calls_answer_and_the_program_lives(self):
        click = {'id': 'click-1', 'time_ms': 400, 'x': 40, 'y': 40, 'display_id': 1, 'button': 0, 'kind': 'single'}
        saved = self.call('events', 'save_take_events', {'path': self.take, 'events': [click]})
        self.assertTrue(saved['ok'], saved)
        clips = [{'id': 'clip-1', 'startMs': 0, 'endMs': 2000}]
        runs = 0
        for round_ in range(3):
            with self.subTest(round=round_):
                # The long calls: the transcription waits for its gate, the export runs pinned to one processor.
                self.start(f'transcribe-{round_}', 'transcribe_take', {'path': self.take})
                runs += 1
                wait_for(lambda: self.transcriber_runs() == runs, LONG, 'the transcriber to start')
                self.start(f'export-{round_}', 'export_take', {'path': self.take, 'clips': clips})
                self.quick_calls(round_)
                if round_ == 1:
                    # The page goes while its long calls are open: their answers have nowhere to go, and the new
                    # page's calls are answered all the same.
                    self.script('location.reload()')
                    wait_for(self.reloaded, 60, 'the page to load again')
                    self.quick_calls(f'{round_}-reloaded')
                    self.quiet_until(self.sent + IDLE)
                    self.open_gate(runs)
                    # Queued behind the old page's export on the command thread: its answer means the export ended.
                    events = self.call(f'after-{round_}', 'take_click_events', {'path': self.take}, timeout=LONG)
                    self.assertTrue(events['ok'], events)
                    self.assertTrue(self.alive())
                    continue
                self.quiet_until(self.sent + IDLE)
                self.check_export(self.answer(f'export-{round_}', LONG))
                self.event_from_the_menu()
                self.open_gate(runs)
                self.check_transcript(self.answer(f'transcribe-{round_}', LONG))
                self.quick_calls(f'{round_}-after')
        self.assertTrue(self.alive())


if __name__ == '__main__':
    window_support.main('--version')
