#!/usr/bin/python3
"""The live preview runs only while its picture is seen, by clicks in the real window: leaving the Studio for the
Library or the Settings ends the preview's ffmpeg and coming back shows a new picture; a minimised window (unmapped,
as a window manager iconifies it) ends it and the restored one brings it back; a take stopped from the Library
leaves no preview running until the Studio is shown.

    preview_sight_ui_test.py --program build/.../kestrova-desktop --out build/.../window
"""

import window_support
from window_support import ScreenTest, descendants, wait_for

START_TIMEOUT = 20


class PreviewSightUiTest(ScreenTest):
    NAME = 'preview_sight'

    @classmethod
    def setUpClass(cls):
        cls.start_with_sound('preview-sight')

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
