#!/usr/bin/python3
"""The live preview runs only while its picture is seen, by clicks in the real window: leaving the Studio for the
Library or the Settings ends the preview's ffmpeg and coming back shows a new picture; a minimised window (unmapped,
as a window manager iconifies it) ends it and the restored one brings it back; a take stopped from the Library
leaves no preview running until the Studio is shown. Coming back, the frame keeps the last picture, dimmed and
saying that the preview starts, until the new one comes; a burst of screen changes leaves the preview as the last
screen asks. FFMPEG_PATH names a wrapper of the real ffmpeg that holds a preview's start while a gate file exists,
so that a case sees the frame while the new preview starts for as long as it needs.

    preview_sight_ui_test.py --program build/.../kestrova-desktop --out build/.../window
"""

import collections
import os

import window_support
from window_support import Desktop, Pulse, ScreenTest, descendants, quiet_updates, wait_for

START_TIMEOUT = 20
STARTING = 'Starting the preview\u2026'

# What the preview frame shows at one moment (see frame_now).
Frame = collections.namedtuple('Frame', 'has_frame generation note on_screen')

# A preview's ffmpeg (a screen grab into its output pipe) waits while the gate file exists, and says so in the
# held file; every other run is the real ffmpeg at once.
GATED_FFMPEG = r'''#!/usr/bin/python3
import os, sys, time
gate = os.environ['KESTROVA_TEST_PREVIEW_GATE']
if 'x11grab' in sys.argv and 'pipe:1' in sys.argv and os.path.exists(gate):
    open(gate + '.held', 'w').close()
    while os.path.exists(gate):
        time.sleep(0.02)
    os.remove(gate + '.held')
os.execv('/usr/bin/ffmpeg', ['ffmpeg'] + sys.argv[1:])
'''


class PreviewSightUiTest(ScreenTest):
    NAME = 'preview_sight'

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop('preview-sight')
        cls.pulse = cls.serve(Pulse(cls.desktop.root, cls.desktop.log))
        wrapper = os.path.join(cls.desktop.root, 'gated-ffmpeg')
        with open(wrapper, 'w') as f:
            f.write(GATED_FFMPEG)
        os.chmod(wrapper, 0o755)
        cls.gate = os.path.join(cls.desktop.root, 'preview-gate')
        cls.desktop.env.update({
            'PULSE_SERVER': cls.pulse.server,
            'FFMPEG_PATH': wrapper,
            'KESTROVA_TEST_PREVIEW_GATE': cls.gate,
        })
        quiet_updates(cls.desktop)
        # The first preview is held at the start: the empty frame says that the preview starts.
        open(cls.gate, 'w').close()
        cls.start_program()
        try:
            wait_for(lambda: os.path.exists(cls.gate + '.held'), 30, "the first preview's start")
            cls.first_start = wait_for(lambda: cls.driver.execute_script(
                'const f = document.getElementById("preview-frame"), n = f && f.querySelector(".preview-overlay");'
                'return n && [f.dataset.hasFrame, n.textContent];'), 10, 'the note over the first frame')
            cls.desktop.screenshot(cls.window, os.path.join(window_support.ARGS.out, 'preview_sight_first_start.png'))
        except BaseException:
            cls.tearDownClass()  # unittest leaves it out when setUpClass fails
            raise
        finally:
            os.remove(cls.gate)

    # --- helpers ---------------------------------------------------------------------------------------------

    def previews(self):
        """The program's preview children: ffmpeg grabbing the screen into its output pipe as MJPEG."""
        found = []
        for pid, name, _ in descendants(self.pid):
            try:
                with open(f'/proc/{pid}/cmdline', 'rb') as f:
                    args = f.read().split(b'\0')
            except OSError:
                continue
            if name == 'ffmpeg' and b'x11grab' in args and b'pipe:1' in args:
                found.append(pid)
        return found

    def has_picture(self):
        return self.script('const f = document.getElementById("preview-frame"); return f && f.dataset.hasFrame') == \
            'true'

    def frame_now(self):
        """The frame as the page holds it (a picture or not, its generation, the note over it) and whether the X
        server shows a picture in it: more colours than the empty frame's one in its upper left part, away from
        the note in its middle and the toasts at its right. None while the Studio is not shown."""
        page = self.script(
            'const f = document.getElementById("preview-frame");'
            'if (!f) return null;'
            'const n = f.querySelector(".preview-overlay");'
            'const r = f.getBoundingClientRect();'
            'return [f.dataset.hasFrame === "true", f.dataset.generation, n ? n.textContent : null,'
            ' [r.left, r.top + window.outerHeight - window.innerHeight, r.width, r.height].map(Math.round)];')
        if page is None:
            return None
        has_frame, generation, note, (left, top, width, height) = page
        data = self.desktop.pixels(self.window, left + 16, top + 16, max(1, width // 3), max(1, height // 3))
        colours = {bytes(data[i:i + 3]) for i in range(0, len(data), 4 * 7)}
        return Frame(has_frame, generation, note, len(colours) > 8)

    def studio_with_picture(self):
        """Goes to the Studio by its rail item and waits for a picture of a running preview; answers its ffmpeg."""
        self.click('rail-studio')
        wait_for(lambda: self.exists('preview-frame') and self.has_picture(), 20, 'a preview picture')
        return wait_for(lambda: self.previews(), 10, 'the preview ffmpeg')

    def leave_to(self, rail_id, screen):
        self.click(rail_id)
        wait_for(lambda: self.script('return document.querySelector("main").dataset.screen') == screen, 10,
                 f'the {screen} screen')

    def wait_no_preview(self, what):
        wait_for(lambda: not self.previews(), 15, f'the preview ffmpeg to end {what}')

    # --- cases -----------------------------------------------------------------------------------------------

    def test_leaving_the_studio_ends_the_preview(self):
        before = self.studio_with_picture()
        for rail_id, screen in (('rail-library', 'library'), ('rail-settings', 'settings')):
            self.leave_to(rail_id, screen)
            self.wait_no_preview(f'on the {screen} screen')
            self.shot(screen)
            after = self.studio_with_picture()
            self.assertNotEqual(after, before, 'a new preview shows the picture')
            before = after

    def test_first_start_says_the_preview_starts(self):
        self.assertEqual(self.first_start, ['false', STARTING])
        self.studio_with_picture()

    def test_return_to_the_studio_keeps_the_last_picture(self):
        self.studio_with_picture()
        wait_for(lambda: self.frame_now().on_screen, 20, 'the picture on screen')
        self.leave_to('rail-library', 'library')
        self.wait_no_preview('on the Library screen')
        seen = []

        def look():
            """The frame now, noted once the Studio shows it."""
            frame = self.frame_now()
            if frame:
                seen.append(frame)
            return frame

        # The new preview's ffmpeg is held until the frame was looked at: the last picture, dimmed, says that
        # the preview starts (the page said so before it told the back end, whose start is held now).
        open(self.gate, 'w').close()
        try:
            self.click('rail-studio')
            wait_for(lambda: look() and os.path.exists(self.gate + '.held'), 20, "the new preview's start")
            for _ in range(3):
                look()
            self.shot('starting')
        finally:
            os.remove(self.gate)
        wait_for(lambda: (lambda f: f.generation != '0' and f.note is None)(look()), 30, 'the new picture')
        self.shot('new_picture')
        for frame in seen:
            self.assertTrue(frame.has_frame and frame.on_screen, f'an empty frame after the return: {seen}')
            if frame.generation == '0':
                self.assertEqual(frame.note, STARTING, f'no word while the picture is the old one: {seen}')

    def test_a_burst_of_screen_changes_ends_as_the_last_screen_asks(self):
        self.studio_with_picture()
        for last in ('library', 'studio'):
            screens = ['library', 'studio'] * 12 + ([] if last == 'studio' else ['library'])
            for screen in screens:
                self.script('window.location.hash = arguments[0]', f'#/{screen}')
            wait_for(lambda: self.script('return document.querySelector("main").dataset.screen') == last, 10,
                     f'the {last} screen')
            if last == 'library':
                self.wait_no_preview('after the burst that ended on the Library')
            else:
                wait_for(lambda: self.has_picture() and len(self.previews()) == 1, 20, 'one preview with a picture')

    def test_minimised_window_ends_the_preview(self):
        before = self.studio_with_picture()
        # What a window manager does to iconify a window: it unmaps it.
        self.window.unmap()
        self.desktop.x.sync()
        try:
            self.wait_no_preview('while the window is minimised')
            wait_for(lambda: self.script('return document.visibilityState') == 'hidden', 10, 'the page to be hidden')
        finally:
            self.window.map()
            self.desktop.x.sync()
        wait_for(lambda: self.script('return document.visibilityState') == 'visible', 10, 'the page to be shown')
        wait_for(lambda: self.has_picture(), 20, 'a preview picture after the restore')
        after = wait_for(lambda: self.previews(), 10, 'the preview ffmpeg after the restore')
        self.assertNotEqual(after, before)

    def test_take_stopped_from_another_screen_leaves_no_preview(self):
        self.studio_with_picture()
        self.click('record-button')
        wait_for(lambda: self.attr('record-button', 'data-state') == 'recording', START_TIMEOUT, 'the take to run')
        self.leave_to('rail-library', 'library')
        self.click('strip-stop')
        wait_for(lambda: not self.exists('strip-recording'), START_TIMEOUT, 'the take to stop')
        # The stop's answer comes after the back end's restart of the preview: none runs now.
        self.assertEqual(self.previews(), [], 'a preview nobody sees runs after the take')
        self.shot('stopped')
        self.studio_with_picture()


if __name__ == '__main__':
    window_support.main()
