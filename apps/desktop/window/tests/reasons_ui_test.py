#!/usr/bin/python3
"""What the screens refuse and why, by clicks and real keys at 1280x720: a shortcut field that never hands the
desktop's keys to the program, a failed start that says what happened in one sentence and goes away with the next
take, a camera scene on a machine without a camera, and the actions that cannot run, disabled with their reason.

    reasons_ui_test.py --program build/.../kestrova-desktop --out build/.../window
"""

import os

from Xlib import X, XK, display as xdisplay, error as xerror
from Xlib.ext import xtest

import window_support
from window_support import Desktop, Pulse, ScreenTest, lavfi_take, quiet_updates, wait_for

SCREEN = (1280, 720)
START_TIMEOUT = 30

BARE_GLOBAL_CHORD = ('A system-wide shortcut needs Ctrl, Alt or Super, or an F key: '
                     'a key alone would be taken from every program.')
NO_CAMERA = 'No camera was found: this scene needs one. Connect a camera or choose Screen.'
NO_PROJECT_RECORDING = 'Project recording is not available on this system, so no project opens here.'
DEFAULT_PAUSE = 'CommandOrControl+Shift+P'


class ReasonsTest(ScreenTest):
    NAME = 'reasons'

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(cls.NAME, screen=f'{SCREEN[0]}x{SCREEN[1]}')
        cls.pulse = cls.serve(Pulse(cls.desktop.root, cls.desktop.log))
        cls.desktop.env['PULSE_SERVER'] = cls.pulse.server
        quiet_updates(cls.desktop)
        cls.start_program()

    # --- helpers ---------------------------------------------------------------------------------------------

    def stored(self, action):
        return self.call('studio_catalog', {'action': 'settings_get'})['shortcuts'][action]

    def keys(self, *names):
        """Real key presses through XTEST, held together and let go in reverse: what a keyboard sends to the
        window under the pointer."""
        d = self.desktop.x
        geometry = self.window.get_geometry()
        origin = d.screen().root.translate_coords(self.window, 0, 0)
        xtest.fake_input(d, X.MotionNotify, x=origin.x + geometry.width // 2, y=origin.y + geometry.height // 2)
        self.desktop.chord(*names)

    def focused(self):
        return self.script('const e = document.activeElement; return e ? e.id : ""')

    def grab_free(self, keysym):
        """Whether another X client can grab the key without modifiers for the whole display (then lets it go)."""
        other = xdisplay.Display(self.desktop.display)
        try:
            root = other.screen().root
            code = other.keysym_to_keycode(XK.string_to_keysym(keysym))
            refused = xerror.CatchError(xerror.BadAccess)
            root.grab_key(code, 0, False, X.GrabModeAsync, X.GrabModeAsync, onerror=refused)
            other.sync()
            if refused.get_error():
                return False
            root.ungrab_key(code, 0)
            other.sync()
            return True
        finally:
            other.close()

    def studio_ready(self):
        self.open('#/studio')
        wait_for(lambda: self.attr('studio', 'data-loaded') == 'true' and self.exists('source-display-0'), 20,
                 'the studio and its display card')

    def record_state(self):
        return self.attr('record-button', 'data-state')

    def wait_record_state(self, state, timeout=START_TIMEOUT):
        wait_for(lambda: self.record_state() == state, timeout, f'the record state {state}')

    def choose_scene(self, scene):
        self.click(f'scene-{scene}')
        wait_for(lambda: self.attr(f'scene-{scene}', 'aria-pressed') == 'true', 15, f'the scene {scene}')

    def assert_reason(self, id_, reason_id, text):
        """The control is disabled, described by its reason, and the reason is drawn beside it."""
        self.script('document.getElementById(arguments[0]).scrollIntoView({ block: "center" })', id_)
        self.assertFalse(self.el(id_).is_enabled(), f'#{id_} is enabled')
        self.assertIn(reason_id, (self.attr(id_, 'aria-describedby') or '').split())
        self.assertEqual(' '.join(self.text(reason_id).split()), text)
        self.assertTrue(self.el(reason_id).is_displayed(), f'#{reason_id} cannot be seen')

    # --- cases -----------------------------------------------------------------------------------------------

    def test_a_shortcut_field_leaves_the_desktop_its_keys(self):
        self.open('#/settings/shortcuts')
        field = self.wait_el('shortcut-pause')
        value = lambda: field.get_attribute('value')  # noqa: E731
        try:
            # Backspace, as one presses it to clear a field, keeps the default; Shift+Tab leaves the field.
            field.click()
            self.keys('BackSpace')
            self.keys('Shift_L', 'Tab')
            wait_for(lambda: self.focused() == 'shortcut-stop', 5, 'Shift+Tab to leave the field')
            self.assertEqual(value(), 'Ctrl+Shift+P')
            self.assertEqual(self.stored('pause'), DEFAULT_PAUSE)
            self.assertTrue(self.grab_free('BackSpace'), 'the program holds plain Backspace for the whole display')
            # A chord of the user's own, so that Backspace has a default to put back.
            field.click()
            self.keys('Control_L', 'Alt_L', 'p')
            wait_for(lambda: value() == 'Ctrl+Alt+P', 5, 'the captured chord')
            self.keys('Tab')
            wait_for(lambda: self.focused() == 'shortcut-bubble_hide', 5, 'Tab to leave the field')
            wait_for(lambda: self.stored('pause') == 'CommandOrControl+Alt+P', 10, 'the chord to be stored')
            field.click()
            # Escape gives up a chord not saved yet.
            self.keys('Control_L', 'Alt_L', 'k')
            wait_for(lambda: value() == 'Ctrl+Alt+K', 5, 'the new chord')
            self.keys('Escape')
            wait_for(lambda: value() == 'Ctrl+Alt+P', 5, 'Escape to put back the stored chord')
            # A bare key is refused beside the field and changes nothing.
            self.keys('k')
            self.assertEqual(wait_for(lambda: self.text('shortcut-pause-refusal'), 5, 'the refusal'),
                             BARE_GLOBAL_CHORD)
            self.assertEqual(value(), 'Ctrl+Alt+P')
            self.shot('bare-key')
            # Backspace and Delete put back the default. (Ctrl+Alt+P is the registered pause shortcut now: the X
            # server hands it to the grab, not to the field.)
            for key in ('BackSpace', 'Delete'):
                self.keys('Control_L', 'Alt_L', 'o')
                wait_for(lambda: value() == 'Ctrl+Alt+O', 5, 'another chord')
                self.keys(key)
                wait_for(lambda: value() == 'Ctrl+Shift+P', 5, f'{key} to put back the default')
                self.assertFalse(self.exists('shortcut-pause-refusal'))
            self.keys('Tab')
            wait_for(lambda: self.focused() == 'shortcut-bubble_hide', 5, 'Tab to leave the field')
            wait_for(lambda: self.stored('pause') == DEFAULT_PAUSE, 10, 'the default to be stored')
            # The registration after the save is done when the page has read the snapshot again.
            wait_for(lambda: self.attr('shortcut-pause', 'data-chord') == DEFAULT_PAUSE, 10, 'the read-back')
            for key in ('BackSpace', 'Delete', 'Escape', 'k'):
                self.assertTrue(self.grab_free(key), f'the program holds plain {key} for the whole display')
        finally:
            self.call('studio_catalog', {'action': 'reset_shortcuts'})
            self.call('apply_shortcuts')

    def test_a_stored_bare_chord_keeps_its_meaning(self):
        try:
            self.call('studio_catalog', {'action': 'set_shortcut', 'payload': {'action': 'pause', 'keys': 'F9'}})
            self.call('studio_catalog', {'action': 'set_shortcut', 'payload': {'action': 'bubble_hide',
                                                                                  'keys': 'Backspace'}})
            self.call('apply_shortcuts')
            self.assertFalse(self.grab_free('BackSpace'), 'a stored bare chord is registered as it is')
            self.open('#/studio')  # the Settings screen reads the bindings when it is shown
            self.open('#/settings/shortcuts')
            field = self.wait_el('shortcut-bubble_hide')
            wait_for(lambda: field.get_attribute('value') == 'Backspace', 10, 'the stored chord shown')
            # Passing through the field changes nothing stored.
            field.click()
            self.keys('Tab')
            wait_for(lambda: self.focused() == 'shortcut-library', 5, 'Tab to leave the field')
            self.assertEqual(self.stored('bubble_hide'), 'Backspace')
            self.assertEqual(self.stored('pause'), 'F9')
        finally:
            self.call('studio_catalog', {'action': 'reset_shortcuts'})
            self.call('apply_shortcuts')
        self.assertTrue(self.grab_free('BackSpace'))

    def test_a_camera_scene_without_a_camera(self):
        self.assertEqual(self.call('list_cameras'), [], 'this machine has a camera')
        self.studio_ready()
        self.wait_record_state('idle')
        try:
            self.choose_scene('screen_and_camera')
            # Said before Record is pressed, beside Record and beside the scenes.
            self.assertEqual(wait_for(lambda: self.text('record-no-camera'), 10, 'the camera note'), NO_CAMERA)
            self.assertEqual(self.attr('scene-screen_and_camera', 'aria-describedby'), 'scene-no-camera')
            self.assertIsNone(self.attr('scene-screen', 'aria-describedby'))
            self.shot('before-record')
            # The next take starts by the button once and by the record shortcut once: either way the failure
            # leaves the record bar.
            for start in ('button', 'shortcut'):
                self.choose_scene('screen_and_camera')
                self.click('record-button')
                sentence = wait_for(lambda: self.text('error-record'), START_TIMEOUT, 'the start to fail')
                self.wait_record_state('idle')
                self.assertNotIn('\n', sentence)
                self.assertEqual(sentence, 'capture failed: Linux ffmpeg capture failed.')
                self.assertFalse(self.script('return document.getElementById("error-record-details").open'),
                                 'the tool\'s lines are not folded')
                # ffmpeg's line that names the cause: the missing camera device.
                self.assertIn('/dev/video0: No such file or directory', self.text('error-record-details'))
                self.assertTrue(self.el('record-no-camera').is_displayed())
                self.shot(f'failed-{start}')
                self.choose_scene('screen')
                self.assertFalse(self.exists('record-no-camera'))
                if start == 'button':
                    self.click('record-button')
                else:
                    self.keys('Control_L', 'Shift_L', 'r')
                self.wait_record_state('recording')
                self.assertFalse(self.exists('error-record'), 'the failure stays while the next take runs')
                self.click('record-button')
                self.wait_record_state('idle')
                self.assertFalse(self.exists('error-record'), 'the failure stays after the next take')
        finally:
            if self.record_state() != 'idle':
                self.click('record-button')
                self.wait_record_state('idle')
            self.choose_scene('screen')

    def test_go_live_says_why_it_waits(self):
        self.open('#/live')
        self.wait_el('live-go')
        self.type_into('live-url', '')
        self.assert_reason('live-go', 'live-go-blocked', 'Enter an RTMP, RTMPS or WHIP address first.')
        self.shot('no-address')
        self.type_into('live-url', 'rtmp://127.0.0.1:1935/live/cam')
        wait_for(lambda: self.el('live-go').is_enabled(), 5, 'Go live to be enabled')
        self.assertFalse(self.exists('live-go-blocked'))
        self.assertIsNone(self.attr('live-go', 'aria-describedby'))
        # A take runs (started by the record shortcut while the Live screen is shown).
        try:
            self.keys('Control_L', 'Shift_L', 'r')
            wait_for(lambda: self.exists('live-go-blocked'), START_TIMEOUT, 'the take to hold Go live')
            self.assert_reason('live-go', 'live-go-blocked', 'Stop the recording before going live.')
            self.shot('recording')
        finally:
            self.open('#/studio')
            if self.record_state() != 'idle':
                self.wait_record_state('recording')
                self.click('record-button')
                self.wait_record_state('idle')

    def test_transcribe_and_generate_wait_for_a_transcriber(self):
        path = lavfi_take(os.path.join(self.desktop.settings, 'take-reasons.mp4'), 2)
        self.open('#/take/' + path.replace('/', '%2F') + '/review')
        wait_for(lambda: self.text('transcript-note') == 'no local transcriber is installed', 30, 'the review')
        self.assertFalse(self.el('transcribe').is_enabled())
        self.assertEqual(self.attr('transcribe', 'aria-describedby'), 'transcript-note transcript-hint')
        wait_for(lambda: self.exists('captions-no-transcriber'), 10, 'the reason beside Generate')
        reason = self.text('captions-no-transcriber')
        self.assertTrue(reason.startswith('no local transcriber is installed'), reason)
        for name in ('WHISPER_PATH', 'KESTROVA_WHISPER_MODEL', 'KESTROVA_PARAKEET_BIN', 'KESTROVA_PARAKEET_MODEL'):
            self.assertIn(name, reason)
        self.assertFalse(self.el('captions-generate').is_enabled())
        self.assertEqual(self.attr('captions-generate', 'aria-describedby'), 'captions-no-transcriber')
        self.script('document.getElementById("captions").scrollIntoView({ block: "start" })')
        self.shot('review')
        # The editor's Generate waits as well.
        self.click('take-tab-edit')
        wait_for(lambda: self.attr('captions-generate', 'aria-describedby') == 'captions-no-transcriber', 10,
                 'Generate on the editor')
        self.assertFalse(self.el('captions-generate').is_enabled())

    def test_project_actions_wait_on_this_system(self):
        self.assertFalse(self.call('capture_support')['project'])
        self.open('#/projects')
        wait_for(lambda: self.attr('projects', 'data-loaded') == 'true' and self.exists('people-blocked'), 15,
                 'the Projects screen')
        self.assert_reason('people-refresh', 'people-blocked', NO_PROJECT_RECORDING)
        self.assert_reason('program-switch', 'program-switch-blocked', NO_PROJECT_RECORDING)
        # Choosing the studio's program needs no project.
        self.assertTrue(self.el('program-apply').is_enabled())
        self.shot('projects')


if __name__ == '__main__':
    window_support.main()
