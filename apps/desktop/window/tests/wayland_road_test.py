#!/usr/bin/python3
"""The road on Wayland by clicks, as far as the export: the program's window on a headless compositor whose screen
the real ScreenCast portal grants (the portal stack program starts the compositor, a private session bus, PipeWire
and the portal), a PulseAudio null sink for the system sound. Record a take, stop, open it in the editor and export;
the take and the export are read back by ffprobe. Screenshots of each step.

    wayland_road_test.py --program build/.../kestrova-desktop --out build/.../window --portal-stack .../program
"""

import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.parse

import window_support
from window_support import Program, Pulse, ScreenTest, quiet_updates, wait_for

START_TIMEOUT = 40


def probe(path):
    done = subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'format=duration:stream=codec_type,codec_name,'
                           'width,height', '-of', 'json', path], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


class WaylandDesktop:
    """The portal stack (compositor, bus, PipeWire, portal), a sound server, a private home."""

    def __init__(self, name):
        self.name = name
        self.root = tempfile.mkdtemp(prefix=f'kestrova-window-{name}-')
        self.kestrova_home = os.path.join(self.root, 'kestrova-home')
        self.settings = os.path.join(self.kestrova_home, '.kestrova')
        os.makedirs(self.kestrova_home)
        self.log = open(os.path.join(window_support.ARGS.out, f'window_test_{name}.log'), 'w')
        self.stack = subprocess.Popen([window_support.ARGS.portal_stack], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=self.log, text=True)
        self.pulse = None
        self.lock = threading.Lock()
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(('WEBKIT_', 'KESTROVA_', 'WAYLAND_', 'XDG_', 'DBUS_', 'DISPLAY', 'PULSE_'))}
        try:
            while True:
                line = self.stack.stdout.readline().strip()
                if line == 'ready':
                    break
                if not line or line.startswith('error'):
                    raise RuntimeError(f'the portal stack did not start: {line}')
                key, value = line.split('=', 1)
                env[key] = value
            self.pulse = Pulse(self.root, self.log)
        except BaseException:
            self.close()
            raise
        env.update({
            'GDK_BACKEND': 'wayland',
            'HOME': self.root,
            'KESTROVA_HOME': self.kestrova_home,
            'PULSE_SERVER': self.pulse.server,
            'NO_AT_BRIDGE': '1',
            'SPDLOG_LEVEL': 'info',
            'WEBKIT_SKIA_ENABLE_CPU_RENDERING': '1',  # no GPU here, as on the X11 desktops (window_support)
            'ASAN_OPTIONS': (os.environ.get('ASAN_OPTIONS', '') + ':detect_leaks=0').lstrip(':'),
            'UBSAN_OPTIONS': window_support.UBSAN_OPTIONS,
        })
        self.env = env

    def paint(self, colour):
        """The colour of the whole screen: the portal sends a picture only when the screen changes."""
        with self.lock:
            self.stack.stdin.write(f'paint {colour}\n')
            self.stack.stdin.flush()
            return self.stack.stdout.readline().strip()

    def wait_rendered(self, timeout=40):
        path = os.path.join(self.settings, 'app-window.json')

        def rendered():
            try:
                with open(path, 'rb') as f:
                    return f.read() == b'{"reason":"","rendered":true}'
            except FileNotFoundError:
                return False

        wait_for(rendered, timeout, 'the page to report rendered')

    def close(self):
        if self.pulse:
            self.pulse.close()
        if self.stack.poll() is None:
            self.stack.stdin.close()
            try:
                self.stack.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.stack.kill()
                self.stack.wait()
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)


class WaylandRoad(ScreenTest):
    NAME = 'wayland'

    @classmethod
    def setUpClass(cls):
        cls.desktop = WaylandDesktop('wayland_road')
        quiet_updates(cls.desktop)
        cls.start_program()

    @classmethod
    def start_program(cls):
        cls.program = Program(cls.desktop, automation=True)
        cls.desktop.wait_rendered()
        cls.driver = cls.program.connect()

    @classmethod
    def stop_program(cls):
        cls.program.stop()

    def test_record_stop_and_export_by_clicks(self):
        self.assertEqual(window_support.invoke(self.driver, 'capture_support')['value']['wayland'], True)
        self.open('#/studio')
        wait_for(lambda: self.script(
            'const s = document.getElementById("studio"); return s && s.dataset.loaded') == 'true' and
            self.exists('source-display-0'), 15, 'the studio and its screen')
        self.click('source-display-0')
        wait_for(lambda: self.attr('source-display-0', 'aria-pressed') == 'true', 10, 'the screen to be chosen')
        self.shot('studio')

        self.click('record-button')
        wait_for(lambda: self.attr('record-button', 'data-state') == 'recording', START_TIMEOUT, 'the take to run')
        self.shot('recording')
        for colour in ('#993366', '#336699', '#993366'):
            time.sleep(1)
            self.assertEqual(self.desktop.paint(colour), 'ok')
        self.click('record-button')
        wait_for(lambda: self.attr('record-button', 'data-state') == 'idle', START_TIMEOUT, 'the take to stop')
        take = os.path.join(self.desktop.settings, wait_for(lambda: self.exists('take-name') and
                                                           self.text('take-name'), 10, 'the take offer'))
        self.shot('stopped')
        media = probe(take)
        # The compositor sends a picture when the screen changes: a take of a few seconds, however loaded the machine.
        self.assertGreater(float(media['format']['duration']), 1.0)
        video = [s for s in media['streams'] if s['codec_type'] == 'video']
        self.assertEqual([(s['codec_name'], s['width'], s['height']) for s in video], [('h264', 1280, 800)])
        self.assertEqual([s['codec_name'] for s in media['streams'] if s['codec_type'] == 'audio'], ['aac'])

        self.script('window.location.hash = arguments[0]', '#/take/' + urllib.parse.quote(take, safe='') + '/edit')
        wait_for(lambda: self.attr('edit', 'data-state') == 'ready', 30, 'the editor')
        self.shot('editor')
        self.click('edit-export')
        exported = self.wait_text('edit-export-path', timeout=120)
        self.assertFalse(self.exists('error-edit-export'))
        self.shot('exported')
        out = probe(exported)
        self.assertEqual(sorted((s['codec_type'], s['codec_name']) for s in out['streams']),
                         [('audio', 'aac'), ('video', 'h264')])
        self.assertAlmostEqual(float(out['format']['duration']), float(media['format']['duration']), delta=0.5)


if __name__ == '__main__':
    window_support.main('--portal-stack')
