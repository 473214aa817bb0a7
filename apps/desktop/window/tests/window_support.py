#!/usr/bin/python3
"""What the window tests share: a private X server, session bus and home (Desktop), runs of the program (Program),
a PulseAudio server with a null sink for takes (Pulse), nginx with its RTMP module (Nginx), the base of the screen
tests that drive one running program by clicks (ScreenTest), and small helpers.

The test modules set ARGS (with .program and .out) before they start anything: main() does it for them.
"""

import argparse
import ctypes
import json
import http.server
import os
import random
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import sys
import time
import unittest
import zlib

from Xlib import X, XK, display as xdisplay, protocol
from Xlib.ext import xtest
from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.common.options import ArgOptions
from selenium.webdriver.remote.remote_connection import RemoteConnection

ARGS = None
WEBDRIVER = '/usr/bin/WebKitWebDriver'
START_PAGE = 'kestrova://app/index.html'

# The web engine's own objects trip UBSan's dynamic type check inside code this program shares with it.
# No call to WebKitWebDriver waits for ever: one that never answers (a browser that ended before its session
# began) fails its case instead of holding the whole run until ctest's limit.
RemoteConnection.set_timeout(300)

UBSAN_OPTIONS = (os.environ.get('UBSAN_OPTIONS', '') + ':suppressions=' +
                 os.path.join(os.path.dirname(os.path.abspath(__file__)), 'ubsan.supp')).lstrip(':')

# A 1x1 PNG for the asset-scope checks.
PNG_1X1 = (b'\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15'
           b'\xc4\x89\x00\x00\x00\rIDATx\x9cc\xf8\xcf\xc0\xf0\x1f\x00\x05\x00\x01\xff\x89\x99=\x1d\x00\x00\x00'
           b'\x00IEND\xaeB`\x82')


def wait_for(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f'timed out after {timeout} s waiting for {what}')
        time.sleep(interval)


def review_time(ms):
    """A time as the review's trim fields show it: m:ss.mmm."""
    return f'{ms // 60000}:{ms // 1000 % 60:02d}.{ms % 1000:03d}'


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def port_open(port):
    try:
        with socket.create_connection(('127.0.0.1', port), timeout=0.2):
            return True
    except OSError:
        return False


def read_line(fd, timeout):
    """Reads up to a line feed (Xvfb writes its display number, then the line feed, and dies when it cannot)."""
    data = b''
    deadline = time.monotonic() + timeout
    while not data.endswith(b'\n'):
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        chunk = os.read(fd, 64) if ready else b''
        if not chunk:
            break
        data += chunk
    return data.decode().strip()


def child_of(pid):
    """The first child process of `pid`, or None."""
    for task in os.listdir(f'/proc/{pid}/task'):
        with open(f'/proc/{pid}/task/{task}/children') as f:
            children = f.read().split()
        if children:
            return int(children[0])
    return None


def ended(pid):
    """Whether `pid` has ended (gone, or a zombie that no one has reaped yet)."""
    try:
        with open(f'/proc/{pid}/stat') as f:
            return f.read().rsplit(')', 1)[1].split()[0] == 'Z'
    except (FileNotFoundError, ProcessLookupError):
        return True


def descendants(pid):
    """The living descendants of `pid` as (pid, short name, environment entries)."""
    found = []
    for child in tree_below(pid):
        try:
            with open(f'/proc/{child}/comm') as f:
                name = f.read().strip()
            with open(f'/proc/{child}/environ', 'rb') as f:
                entries = [e.decode('utf-8', 'replace') for e in f.read().split(b'\0') if e]
        except OSError:
            continue
        found.append((child, name, entries))
    return found


# --- what a test starts ends with it ---------------------------------------------------------------------------
#
# ctest kills a test at its time limit with SIGKILL, walking the test's tree of processes as it stands then, so the
# test's own cleaning never runs; a process whose parent has gone is not in that tree (the session bus starts its
# services through a process that exits at once), and a test killed any other way (by hand, by the kernel when
# memory runs out) takes nothing with it. Two things hold against both. guard() (run by parse_args) puts the test
# under a guardian that ends everything below it once the test or the process that ctest started ends, however they
# end. spawn() starts each server and program in a session of its own, and end_session() ends that session whole, so
# that a desktop or a program closed in the middle of a run leaves nothing either.

PR_SET_NAME = 15
PR_SET_CHILD_SUBREAPER = 36
# Seconds between the guardian's SIGTERM to what is left (the servers clean up after themselves on it: Xvfb's lock,
# the document portal's mount) and its SIGKILL.
GUARDIAN_GRACE = 5


def prctl(option, value):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(option, value, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), f'prctl({option})')


def stat_fields(pid):
    """The fields of /proc/<pid>/stat after the name (state, parent, group, session, ...); None once it is gone."""
    try:
        with open(f'/proc/{pid}/stat') as f:
            return f.read().rsplit(')', 1)[1].split()
    except (OSError, IndexError):
        return None


def alive(pid):
    fields = stat_fields(pid)
    return fields is not None and fields[0] not in ('Z', 'X')


def process_name(pid):
    try:
        with open(f'/proc/{pid}/comm') as f:
            return f.read().strip()
    except OSError:
        return '?'


def children_of(pid):
    found = []
    try:
        tasks = os.listdir(f'/proc/{pid}/task')
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f'/proc/{pid}/task/{task}/children') as f:
                found.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return found


def tree_below(pid):
    """Every process below `pid`, ended ones not yet reaped included."""
    found, todo = [], children_of(pid)
    while todo:
        child = todo.pop()
        found.append(child)
        todo.extend(children_of(child))
    return found


def spawn(argv, **options):
    """subprocess.Popen in a session of its own, which end_session() ends with all that the process started."""
    return subprocess.Popen(argv, start_new_session=True, **options)


def end_session(proc, grace=10, sig=signal.SIGTERM):
    """Ends `proc` (started by spawn()) and every process of its session, wherever their parents went: `sig` to each,
    SIGKILL to whatever is left after `grace` seconds, until none is left; reaps `proc`. Once only: the session's
    number may belong to another one after that."""
    if getattr(proc, 'session_ended', False):
        return
    proc.session_ended = True
    deadline = time.monotonic() + grace
    give_up = deadline + 60
    signalled = set()
    while True:
        proc.poll()
        members = [int(name) for name in os.listdir('/proc') if name.isdigit()
                   and (fields := stat_fields(name)) and fields[0] not in ('Z', 'X') and int(fields[3]) == proc.pid]
        if not members:
            break
        now = time.monotonic()
        if now > give_up:
            print(f'window_support: session {proc.pid} still has {members} after SIGKILL', file=sys.stderr)
            break
        for pid in members:
            if now > deadline or pid not in signalled:
                try:
                    os.kill(pid, signal.SIGKILL if now > deadline else sig)
                except ProcessLookupError:
                    pass
                signalled.add(pid)
        time.sleep(0.02)
    if proc.poll() is None:
        proc.kill()
    proc.wait()


def guard():
    """Runs the rest of this process's work (the test) in a child of a guardian, which ends everything below it when
    the test ends or when this process dies, however either ends.

    This process, the one that ctest started and kills, only waits for the test's status and leaves with it; it holds
    the only write end of a pipe whose read end the guardian watches. The guardian is handed to the machine's init by a
    process between them that exits, so a kill of this process's tree (ctest's) leaves it the work. It is the
    subreaper of everything below it: what the test starts stays below it even when its parent goes. At the end it
    sends SIGTERM to every process below it, SIGKILL after GUARDIAN_GRACE seconds to what is left, until none is left;
    after an ordinary end it names on standard error what the test had left running."""
    sys.stdout.flush()
    sys.stderr.flush()
    alive_r, alive_w = os.pipe()
    status_r, status_w = os.pipe()
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # a terminal's interrupt is the test's to answer
    if os.fork() == 0:
        try:
            os.close(alive_w)
            os.close(status_r)
            if os.fork() != 0:
                os._exit(0)
        except BaseException:
            os._exit(1)
        if _guardian(alive_r, status_w):
            return  # the test, below the guardian
        os._exit(1)
    os.close(alive_r)
    os.close(status_w)
    os.wait()  # the process between, gone at once
    answer = b''
    while chunk := os.read(status_r, 64):
        answer += chunk
    if not answer:
        print('window_support: the test guardian ended without the test\'s status', file=sys.stderr, flush=True)
        os._exit(1)
    code = os.waitstatus_to_exitcode(int(answer))
    if code < 0:
        signal.signal(-code, signal.SIG_DFL)
        os.kill(os.getpid(), -code)
    os._exit(code if code >= 0 else 128 - code)


def _guardian(alive_r, status_w):
    """Becomes the guardian of guard(); answers True only in the test, a child of the guardian."""
    try:
        prctl(PR_SET_CHILD_SUBREAPER, 1)
        test = os.fork()
        if test == 0:
            os.close(alive_r)
            os.close(status_w)
            signal.signal(signal.SIGINT, signal.default_int_handler)
            return True
        prctl(PR_SET_NAME, b'test-guardian')
        for sig in (signal.SIGHUP, signal.SIGTERM, signal.SIGQUIT):
            signal.signal(sig, signal.SIG_IGN)
        wake_r, wake_w = os.pipe()
        os.set_blocking(wake_r, False)
        os.set_blocking(wake_w, False)
        signal.set_wakeup_fd(wake_w)
        signal.signal(signal.SIGCHLD, lambda *_: None)

        def reap():
            """Reaps what has ended below; answers the test's wait status once it is among them."""
            status = None
            while True:
                try:
                    pid, raw = os.waitpid(-1, os.WNOHANG)
                except ChildProcessError:
                    return status
                if pid == 0:
                    return status
                if pid == test:
                    status = raw

        def pause(timeout=None):
            select.select([wake_r] + ([alive_r] if timeout is None else []), [], [], timeout)
            try:
                os.read(wake_r, 4096)
            except BlockingIOError:
                pass

        status = None
        while status is None:
            status = reap()
            if status is None:
                if select.select([alive_r], [], [], 0)[0]:
                    break  # the process that ctest started is gone: only this process reads the pipe's end
                pause()
        left = {}
        deadline = time.monotonic() + GUARDIAN_GRACE
        while True:
            reaped = reap()
            status = reaped if status is None else status
            below = [pid for pid in tree_below(os.getpid()) if alive(pid)]
            if not below and not children_of(os.getpid()):
                break
            late = time.monotonic() > deadline
            for pid in below:
                if late or pid not in left:
                    left.setdefault(pid, process_name(pid))
                    try:
                        os.kill(pid, signal.SIGKILL if late else signal.SIGTERM)
                    except ProcessLookupError:
                        pass
            pause(0.05)
        if status is not None and not select.select([alive_r], [], [], 0)[0]:
            if left:
                names = ', '.join(f'{pid} {name}' for pid, name in sorted(left.items()))
                print(f'test guardian: ended what the test had left running: {names}', file=sys.stderr, flush=True)
            try:
                os.write(status_w, str(status).encode())
            except OSError:
                pass  # gone meanwhile
    except BaseException:
        import traceback
        traceback.print_exc()
    os._exit(0)


def write_png(path, width, height, bgrx):
    """Writes 32-bit BGRX pixels (an X11 ZPixmap of depth 24) as an RGB PNG."""
    rows = bytearray()
    for y in range(height):
        row = bgrx[y * width * 4:(y + 1) * width * 4]
        rows.append(0)
        rgb = bytearray(width * 3)
        rgb[0::3] = row[2::4]
        rgb[1::3] = row[1::4]
        rgb[2::3] = row[0::4]
        rows += rgb

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)

    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n')
        f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b'IDAT', zlib.compress(bytes(rows), 6)))
        f.write(chunk(b'IEND', b''))


class Desktop:
    """A private X server, session bus and home folder; `screen` is the X screen's size, `dark` asks GTK and the
    page for the dark colour scheme."""

    def __init__(self, name, screen='1600x1000', dark=False):
        self.name = name
        self.screen_size = screen
        self.dark = dark
        self.root = tempfile.mkdtemp(prefix=f'kestrova-window-{name}-')
        self.home = os.path.join(self.root, 'home')
        self.kestrova_home = os.path.join(self.root, 'kestrova-home')
        self.settings = os.path.join(self.kestrova_home, '.kestrova')
        self.outside = os.path.join(self.root, 'outside')
        self.runtime = os.path.join(self.root, 'runtime')
        self.fake_bin = os.path.join(self.root, 'bin')
        self.opened_log = os.path.join(self.root, 'opened.txt')
        for folder in (self.home, self.kestrova_home, self.outside, self.fake_bin):
            os.makedirs(folder)
        os.makedirs(self.runtime, mode=0o700)
        # Links to outside pages go to xdg-open: this one writes down what it was given.
        opener = os.path.join(self.fake_bin, 'xdg-open')
        with open(opener, 'w') as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{self.opened_log}"\n')
        os.chmod(opener, 0o755)
        self.log_path = os.path.join(ARGS.out, f'window_test_{name}.log')
        self.log = open(self.log_path, 'w')
        self.xvfb = self.bus = self.x = None
        try:
            self.start_services()
        except BaseException:
            self.close()
            raise

    def start_services(self):
        self.display = self.start_xvfb()
        self.bus = spawn(['dbus-daemon', '--session', '--nofork', '--print-address=1'],
                         stdout=subprocess.PIPE, stderr=self.log, text=True)
        address = self.bus.stdout.readline().strip()
        if not address:
            raise RuntimeError('the session bus did not start')

        env = {k: v for k, v in os.environ.items()
               if not k.startswith(('WEBKIT_', 'KESTROVA_', 'WAYLAND_', 'XDG_', 'DBUS_'))}
        env.update({
            'DISPLAY': self.display,
            'DBUS_SESSION_BUS_ADDRESS': address,
            'HOME': self.home,
            'KESTROVA_HOME': self.kestrova_home,
            'XDG_RUNTIME_DIR': self.runtime,
            'XDG_SESSION_TYPE': 'x11',
            # Xvfb has no GPU: the web engine's painting threads on Mesa's software GL have crashed the page
            # under load (a segfault in swrast_dri.so); painting on the CPU is the engine's own path for this.
            'WEBKIT_SKIA_ENABLE_CPU_RENDERING': '1',
            'PATH': self.fake_bin + os.pathsep + os.environ.get('PATH', '/usr/bin:/bin'),
            'NO_AT_BRIDGE': '1',
            'SPDLOG_LEVEL': 'info',
            # GTK and WebKit keep what they allocate until the end; leak reports would only be theirs.
            'ASAN_OPTIONS': (os.environ.get('ASAN_OPTIONS', '') + ':detect_leaks=0').lstrip(':'),
            'UBSAN_OPTIONS': UBSAN_OPTIONS,
        })
        if self.dark:
            env['GTK_THEME'] = 'Adwaita:dark'
        self.env = env
        self.x = xdisplay.Display(self.display)

    def start_xvfb(self):
        """An X server on a display far from the usual low numbers, which other tools may take by name."""
        for number in random.sample(range(400, 900), 20):
            read_end, write_end = os.pipe()
            xvfb = spawn(
                ['Xvfb', f':{number}', '-displayfd', str(write_end), '-screen', '0', f'{self.screen_size}x24',
                 '-nolisten', 'tcp', '-noreset'],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=self.log)
            os.close(write_end)
            reported = read_line(read_end, 20)
            os.close(read_end)
            if reported == str(number):
                self.xvfb = xvfb
                return f':{number}'
            end_session(xvfb, grace=0, sig=signal.SIGKILL)
        raise RuntimeError('no display for Xvfb')

    def close(self):
        if self.x:
            self.x.close()
        if self.bus:
            self.bus.stdout.close()
        # The bus with the services it started (the portals, the accessibility bus), then the X server.
        for proc in (self.bus, self.xvfb):
            if proc:
                end_session(proc)
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)

    # --- files -----------------------------------------------------------------------------------------------

    def app_window(self):
        try:
            with open(os.path.join(self.settings, 'app-window.json'), 'rb') as f:
                return f.read()
        except FileNotFoundError:
            return None

    def wait_rendered(self, timeout=30):
        wait_for(lambda: self.app_window() == b'{"reason":"","rendered":true}', timeout, 'the page to report rendered')

    def opened(self):
        try:
            with open(self.opened_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    # --- X11 -------------------------------------------------------------------------------------------------

    def window_of(self, pid):
        """The top-level window that the process `pid` mapped."""
        pid_atom = self.x.intern_atom('_NET_WM_PID')

        def find():
            for w in self.x.screen().root.query_tree().children:
                prop = w.get_full_property(pid_atom, X.AnyPropertyType)
                if prop and prop.value and prop.value[0] == pid and w.get_attributes().map_state == X.IsViewable:
                    return w
            return None

        return wait_for(find, 30, f'the window of process {pid}')

    def close_window(self, window):
        """What a window manager does when the user clicks the close button."""
        protocols = self.x.intern_atom('WM_PROTOCOLS')
        delete = self.x.intern_atom('WM_DELETE_WINDOW')
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        self.x.flush()

    def click(self, window, x, y):
        origin = self.x.screen().root.translate_coords(window, 0, 0)
        xtest.fake_input(self.x, X.MotionNotify, x=origin.x + x, y=origin.y + y)
        xtest.fake_input(self.x, X.ButtonPress, 1)
        xtest.fake_input(self.x, X.ButtonRelease, 1)
        self.x.sync()

    def popups(self):
        """The mapped override-redirect windows: the menus that are open."""
        out = set()
        for w in self.x.screen().root.query_tree().children:
            attributes = w.get_attributes()
            if attributes.override_redirect and attributes.map_state == X.IsViewable:
                out.add(w.id)
        return out

    def open_menu(self, window, x, y):
        """Clicks a menu bar item and waits until its menu is on screen, so that keys reach the menu."""
        before = self.popups()
        self.click(window, x, y)
        wait_for(lambda: self.popups() - before, 10, 'the menu to open')

    def key(self, name):
        code = self.x.keysym_to_keycode(XK.string_to_keysym(name))
        xtest.fake_input(self.x, X.KeyPress, code)
        xtest.fake_input(self.x, X.KeyRelease, code)
        self.x.sync()

    def chord(self, *names):
        """Presses keys together through XTEST ('Control_L', 'Shift_L', 'r'), then lets them go."""
        codes = [self.x.keysym_to_keycode(XK.string_to_keysym(name)) for name in names]
        for code in codes:
            xtest.fake_input(self.x, X.KeyPress, code)
        for code in reversed(codes):
            xtest.fake_input(self.x, X.KeyRelease, code)
        self.x.sync()

    def pixels(self, window, x, y, width, height):
        """The window's pixels in a rectangle as the X server shows them: 32-bit BGRX, rows top to bottom."""
        return window.get_image(x, y, width, height, X.ZPixmap, 0xffffffff).data

    def screenshot(self, window, path):
        geometry = window.get_geometry()
        image = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xffffffff)
        write_png(path, geometry.width, geometry.height, image.data)
        return path


class Program:
    """One run of kestrova-desktop, driven or not."""

    def __init__(self, desktop, automation=False):
        self.desktop = desktop
        self.driver = None
        self.webdriver = None
        self.inspector_port = None
        env = dict(desktop.env)
        if automation:
            self.inspector_port = free_port()
            env['KESTROVA_AUTOMATION'] = '1'
            env['WEBKIT_INSPECTOR_SERVER'] = f'127.0.0.1:{self.inspector_port}'
        self.log_path = os.path.join(ARGS.out, f'window_test_{desktop.name}_program.log')
        self.output = open(self.log_path, 'w')
        self.proc = spawn([ARGS.program], env=env, stdout=self.output, stderr=subprocess.STDOUT)
        self.pid = self.proc.pid

    def connect(self):
        """Attaches WebKitWebDriver to the running program's web view."""
        wait_for(lambda: port_open(self.inspector_port), 30, 'the inspector server')
        port = free_port()
        self.webdriver = spawn(
            [WEBDRIVER, f'--port={port}', f'--target=127.0.0.1:{self.inspector_port}'],
            stdout=self.desktop.log, stderr=subprocess.STDOUT)
        wait_for(lambda: port_open(port), 30, 'WebKitWebDriver')
        self.driver = webdriver.Remote(command_executor=f'http://127.0.0.1:{port}', options=ArgOptions())
        return self.driver

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def wait_exit(self, timeout):
        start = time.monotonic()
        code = self.proc.wait(timeout=timeout)
        return code, time.monotonic() - start

    def stop(self):
        if self.webdriver:
            end_session(self.webdriver)
        # The program killed, with its web engine's processes and its encoders.
        end_session(self.proc, grace=0, sig=signal.SIGKILL)
        self.output.close()



class DrivenProgram:
    """The program started by WebKitWebDriver itself (the binary named in the capabilities, no arguments)."""

    def __init__(self, desktop, program):
        port = free_port()
        env = dict(desktop.env, KESTROVA_AUTOMATION='1')
        self.webdriver = spawn([WEBDRIVER, f'--port={port}'], env=env, stdout=desktop.log, stderr=subprocess.STDOUT)
        wait_for(lambda: port_open(port), 30, 'WebKitWebDriver')
        options = ArgOptions()
        options.set_capability('webkitgtk:browserOptions', {'binary': program, 'args': []})
        self.driver = webdriver.Remote(command_executor=f'http://127.0.0.1:{port}', options=options)
        desktop.wait_rendered()
        self.pid = wait_for(lambda: child_of(self.webdriver.pid), 10, 'the program under WebKitWebDriver')
        self.window = desktop.window_of(self.pid)

    def stop(self):
        try:
            self.driver.quit()
        except Exception:
            pass  # the program ends while the session closes its window
        fields = stat_fields(self.pid)
        if fields and int(fields[3]) == self.webdriver.pid:  # still the program, not a number given again
            os.kill(self.pid, signal.SIGKILL)
        # WebKitWebDriver and the rest of the program's session: its web engine's processes, its encoders. Gone
        # before the next start: a program still on its way out owns the application's name.
        end_session(self.webdriver)
        wait_for(lambda: ended(self.pid), 30, f'process {self.pid} to end')


def invoke(driver, name, args=None):
    """Runs a command from the page; answers {'ok': True, 'value': ...} or {'ok': False, 'error': ...}."""
    return driver.execute_async_script('''
        const [name, args, done] = arguments;
        window.kestrova.invoke(name, args === null ? undefined : args)
          .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));
    ''', name, args)


RECORD_EVENTS = '''
    const [names, done] = arguments;
    window.__events = window.__events || [];
    Promise.all(names.map((name) => window.kestrova.listen(name, (e) => window.__events.push(e))))
      .then(() => done(true), (error) => done(String(error)));
'''

# Keeps the page's own quit handling from answering, so that the test answers the handshake itself.
SILENCE_QUIT_ANSWERS = '''
    const real = window.kestrova.invoke;
    window.__invoke = real;
    window.kestrova.invoke = (name, args) =>
      (name === 'ack_quit' || name === 'finish_quit') ? new Promise(() => {}) : real(name, args);
'''


class OutsideSite:
    """A loopback web site standing for any page that is not the application's own."""

    def __init__(self):
        self.requests = []
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                site.requests.append(self.path)
                body = (b'<!doctype html><title>outside</title><script>'
                        b'window.webkit.messageHandlers.kestrova.postMessage(["", "finish_quit", "{}"]);'
                        b'</script>')
                self.send_response(200)
                self.send_header('Content-Type', 'text/html')
                self.send_header('Content-Length', str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        self.url = f'http://127.0.0.1:{self.server.server_address[1]}'
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Pulse:
    """A PulseAudio server of its own with a null sink ("null"), on an anonymous socket in a private folder."""

    def __init__(self, root, log):
        self.dir = os.path.join(root, 'pulse')
        runtime = os.path.join(self.dir, 'run')
        home = os.path.join(self.dir, 'home')
        os.makedirs(runtime, mode=0o700)
        os.makedirs(home, mode=0o700)
        socket_path = os.path.join(self.dir, 'native')
        self.server = f'unix:{socket_path}'
        env = {k: v for k, v in os.environ.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY', 'PULSE_SERVER')}
        env.update({'XDG_RUNTIME_DIR': runtime, 'HOME': home,
                    'DBUS_SESSION_BUS_ADDRESS': f'unix:path={self.dir}/no-bus'})
        self.proc = spawn(
            ['pulseaudio', '--system=false', '-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit',
             '--use-pid-file=no', '--log-target=stderr', '-L', 'module-null-sink',
             '-L', f'module-native-protocol-unix auth-anonymous=1 socket={socket_path}'],
            env=env, stdout=subprocess.DEVNULL, stderr=log)

        def answers():
            if self.proc.poll() is not None:
                raise RuntimeError('pulseaudio ended at start')
            return os.path.exists(socket_path) and subprocess.run(
                ['pactl', '--server', self.server, 'info'], capture_output=True).returncode == 0

        wait_for(answers, 15, 'pulseaudio')

    def close(self):
        end_session(self.proc, grace=5)


class Nginx:
    """nginx with its RTMP module on a free loopback port: the application "live"."""

    def __init__(self, log):
        self.dir = tempfile.mkdtemp(prefix='kestrova-live-nginx-')
        self.port = free_port()
        conf = os.path.join(self.dir, 'nginx.conf')
        with open(conf, 'w') as f:
            f.write('load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n'
                    'daemon off;\nmaster_process off;\nworker_processes 1;\n'
                    f'pid {self.dir}/nginx.pid;\nerror_log {self.dir}/error.log info;\n'
                    'events { worker_connections 64; }\n'
                    f'rtmp {{ server {{ listen 127.0.0.1:{self.port}; chunk_size 4096;\n'
                    '  application live { live on; record off; } } }\n')
        self.proc = spawn(['nginx', '-p', self.dir, '-c', conf, '-e', f'{self.dir}/error.log'],
                          stdout=subprocess.DEVNULL, stderr=log)
        wait_for(lambda: port_open(self.port), 15, 'nginx-rtmp')

    def url(self, app='live'):
        return f'rtmp://127.0.0.1:{self.port}/{app}'

    def kill(self):
        end_session(self.proc, grace=0, sig=signal.SIGKILL)

    def close(self):
        self.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def transcriber_script(cues, log=None, gates=None):
    """A stand-in whisper-cli: checks the media it is handed (-f) and writes `cues` ([(from_ms, to_ms, text)]) as
    its JSON answer next to -of. With `log`, each run first appends its media to that file; with `gates`, the n-th
    run (by the log's line count) then waits for the file gates/gate-n before it answers (ten minutes at most)."""
    answer = json.dumps({'transcription': [{'offsets': {'from': a, 'to': b}, 'text': text} for a, b, text in cues]})
    lines = ['#!/bin/sh', "media=''", "out=''", "prev=''", 'for a in "$@"; do',
             '  case "$prev" in -f) media="$a" ;; -of) out="$a.json" ;; esac', '  prev="$a"', 'done']
    if log:
        lines.append(f"printf '%s\\n' \"$media\" >> '{log}'")
    lines.append('[ -f "$media" ] || exit 3')
    if gates:
        lines += [f"run=$(wc -l < '{log}')", 'waited=0', f'while [ ! -e "{gates}/gate-$run" ]; do', '  sleep 0.1',
                  '  waited=$((waited + 1))', '  [ "$waited" -lt 6000 ] || exit 4', 'done']
    lines += ['cat > "$out" <<\'JSON\'', answer, 'JSON', '']
    return '\n'.join(lines)


def lavfi_take(path, seconds):
    """A small H.264 take of ffmpeg's test picture, made by the real ffmpeg."""
    subprocess.run(['ffmpeg', '-hide_banner', '-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i',
                    f'testsrc2=s=320x240:r=15:d={seconds}', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt',
                    'yuv420p', path], check=True)
    return path


def quiet_updates(desktop):
    """No update check of the program's own during a run: the feeds are outside."""
    os.makedirs(desktop.settings, mode=0o700, exist_ok=True)
    with open(os.path.join(desktop.settings, 'update-prefs.json'), 'w') as f:
        f.write('{"autoCheck":false,"autoDownload":false,"autoInstall":false,"dismissedVersion":""}')


class ScreenTest(unittest.TestCase):
    """The screens of one running program, driven by clicks. A subclass sets NAME (the prefix of its screenshots),
    makes cls.desktop in setUpClass and calls start_program(); tearDownClass stops the program. Every case ends
    with a screenshot and fails when the page collected faults."""

    NAME = 'screen'

    @classmethod
    def serve(cls, service):
        """Keeps a server (anything with close()) until tearDownClass, which closes it after the program."""
        if 'services' not in cls.__dict__:
            cls.services = []
        cls.services.append(service)
        return service

    @classmethod
    def start_with_sound(cls, name):
        """A desktop with a PulseAudio null sink for takes and no update check of the program's own (the feeds are
        outside), and the program started on it."""
        cls.desktop = Desktop(name)
        cls.pulse = cls.serve(Pulse(cls.desktop.root, cls.desktop.log))
        cls.desktop.env['PULSE_SERVER'] = cls.pulse.server
        quiet_updates(cls.desktop)
        cls.start_program()

    @classmethod
    def start_program(cls):
        cls.session = DrivenProgram(cls.desktop, ARGS.program)
        cls.driver, cls.pid, cls.window = cls.session.driver, cls.session.pid, cls.session.window

    @classmethod
    def stop_program(cls):
        cls.session.stop()

    @classmethod
    def tearDownClass(cls):
        cls.stop_program()
        for service in reversed(cls.__dict__.get('services', [])):
            service.close()
        cls.desktop.close()

    def tearDown(self):
        self.shot('end')
        faults = self.driver.execute_script('return window.__kestrovaFaults || []')
        self.driver.execute_script('window.__kestrovaFaults && window.__kestrovaFaults.splice(0)')
        self.assertEqual(faults, [], 'the page collected faults')

    def shot(self, name):
        """The program's window as the X server shows it (not the driver's screenshot, which can wait for ever
        for a paint when the web view paints on the CPU and nothing on the page changes). A desktop without an
        X server (the Wayland one) has only the driver's."""
        path = os.path.join(ARGS.out, f'{self.NAME}_{self._testMethodName.removeprefix("test_")}_{name}.png')
        if not hasattr(self.desktop, 'screenshot'):
            self.driver.save_screenshot(path)
            return path
        return self.desktop.screenshot(self.window, path)

    def script(self, text, *args):
        return self.driver.execute_script(text, *args)

    def call(self, name, args=None):
        """A command run from the page that must succeed; answers its value."""
        answer = invoke(self.driver, name, args)
        self.assertTrue(answer['ok'], answer)
        return answer['value']

    def exists(self, id_):
        # A script, not find_elements: the driver may fail a lookup while the page replaces elements.
        return self.script('return document.getElementById(arguments[0]) !== null', id_)

    def el(self, id_):
        return self.driver.find_element(By.ID, id_)

    def wait_el(self, id_, timeout=10):
        return wait_for(lambda: self.exists(id_) and self.el(id_), timeout, f'#{id_}')

    def text(self, id_):
        """The element's textContent now; None when there is no such element."""
        return self.script('const e = document.getElementById(arguments[0]); return e ? e.textContent : null', id_)

    def wait_text(self, id_, timeout=10):
        """The element's shown text, once there is some."""
        return wait_for(lambda: self.exists(id_) and self.el(id_).text, timeout, f'#{id_}')

    def attr(self, id_, name):
        return self.script(
            'const e = document.getElementById(arguments[0]); return e && e.getAttribute(arguments[1])', id_, name)

    def wait_enabled(self, id_, timeout):
        wait_for(lambda: self.script(
            'const e = document.getElementById(arguments[0]); return e !== null && !e.disabled', id_),
            timeout, f'#{id_} to be enabled')

    def click(self, id_, timeout=10):
        """A real click, once the element is there and enabled."""
        self.wait_enabled(id_, timeout)
        for _ in range(3):
            try:
                self.script('arguments[0].scrollIntoView({ block: "center" })', self.el(id_))
                self.el(id_).click()
                return
            except StaleElementReferenceException:
                time.sleep(0.1)  # the page replaced the element between the lookup and the click
        self.el(id_).click()

    def click_by_script(self, id_, timeout=10):
        """The element's click() run by the page, once it is there and enabled."""
        self.wait_enabled(id_, timeout)
        self.script('document.getElementById(arguments[0]).click()', id_)

    def type_into(self, id_, text):
        """Empties the field and types the text (or number), awaited in the field's value; keys such as
        Keys.ENTER at its end are pressed only once the field holds the text before them."""
        text = str(text)
        plain = text.rstrip(''.join(chr(c) for c in range(0xe000, 0xf900)))
        self.wait_el(id_)
        for attempt in range(3):
            try:
                field = self.el(id_)
                # Select and delete rather than clear(): WebKit's clear() leaves the field (which saves its empty
                # text) and the field can come back with its old text before the typing starts.
                field.send_keys(Keys.CONTROL, 'a')
                field.send_keys(Keys.DELETE)
                if plain:  # WebDriver refuses to send no keys
                    field.send_keys(plain)
                break
            except StaleElementReferenceException:  # the page replaced the field between lookup and typing
                if attempt == 2:
                    raise
                time.sleep(0.1)
        value = lambda: self.script('return document.getElementById(arguments[0]).value', id_)  # noqa: E731
        try:
            wait_for(lambda: value() == plain, 5, f'#{id_} to hold the text')
        except AssertionError as missed:
            raise AssertionError(f'{missed} {plain!r}: it holds {value()!r}') from None
        if len(plain) < len(text):
            field.send_keys(text[len(plain):])

    def enter_text(self, id_, text):
        """Types over the field's text and presses Enter."""
        self.type_into(id_, text + Keys.ENTER)

    def open(self, path):
        """Goes to a route ("#/studio") and waits for its screen."""
        self.script('window.location.hash = arguments[0]', path)
        wait_for(lambda: self.script(
            'const m = document.querySelector("main"); return m && m.dataset.screen') == path.split('/')[1],
            10, f'the screen {path}')


def parse_args(*options):
    """Reads --program, --out, --reverse and the module's own required options into ARGS (the rest is unittest's),
    then puts the rest of the run under a guardian (guard())."""
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--out', required=True)
    parser.add_argument('--reverse', action='store_true')
    for option in options:
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.unittest_argv = [sys.argv[0]] + rest
    os.makedirs(ARGS.out, exist_ok=True)
    guard()
    return ARGS


class CaseLoader(unittest.TestLoader):
    """Loads a class's cases in the order of their names, or in reverse with `reverse`."""

    def __init__(self, reverse=False):
        super().__init__()
        self.reverse = reverse

    def getTestCaseNames(self, testCaseClass):
        names = super().getTestCaseNames(testCaseClass)
        return names[::-1] if self.reverse else names


def run_cases():
    """Runs the module's cases; with --reverse each class's in reverse order of their names, which shows that no
    case leans on one before it. Names of cases after the options run only those:
    `ui_test.py --program ... --out ... UiTest.test_prompter`."""
    loader = CaseLoader(reverse=ARGS.reverse)
    unittest.main(module='__main__', argv=ARGS.unittest_argv, testLoader=loader, verbosity=2)


def main(*options):
    """Reads the options (parse_args), then runs the module's cases (run_cases)."""
    parse_args(*options)
    run_cases()
