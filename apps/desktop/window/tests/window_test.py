#!/usr/bin/python3
"""kestrova-desktop in a real window.

Each case starts its own Xvfb (on a display it picks itself), its own session bus and a private home, runs the
program there and drives its page through WebKitWebDriver (the program allows automation only with
KESTROVA_AUTOMATION=1). X11 requests (closing the window, clicking the menu, the screenshot) go straight to the X
server through python-xlib.

    window_test.py --program build/.../kestrova-desktop --out build/.../window --version 0.1.17
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from Xlib import X

import window_support
from window_support import (PNG_1X1, RECORD_EVENTS, SILENCE_QUIT_ANSWERS, START_PAGE, Desktop, DrivenProgram,
                            OutsideSite, Program, invoke, wait_for)

ARGS = None


class PageTest(unittest.TestCase):
    """One program started by WebKitWebDriver itself (the binary named in the capabilities, no arguments)."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop('page')
        cls.session = DrivenProgram(cls.desktop, ARGS.program)
        cls.driver, cls.pid, cls.window = cls.session.driver, cls.session.pid, cls.session.window

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()
        cls.desktop.close()

    def setUp(self):
        self.driver.execute_script('window.__events = [];')

    def test_screenshot(self):
        time.sleep(0.5)  # the page reported itself rendered; give the window a moment to show it
        path = self.desktop.screenshot(self.window, os.path.join(ARGS.out, 'window_test_screenshot.png'))
        with open(path, 'rb') as f:
            self.assertEqual(f.read(8), b'\x89PNG\r\n\x1a\n')
        print(f'\nscreenshot of the window: {path}', file=sys.stderr)

    def test_start_up(self):
        d = self.desktop
        self.assertEqual(d.app_window(), b'{"reason":"","rendered":true}')
        # The default recording folder (".kestrova" below the home root) exists, private.
        self.assertEqual(os.stat(d.settings).st_mode & 0o777, 0o700)
        self.assertEqual(self.driver.current_url, START_PAGE)
        self.assertEqual(self.driver.title, 'Kestrova')
        name = self.window.get_full_property(d.x.intern_atom('_NET_WM_NAME'), X.AnyPropertyType)
        self.assertEqual(name.value, b'Kestrova')
        geometry = self.window.get_geometry()
        self.assertEqual((geometry.width, geometry.height), (1280, 820))
        self.assertEqual(invoke(self.driver, 'plugin:app|version'), {'ok': True, 'value': ARGS.version})
        self.assertEqual(self.driver.find_element('id', 'version').text, f'v{ARGS.version}')

    def test_commands_resolve_and_reject(self):
        self.assertEqual(invoke(self.driver, 'ack_quit'), {'ok': True, 'value': None})
        self.assertEqual(invoke(self.driver, 'ui_build_error'), {'ok': True, 'value': None})
        for name in ('no_such_command', 'ACK_QUIT', 'ack_quit ', 'ackquit', 'plugin:nothing|here'):
            with self.subTest(name=name):
                self.assertEqual(invoke(self.driver, name), {'ok': False, 'error': f'Command {name} not found'})
        self.assertEqual(
            invoke(self.driver, 'app_window_rendered', {'reason': ''}),
            {'ok': False, 'error': 'invalid args `rendered` for command `app_window_rendered`: '
                                   'command app_window_rendered missing required key rendered'})
        self.assertEqual(
            invoke(self.driver, 'plugin:event|listen', {'event': 'no spaces', 'handler': 1}),
            {'ok': False, 'error': 'invalid args `event` for command `plugin:event|listen`: Event name must include '
                                   'only alphanumeric characters, `-`, `/`, `:` and `_`.'})
        # The window's own calls read their arguments with the commands' sentences.
        listen = 'invalid args `{}` for command `plugin:event|{}`: '
        for name, args, error in (
                ('listen', {'event': 'x'}, listen.format('handler', 'listen')
                 + 'command plugin:event|listen missing required key handler'),
                ('unlisten', {'eventId': 1}, listen.format('event', 'unlisten')
                 + 'command plugin:event|unlisten missing required key event'),
                ('listen', {'event': None, 'handler': 1}, listen.format('event', 'listen')
                 + 'invalid type: null, expected a string'),
                ('listen', {'event': 'x', 'handler': -1}, listen.format('handler', 'listen')
                 + 'invalid value: integer `-1`, expected u32'),
                ('unlisten', {'event': 'x', 'eventId': 'one'}, listen.format('eventId', 'unlisten')
                 + 'invalid type: string "one", expected u32')):
            with self.subTest(name=name, args=args):
                self.assertEqual(invoke(self.driver, f'plugin:event|{name}', args), {'ok': False, 'error': error})
        # A failure report from the page lands in app-window.json, cut to its first line.
        self.assertEqual(invoke(self.driver, 'app_window_rendered', {'rendered': True, 'reason': 'boom\nstack'}),
                         {'ok': True, 'value': None})
        self.assertEqual(self.desktop.app_window(), b'{"reason":"boom","rendered":true}')
        invoke(self.driver, 'app_window_rendered', {'rendered': True, 'reason': ''})

    def test_build_error_banner_follows_the_report(self):
        report = os.path.join(self.desktop.settings, 'ui-build-error.json')
        banner = self.driver.find_element('id', 'build-error')
        self.assertFalse(banner.is_displayed())
        with open(report, 'w') as f:
            json.dump({'file': 'src/studio.js', 'line': 12, 'message': 'Unexpected token'}, f)
        try:
            wait_for(banner.is_displayed, 15, 'the build-error banner')
            self.assertIn('src/studio.js:12', banner.text)
            self.assertIn('Unexpected token', banner.text)
            # The reply keeps the record's key order, as the page receives it.
            answer = self.driver.execute_async_script(
                'const done = arguments[0]; '
                'window.kestrova.invoke("ui_build_error").then((v) => done(JSON.stringify(v)), done);')
            self.assertEqual(answer, '{"file":"src/studio.js","line":12,"message":"Unexpected token"}')
        finally:
            os.remove(report)
        wait_for(lambda: not banner.is_displayed(), 15, 'the banner to go')

    def test_calls_without_the_secret_are_refused(self):
        answer = self.driver.execute_async_script('''
            const done = arguments[arguments.length - 1];
            window.webkit.messageHandlers.kestrova.postMessage(['0123', 'finish_quit', '{}'])
              .then((v) => done('answered ' + v), (e) => done('refused ' + e));
        ''')
        self.assertTrue(answer.startswith('refused'), answer)
        self.assertIn('refused a call from a page that is not the application', self.program_log())

    def test_outside_pages_never_load(self):
        site = OutsideSite()
        try:
            # Typed in, framed, or followed: the outside page is never loaded into the window.
            # The refused navigation never finishes loading: WebKitWebDriver gives up after the page-load timeout.
            self.driver.set_page_load_timeout(2)
            try:
                self.driver.get(site.url + '/typed.html')
            except Exception:
                pass
            finally:
                self.driver.set_page_load_timeout(300)
            self.driver.execute_script('window.location.href = arguments[0] + "/scripted.html"', site.url)
            self.driver.execute_script('''
                const frame = document.createElement('iframe');
                frame.src = arguments[0] + '/framed.html';
                document.body.append(frame);
                const link = document.createElement('a');
                link.id = 'outside-link';
                link.href = arguments[0] + '/followed.html';
                link.textContent = 'outside';
                document.body.append(link);
            ''', site.url)
            self.driver.find_element('id', 'outside-link').click()
            # A link the user follows opens in the browser instead.
            wait_for(lambda: self.desktop.opened(), 10, 'xdg-open to be asked')
            self.assertEqual(self.desktop.opened(), [site.url + '/followed.html'])
            time.sleep(0.5)
            self.assertEqual(site.requests, [])
            self.assertEqual(self.driver.current_url, START_PAGE)
            self.assertEqual(self.desktop.app_window(), b'{"reason":"","rendered":true}')
            self.assertEqual(
                self.driver.execute_script('return document.querySelector("iframe").contentWindow.location.href'),
                'about:blank')
        finally:
            self.driver.execute_script('document.querySelectorAll("iframe, #outside-link").forEach((e) => e.remove())')
            site.close()

    def test_asset_scope(self):
        d = self.desktop
        library = d.settings  # the recording folder, ".kestrova" below the home root
        inside = os.path.join(library, 'thumb.png')
        in_home = os.path.join(d.home, 'Pictures', 'still.png')
        outside = os.path.join(d.outside, 'secret.png')
        os.makedirs(os.path.dirname(in_home))
        for path in (inside, in_home, outside):
            with open(path, 'wb') as f:
                f.write(PNG_1X1)
        os.symlink(outside, os.path.join(library, 'link.png'))
        os.makedirs(os.path.join(d.kestrova_home, '.kestrova2'))
        sibling = os.path.join(d.kestrova_home, '.kestrova2', 'x.png')
        with open(sibling, 'wb') as f:
            f.write(PNG_1X1)
        cases = [
            (inside, True),
            (in_home, True),
            (outside, False),
            (os.path.join(library, 'link.png'), False),            # a link out of the scope
            (library + '/../../outside/secret.png', False),         # ".." out of the scope
            (sibling, False),                                      # a sibling that starts like the folder
            (os.path.join(library, 'missing.png'), False),
        ]
        for path, loads in cases:
            with self.subTest(path=path):
                result = self.driver.execute_async_script('''
                    const [path, done] = arguments;
                    const img = new Image();
                    img.onload = () => done('loaded');
                    img.onerror = () => done('refused');
                    img.src = window.kestrova.assetUrl(path);
                ''', path)
                self.assertEqual(result, 'loaded' if loads else 'refused')

    def test_menu_check_for_updates(self):
        # Two listeners, one of which stops listening again: the event reaches the other one only.
        self.assertEqual(self.driver.execute_async_script('''
            const done = arguments[0];
            window.__stopped = [];
            (async () => {
              const stop = await window.kestrova.listen('check-update', (e) => window.__stopped.push(e));
              await window.kestrova.listen('check-update', (e) => window.__events.push(e));
              stop();
            })().then(() => done(true), (error) => done(String(error)));
        '''), True)
        self.desktop.open_menu(self.window, 30, 10)  # "Kestrova" in the menu bar
        self.desktop.key('Down')                  # "Check for updates"
        self.desktop.key('Return')
        wait_for(lambda: self.driver.execute_script('return window.__events.length'), 10, 'the check-update event')
        time.sleep(0.5)
        events = self.driver.execute_script('return window.__events.map((e) => [e.event, e.payload])')
        self.assertEqual(events, [['check-update', None]])
        self.assertEqual(self.driver.execute_script('return window.__stopped.length'), 0)

    def test_menu_edit_acts_on_the_page(self):
        self.driver.execute_script('''
            const input = document.createElement('input');
            input.id = 'edit-target';
            input.value = 'select me';
            document.body.prepend(input);
            input.focus();
            input.setSelectionRange(0, 0);
        ''')
        try:
            self.desktop.open_menu(self.window, 80, 10)  # "Edit"
            self.desktop.key('Up')                   # "Select All", the last item
            self.desktop.key('Return')
            selected = wait_for(lambda: self.driver.execute_script(
                'const i = document.getElementById("edit-target"); '
                'return i.selectionEnd - i.selectionStart === i.value.length && i.value.length'), 10,
                'the text to be selected')
            self.assertEqual(selected, len('select me'))
        finally:
            self.driver.execute_script('document.getElementById("edit-target").remove()')

    def program_log(self):
        # The program's standard output is WebKitWebDriver's, which goes to the desktop's log.
        self.desktop.log.flush()
        with open(self.desktop.log_path) as f:
            return f.read()


# An instance of the application on its way out: it owns the name and ends, unanswered, when a new launch asks
# for its actions.
LEAVING_INSTANCE = r'''
import os
from gi.repository import Gio, GLib

XML = """<node><interface name="org.gtk.Actions"><method name="DescribeAll">
<arg type="a{s(bgav)}" direction="out"/></method></interface></node>"""

def call(connection, sender, path, interface, method, params, invocation):
    os._exit(0)

def acquired(connection, name):
    print('owned', flush=True)

def bus_acquired(connection, name):
    connection.register_object('/io/kestrova/Kestrova', Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], call)

def lost(connection, name):
    os._exit(3)

Gio.bus_own_name(Gio.BusType.SESSION, 'io.kestrova.Kestrova', Gio.BusNameOwnerFlags.DO_NOT_QUEUE, bus_acquired,
                 acquired, lost)
GLib.MainLoop().run()
'''


class ProgramTest(unittest.TestCase):
    """Runs of the program that the test starts itself, so that their exit status is seen; each on a desktop of its
    own. Most are about the quit handshake."""

    def setUp(self):
        self.desktop = Desktop(self._testMethodName.removeprefix('test_'))
        self.program = None

    def tearDown(self):
        if self.program:
            self.program.stop()
        self.desktop.close()

    def start(self, automation=True):
        self.program = Program(self.desktop, automation=automation)
        self.desktop.wait_rendered()
        self.window = self.desktop.window_of(self.program.pid)
        return self.program.connect() if automation else None

    def test_a_launch_while_the_running_one_goes_away_becomes_the_running_one(self):
        # An instance on its way out still owns the application's name; asked for its actions, it ends without
        # an answer (what a killed or quitting instance does). The new launch must start, not fail.
        leaving = subprocess.Popen(['/usr/bin/python3', '-c', LEAVING_INSTANCE], env=self.desktop.env,
                                   stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(leaving.stdout.readline().strip(), 'owned')
            self.start(automation=False)
            self.assertEqual(leaving.wait(timeout=30), 0)
            log = self.program.log()
            self.assertIn('registering again', log)
            self.assertNotIn('error while building', log)
            self.assertIsNone(self.program.proc.poll())
        finally:
            if leaving.poll() is None:
                leaving.kill()
            leaving.wait()
            leaving.stdout.close()

    def test_close_asks_the_page_then_ack_and_finish_exit_0(self):
        driver = self.start()
        driver.execute_script(SILENCE_QUIT_ANSWERS)
        self.assertEqual(driver.execute_async_script(RECORD_EVENTS, ['quit-install']), True)
        self.desktop.close_window(self.window)
        wait_for(lambda: driver.execute_script('return window.__events.length'), 10, 'quit-install')
        # A second close while the first waits is held back too, without a second event.
        self.desktop.close_window(self.window)
        time.sleep(1.0)
        self.assertEqual(driver.execute_script('return window.__events.map((e) => [e.event, e.payload])'),
                         [['quit-install', None]])
        self.assertIsNone(self.program.proc.poll())
        self.assertEqual(driver.execute_async_script(
            'const done = arguments[0]; window.__invoke("ack_quit").then(done, done);'), None)
        time.sleep(0.5)
        self.assertIsNone(self.program.proc.poll(), 'ack_quit alone must not end the process')
        try:
            driver.execute_script('window.__invoke("finish_quit")')
        except Exception:
            pass  # the process may end before the script returns
        code, seconds = self.program.wait_exit(10)
        self.assertEqual(code, 0)
        self.assertLess(seconds, 5)
        log = self.program.log()
        self.assertEqual(log.count('exit held back'), 1, log)

    def test_no_ack_exits_after_20_seconds(self):
        driver = self.start()
        driver.execute_script(SILENCE_QUIT_ANSWERS)
        asked = time.monotonic()
        self.desktop.close_window(self.window)
        code = self.program.proc.wait(timeout=40)
        seconds = time.monotonic() - asked
        self.assertEqual(code, 0)
        self.assertGreater(seconds, 19.5)
        self.assertLess(seconds, 25)
        self.assertIn('the window did not answer the quit request in time', self.program.log())

    def test_the_page_answers_the_handshake_itself(self):
        self.start(automation=False)
        self.desktop.close_window(self.window)
        code, seconds = self.program.wait_exit(10)
        self.assertEqual(code, 0)
        self.assertLess(seconds, 5)
        log = self.program.log()
        self.assertLess(log.index('exit held back'), log.index('exiting with code 0'))
        self.assertNotIn('did not answer', log)

    def test_without_a_display_start_up_stops_with_status_101(self):
        env = {k: v for k, v in self.desktop.env.items() if k not in ('DISPLAY', 'WAYLAND_DISPLAY')}
        done = subprocess.run([ARGS.program], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 101)
        self.assertIn('error while building Kestrova: cannot open display', done.stderr)

    def test_a_second_launch_leaves_the_running_one_alone(self):
        self.start(automation=False)
        before = os.stat(os.path.join(self.desktop.settings, 'app-window.json')).st_mtime_ns
        second = subprocess.run([ARGS.program], env=self.desktop.env, capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        self.assertIn('Kestrova runs already', second.stdout)
        self.assertEqual(os.stat(os.path.join(self.desktop.settings, 'app-window.json')).st_mtime_ns, before)
        self.assertEqual(self.desktop.app_window(), b'{"reason":"","rendered":true}')
        self.assertIsNone(self.program.proc.poll())
        self.desktop.close_window(self.window)
        self.assertEqual(self.program.wait_exit(10)[0], 0)

    def test_quit_from_the_menu_goes_through_the_handshake(self):
        self.start(automation=False)
        self.desktop.open_menu(self.window, 30, 10)  # "Kestrova"
        self.desktop.key('Up')                   # "Quit Kestrova", the last item
        self.desktop.key('Return')
        code, _ = self.program.wait_exit(10)
        self.assertEqual(code, 0)
        log = self.program.log()
        self.assertLess(log.index('exit held back'), log.index('exiting with code 0'))

    def test_restart_starts_the_same_program_afresh(self):
        driver = self.start()
        os.remove(os.path.join(self.desktop.settings, 'app-window.json'))
        try:
            driver.execute_script('window.kestrova.invoke("plugin:process|restart")')
        except Exception:
            pass  # the process may start afresh before the script returns
        self.desktop.wait_rendered()
        self.assertIsNone(self.program.proc.poll())
        # The file is written before the report's answer reaches the window, which logs it.
        wait_for(lambda: self.program.log().count('the front end has rendered') == 2, 10, 'the second start')
        window = self.desktop.window_of(self.program.pid)
        self.desktop.close_window(window)
        code, _ = self.program.wait_exit(10)
        self.assertEqual(code, 0)


class InstallTest(unittest.TestCase):
    """The build's install step puts the program, its desktop entry and its icons where desktops look."""

    def test_install_step(self):
        prefix = tempfile.mkdtemp(prefix='kestrova-install-')
        try:
            subprocess.run(['cmake', '--install', ARGS.build_dir, '--prefix', prefix], check=True,
                           stdout=subprocess.DEVNULL)
            share = os.path.join(prefix, 'share')
            entry_path = os.path.join(share, 'applications', 'io.kestrova.Kestrova.desktop')
            self.assertTrue(os.access(os.path.join(prefix, 'bin', 'kestrova-desktop'), os.X_OK))
            for size in ('128x128', '128x128@2'):
                with open(os.path.join(share, 'icons', 'hicolor', size, 'apps', 'io.kestrova.Kestrova.png'),
                          'rb') as f:
                    header = f.read(24)
                self.assertEqual(header[:8], b'\x89PNG\r\n\x1a\n')
                width, height = struct.unpack('>II', header[16:24])
                self.assertEqual((width, height), (128, 128) if size == '128x128' else (256, 256))
            import gi
            gi.require_version('Gio', '2.0')
            from gi.repository import Gio
            # GLib takes an entry only when its Exec program is found on PATH: the installed one here.
            saved_path = os.environ.get('PATH', '')
            os.environ['PATH'] = os.path.join(prefix, 'bin') + os.pathsep + saved_path
            try:
                entry = Gio.DesktopAppInfo.new_from_filename(entry_path)
            finally:
                os.environ['PATH'] = saved_path
            self.assertEqual(entry.get_name(), 'Kestrova')
            self.assertEqual(entry.get_executable(), 'kestrova-desktop')
            self.assertEqual(entry.get_string('Icon'), 'io.kestrova.Kestrova')
            self.assertEqual(entry.get_string('StartupWMClass'), 'kestrova-desktop')
            # Sign-in links of the application's own scheme are handed to the program.
            self.assertIn('x-scheme-handler/reelharbor', entry.get_supported_types())
            self.assertTrue(entry.supports_uris())
        finally:
            shutil.rmtree(prefix, ignore_errors=True)


def main():
    global ARGS
    ARGS = window_support.parse_args('--version', '--build-dir')
    print(f'logs of the X servers, buses and programs: {ARGS.out}/window_test_*.log', file=sys.stderr)
    window_support.run_cases()


if __name__ == '__main__':
    main()
