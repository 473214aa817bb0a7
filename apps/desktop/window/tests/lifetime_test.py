#!/usr/bin/python3
"""What a window test starts ends with the test, however the test ends. A child Python process sets up what the
window tests set up: Xvfb and a session bus with the services that the bus starts on demand (the portals, the
accessibility bus), PulseAudio with its null sink, nginx-rtmp, and the program under WebKitWebDriver with its live
preview running. Then the child is killed with SIGKILL, as ctest kills a test at its time limit, or it closes all of
it as a test's tearDown does. Each process of the child carries a mark in its environment; none may be left running.

    lifetime_test.py --program build/.../kestrova-desktop --out build/.../window
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import uuid

import window_support
from window_support import Desktop, DrivenProgram, Nginx, Pulse, descendants, quiet_updates, wait_for

MARK = 'LIFETIME_TEST_MARK'
# What the child's family must hold once it has set up, by short name (/proc/<pid>/comm): a family without one of
# them would not show that its kind is ended.
FAMILY = {'Xvfb', 'dbus-daemon', 'pulseaudio', 'nginx', 'WebKitWebDriver', 'kestrova-deskto', 'ffmpeg',
          'xdg-desktop-por', 'xdg-document-po', 'xdg-permission-', 'at-spi-bus-laun'}
# Services that the session bus starts when they are first called: (bus name, object path).
ACTIVATED = (('org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop'), ('org.a11y.Bus', '/org/a11y/bus'))


def state(pid):
    try:
        with open(f'/proc/{pid}/stat') as f:
            return f.read().rsplit(')', 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def marked(mark):
    """The running processes (not zombies) whose environment holds MARK=mark, as {pid: short name}."""
    entry = f'{MARK}={mark}'.encode()
    found = {}
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            with open(f'/proc/{name}/environ', 'rb') as f:
                if entry not in f.read().split(b'\0'):
                    continue
            with open(f'/proc/{name}/comm') as f:
                comm = f.read().strip()
        except OSError:
            continue
        if state(name) not in (None, 'Z', 'X'):
            found[int(name)] = comm
    return found


def write_report(folder, name, value):
    path = os.path.join(folder, name)
    with open(path + '.part', 'w') as f:
        json.dump(value, f)
    os.rename(path + '.part', path)


def child_main():
    """The child: sets up and reports ready.json; then, in "close" mode, closes everything once it reads a line,
    reports closed.json and waits for the end of its input ("kill" mode only waits)."""
    args = window_support.parse_args('--child', '--report')
    desktop = Desktop(f'lifetime_{args.child}')
    pulse = Pulse(desktop.root, desktop.log)
    desktop.env['PULSE_SERVER'] = pulse.server
    quiet_updates(desktop)
    nginx = Nginx(desktop.log)
    for name, path in ACTIVATED:
        subprocess.run(['gdbus', 'call', '--session', '--dest', name, '--object-path', path, '--method',
                        'org.freedesktop.DBus.Peer.Ping'], env=desktop.env, check=True, capture_output=True, timeout=60)
    session = DrivenProgram(desktop, args.program)
    session.driver.execute_script('window.location.hash = "#/studio"')
    wait_for(lambda: any(name == 'ffmpeg' for _, name, _ in descendants(session.pid)), 30,
             'the preview ffmpeg under the program')
    write_report(args.report, 'ready.json', {'test': os.getpid(), 'parent': os.getppid(), 'root': desktop.root})
    if args.child == 'close' and sys.stdin.readline():
        session.stop()
        nginx.close()
        pulse.close()
        desktop.close()
        write_report(args.report, 'closed.json', {})
    sys.stdin.read()


class Lifetime(unittest.TestCase):
    def setUp(self):
        self.mark = uuid.uuid4().hex
        self.report = tempfile.mkdtemp(prefix='kestrova-lifetime-')
        self.child = None
        self.root = None

    def tearDown(self):
        # Whatever a failed case left is ended here, so that it does not load the rest of the run.
        if self.child:
            if self.child.poll() is None:
                self.child.kill()
            self.child.wait()
            self.child.stdin.close()
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for pid in marked(self.mark):
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            try:
                wait_for(lambda: not marked(self.mark), 10, 'the leftovers to end')
                break
            except AssertionError:
                pass
        if self.root:
            shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.report, ignore_errors=True)

    def start_child(self, mode):
        """Starts the child and waits until it has set up; answers its report and its family {pid: name}."""
        log = open(os.path.join(window_support.ARGS.out, f'lifetime_{mode}_child.log'), 'w')
        self.addCleanup(log.close)
        self.child = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), '--program', window_support.ARGS.program, '--out',
             window_support.ARGS.out, '--child', mode, '--report', self.report],
            env=dict(os.environ, **{MARK: self.mark}), stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
        ready = self.wait_report('ready.json')
        self.root = ready['root']
        family = marked(self.mark)
        self.assertLessEqual(FAMILY, set(family.values()), family)
        return ready, family

    def wait_report(self, name):
        path = os.path.join(self.report, name)

        def written():
            if self.child.poll() is not None:
                raise AssertionError(f'the child ended with {self.child.returncode} before {name}; see its log')
            return os.path.exists(path)

        wait_for(written, 240, f'the child\'s {name}', interval=0.2)
        with open(path) as f:
            return json.load(f)

    def assert_all_end(self, what):
        try:
            wait_for(lambda: not marked(self.mark), 60, what)
        except AssertionError:
            self.fail(f'{what}: still running {marked(self.mark)}')

    def test_a_test_killed_with_sigkill_takes_all_it_started_with_it(self):
        _, family = self.start_child('kill')
        os.kill(self.child.pid, signal.SIGKILL)
        self.child.wait()
        self.assert_all_end(f'the processes of the killed test to end (it had {sorted(family.values())})')

    def test_closing_leaves_only_the_test_and_its_end_leaves_nothing(self):
        ready, _ = self.start_child('close')
        self.child.stdin.write(b'close\n')
        self.child.stdin.flush()
        self.wait_report('closed.json')
        itself = {self.child.pid, ready['test'], ready['parent']}
        # Closing waits until what it closes has ended: nothing but the test itself may be running now.
        left = {pid: name for pid, name in marked(self.mark).items() if pid not in itself}
        self.assertEqual(left, {}, 'left running after everything was closed')
        self.child.stdin.close()
        self.assertEqual(self.child.wait(timeout=60), 0)
        self.assert_all_end('the test\'s processes to end after its ordinary end')


if __name__ == '__main__':
    if '--child' in sys.argv:
        child_main()
    else:
        window_support.main()
