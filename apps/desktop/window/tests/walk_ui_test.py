#!/usr/bin/python3
"""The road a new user walks, in the real window at 1280x720 (and the take screens also at 1920x1080), in the
light and the dark scheme: the take screens' clip controls and actions in view under the player, times typed and
shown as m:ss.mmm in both editors, Redo on the timeline by the menu and both keys, the Record control keeping the
focus, the saved take's folder, one folder setting, and messages that read as one plain sentence and fit.

    walk_ui_test.py --program build/.../kestrova-desktop --out build/.../window
"""

import json
import os
import subprocess
import time
import urllib.parse

from selenium import webdriver
from selenium.webdriver.common.keys import Keys

import window_support
from window_support import (Desktop, Pulse, ScreenTest, invoke, quiet_updates, review_time, transcriber_script,
                            wait_for)

SIZES = ((1280, 720), (1920, 1080))
TIME_FORMAT = 'Write the time as m:ss.mmm, like 1:05.250.'
NO_NETWORK = 'https://kestrova.io/latest.json: Dns Failed: Could not resolve host: kestrova.io'

# Where an element is against the screen's scroll area: in view (inside main's box as main shows it now), and
# drawn at its centre (nothing covers it).
IN_VIEW = r'''
const main = document.querySelector('main');
const box = main.getBoundingClientRect();
const out = { mainScroll: main.scrollTop, innerHeight: window.innerHeight, missing: [], outside: [], covered: [] };
for (const id of arguments[0]) {
  const e = document.getElementById(id);
  if (!e) { out.missing.push(id); continue; }
  const r = e.getBoundingClientRect();
  if (r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5 || r.left < box.left - 0.5 || r.right > box.right + 0.5
      || r.height < 1) {
    out.outside.push([id, Math.round(r.top), Math.round(r.bottom), Math.round(box.bottom)]);
    continue;
  }
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + Math.min(r.height / 2, 8));
  if (!hit || !(e === hit || e.contains(hit))) out.covered.push(id);
}
const video = document.getElementById('take-player');
out.player = video ? Math.round(video.getBoundingClientRect().height) : 0;
return out;
'''

REVIEW_CONTROLS = ('take-player', 'clip-start-0', 'clip-end-0', 'clip-start-here-0', 'clip-add', 'save-clips',
                   'export-take')
EDIT_CONTROLS = ('take-player', 'edit-split', 'edit-trash', 'edit-undo', 'edit-redo', 'edit-ruler',
                 'edit-clip-clip-1', 'edit-trim-start', 'edit-trim-end', 'edit-trim', 'edit-export')


def make_take(path, seconds=6):
    subprocess.run(['ffmpeg', '-hide_banner', '-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i',
                    f'testsrc2=s=640x360:r=15:d={seconds}', '-f', 'lavfi', '-i',
                    f'sine=frequency=440:duration={seconds}', '-c:v', 'libx264', '-preset', 'ultrafast',
                    '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', path], check=True)
    with open(path + '.json', 'w') as f:
        json.dump({'path': path, 'scene': 'screen', 'created_unix_ms': int(time.time() * 1000)}, f)
    return path


class WalkTest(ScreenTest):
    NAME = 'walk'
    DARK = False

    @classmethod
    def setUpClass(cls):
        # A screen as large as the largest window size the cases use.
        cls.desktop = Desktop(cls.NAME, screen='1920x1080', dark=cls.DARK)
        cls.pulse = cls.serve(Pulse(cls.desktop.root, cls.desktop.log))
        cls.desktop.env['PULSE_SERVER'] = cls.pulse.server
        quiet_updates(cls.desktop)
        # A stand-in transcriber for the captions.
        with open(os.path.join(cls.desktop.fake_bin, 'whisper-cli'), 'w') as f:
            f.write(transcriber_script([(0, 1500, 'HELLO THERE'), (1500, 2800, 'SECOND')]))
        os.chmod(os.path.join(cls.desktop.fake_bin, 'whisper-cli'), 0o755)
        model = os.path.join(cls.desktop.root, 'model.bin')
        with open(model, 'w') as f:
            f.write('model')
        cls.desktop.env['KESTROVA_WHISPER_MODEL'] = model
        cls.take = make_take(os.path.join(cls.desktop.settings, 'take-walk.mp4'))
        cls.start_program()

    def setUp(self):
        self.size(1280, 720)

    # --- helpers ---------------------------------------------------------------------------------------------

    def size(self, width, height):
        self.driver.set_window_size(width, height)
        wait_for(lambda: self.script('return window.innerWidth') == width, 10, f'the page at {width}x{height}')

    def open_take(self, take, mode):
        self.script('window.location.hash = arguments[0]', '#/take/' + urllib.parse.quote(take, safe='') + f'/{mode}')
        if mode == 'edit':
            wait_for(lambda: self.attr('edit', 'data-state') == 'ready', 30, 'the editor')
        else:
            wait_for(lambda: self.exists('clip-start-0'), 30, 'the review')
        wait_for(lambda: self.script(
            'const v = document.getElementById("take-player"); return v && v.readyState >= 1'), 30, 'the player')

    def own_take(self, name):
        path = os.path.join(self.desktop.settings, name)
        if not os.path.exists(path):
            make_take(path)
        return path

    def edit_clips(self):
        text = self.attr('edit', 'data-clips') or ''
        return [(p.split(':')[0], *map(int, p.split(':')[1].split('-'))) for p in filter(None, text.split(','))]

    def wait_edit(self, spans, undo, what):
        """Waits until the timeline's clips span `spans` ([(start, end)], their ids aside) at undo depth `undo`."""
        try:
            wait_for(lambda: [c[1:] for c in self.edit_clips()] == spans and self.attr('edit', 'data-undo') == str(undo)
                     and self.attr('edit', 'data-busy') == 'false', 15, what)
        except AssertionError as missed:
            raise AssertionError(f'{missed}: {self.edit_clips()} at depth {self.attr("edit", "data-undo")}') from None

    def assert_in_view(self, ids, what):
        seen = self.script(IN_VIEW, list(ids))
        self.assertEqual(seen['mainScroll'], 0, f'{what}: the screen scrolled: {seen}')
        self.assertEqual((seen['missing'], seen['outside'], seen['covered']), ([], [], []), f'{what}: {seen}')
        self.assertGreaterEqual(seen['player'], 120, f'{what}: the player is smaller than its least: {seen}')

    def focused(self):
        return self.script('const e = document.activeElement; return e ? (e.id || e.tagName) : ""')

    # --- cases -----------------------------------------------------------------------------------------------

    def test_take_controls_in_view_under_the_player(self):
        take = self.own_take('take-fit.mp4')
        try:
            for width, height in SIZES:
                self.size(width, height)
                self.open_take(take, 'review')
                self.shot(f'review_{width}x{height}')
                self.assert_in_view(REVIEW_CONTROLS, f'the review at {width}x{height}')
                self.open_take(take, 'edit')
                self.click_by_script('edit-clip-clip-1')  # a click that scrolls nothing into view
                wait_for(lambda: self.exists('edit-trim-start'), 5, 'the selected clip')
                self.shot(f'edit_{width}x{height}')
                self.assert_in_view(EDIT_CONTROLS, f'the editor at {width}x{height}')
        finally:
            self.size(1280, 720)

    def test_editor_times_and_redo_by_menu_and_keys(self):
        take = self.own_take('take-redo.mp4')
        self.open_take(take, 'edit')
        duration = int(self.attr('edit', 'data-duration'))
        self.click('edit-clip-clip-1')
        wait_for(lambda: self.exists('edit-trim-start'), 5, 'the selected clip')
        self.assertEqual([self.el(f'edit-trim-{edge}').get_attribute('value') for edge in ('start', 'end')],
                         ['0:00.000', review_time(duration)])
        self.type_into('edit-trim-start', '1500')  # seconds: past the end of the take
        self.type_into('edit-trim-end', '0:05,000')
        self.click('edit-trim')
        self.assertEqual(self.wait_text('error-edit-time'), TIME_FORMAT)
        self.type_into('edit-trim-start', '0:01.25')
        self.type_into('edit-trim-end', '5')
        self.click('edit-trim')
        self.wait_edit([(1250, 5000)], 1, 'the trim')
        self.assertFalse(self.exists('error-edit-time'))
        wait_for(lambda: self.el('edit-trim-start').get_attribute('value') == '0:01.250', 5, 'the trimmed start')
        self.type_into('edit-ask', 'split 3000')
        self.click('edit-ask-send')
        split = [(1250, 3000), (3000, 5000)]
        self.wait_edit(split, 2, 'the split')
        self.assertFalse(self.el('edit-redo').is_enabled(), 'Redo with nothing undone')

        chain = lambda: webdriver.ActionChains(self.driver)  # noqa: E731
        self.script('document.activeElement && document.activeElement.blur()')
        chain().key_down(Keys.CONTROL).send_keys('z').key_up(Keys.CONTROL).perform()
        self.wait_edit([(1250, 5000)], 1, 'Ctrl+Z to undo the split')
        chain().key_down(Keys.CONTROL).send_keys('z').key_up(Keys.CONTROL).perform()
        self.wait_edit([(0, duration)], 0, 'Ctrl+Z to undo the trim')
        self.assertEqual(self.text('edit-redo').strip(), 'Redo (2)')
        # Ctrl+Shift+Z redoes the trim, Ctrl+Y the split after it.
        chain().key_down(Keys.CONTROL).key_down(Keys.SHIFT).send_keys('z').key_up(Keys.SHIFT).key_up(
            Keys.CONTROL).perform()
        self.wait_edit([(1250, 5000)], 1, 'Ctrl+Shift+Z to redo the trim')
        chain().key_down(Keys.CONTROL).send_keys('y').key_up(Keys.CONTROL).perform()
        self.wait_edit(split, 2, 'Ctrl+Y to redo the split')
        self.assertFalse(self.el('edit-redo').is_enabled())
        # The window's Edit → Redo, the menu's second item.
        self.click('edit-undo')
        self.wait_edit([(1250, 5000)], 1, 'the undo by its button')
        self.script('document.activeElement && document.activeElement.blur()')
        self.desktop.open_menu(self.window, 80, 10)  # "Edit"
        self.desktop.key('Down')
        self.desktop.key('Down')
        self.desktop.key('Return')
        self.wait_edit(split, 2, 'Edit → Redo to redo the split')
        # A new edit ends what could be redone.
        self.click('edit-undo')
        self.wait_edit([(1250, 5000)], 1, 'the undo')
        self.assertTrue(self.el('edit-redo').is_enabled())
        self.type_into('edit-ask', 'split 4000')
        self.click('edit-ask-send')
        self.wait_edit([(1250, 4000), (4000, 5000)], 2, 'another split')
        self.assertFalse(self.el('edit-redo').is_enabled(), 'Redo after a new edit')

    def test_caption_times_as_in_the_review(self):
        take = self.own_take('take-cues.mp4')
        self.open_take(take, 'edit')
        self.script('document.getElementById("captions").scrollIntoView({ block: "start" })')
        self.click('captions-generate')
        wait_for(lambda: self.exists('captions-cue-1-start'), 30, 'the generated captions')
        values = lambda: [self.el(f'captions-cue-{i}-{edge}').get_attribute('value')  # noqa: E731
                          for i in (0, 1) for edge in ('start', 'end')]
        self.assertEqual(values(), ['0:00.000', '0:01.500', '0:01.500', '0:02.800'])
        self.type_into('captions-cue-1-end', '2800 ms')
        self.click('captions-cue-1-save')
        self.assertEqual(self.wait_text('error-captions-cue-1-time'), TIME_FORMAT)
        self.type_into('captions-cue-1-end', '0:03.25')
        self.click('captions-cue-1-save')
        wait_for(lambda: self.el('captions-cue-1-end').get_attribute('value') == '0:03.250', 10, 'the saved end')
        self.assertFalse(self.exists('error-captions-cue-1-time'))
        self.shot('cues')

    def test_record_keeps_the_focus_and_the_saved_take_names_its_folder(self):
        self.open('#/studio')
        wait_for(lambda: self.attr('studio', 'data-loaded') == 'true' and self.exists('source-display-0'), 20,
                 'the studio')
        self.script('document.getElementById("record-button").focus()')
        space = lambda: webdriver.ActionChains(self.driver).send_keys(Keys.SPACE).perform()  # noqa: E731
        space()
        wait_for(lambda: self.attr('record-button', 'data-state') == 'recording', 60, 'the take to start')
        self.assertEqual(self.focused(), 'record-button', 'Record lost the focus as it turned into Stop')
        wait_for(lambda: (self.text('record-clock') or '') >= '00:02', 20, 'two seconds of the take')
        space()
        states = set()

        def stopped():
            states.add(self.attr('record-button', 'data-state'))
            # The focus stays on the control while it stops and after.
            self.assertEqual(self.focused(), 'record-button', f'the focus left Record in {states}')
            return self.attr('record-button', 'data-state') == 'idle'
        wait_for(stopped, 60, 'the take to stop')
        self.shot('stopped')
        name = wait_for(lambda: self.exists('take-name') and self.text('take-name'), 30, 'the take offer')
        folder = self.text('take-folder')
        self.assertTrue(os.path.isfile(os.path.join(folder, name)), f'{name} is not in {folder}')
        shown = self.script('return document.getElementById("strip-take").textContent.replace(/\\s+/g, " ")')
        self.assertTrue(shown.strip().startswith(f'Take saved: {name} in {folder}'), shown)
        self.click('take-reveal')
        wait_for(lambda: folder in self.desktop.opened(), 15, 'the folder opened')
        self.assertFalse(self.exists('error-take-offer'))

    def test_one_folder_setting(self):
        self.open('#/settings/recording')
        wait_for(lambda: self.exists('storage-folder'), 15, 'the storage settings')
        folder = self.text('storage-folder-path')
        self.assertEqual(self.script('return document.querySelector("label[for=storage-folder]").textContent'),
                         'Recording folder')
        self.assertFalse(self.exists('library-folder'), 'a second field for the same folder')
        self.shot('folder')
        # Moved through the one field, it stays one.
        moved = os.path.join(self.desktop.root, 'moved')
        try:
            self.type_into('storage-folder', moved + Keys.ENTER)
            wait_for(lambda: self.text('storage-folder-path') == moved, 10, 'the moved folder')
            self.assertFalse(self.exists('library-folder'))
        finally:
            self.type_into('storage-folder', folder + Keys.ENTER)
            wait_for(lambda: self.text('storage-folder-path') == folder, 10, 'the folder back')

    def test_the_update_failure_is_one_plain_sentence(self):
        # The last update check, as the program leaves it when the network is down; the page reads it at start.
        version = invoke(self.driver, 'plugin:app|version')['value']
        with open(os.path.join(self.desktop.settings, 'update-check.json'), 'w') as f:
            json.dump({'installed': version, 'latest': '', 'notes': '', 'artifactUrl': '',
                       'feedUrl': 'https://kestrova.io/latest.json', 'status': 'unavailable', 'error': NO_NETWORK,
                       'checkedAt': int(time.time() * 1000)}, f)
        self.script('window.__old = true; location.reload()')

        def reloaded():
            try:
                return self.script('return !window.__old && !!document.querySelector("main") && !!window.kestrova')
            except Exception:
                return False  # the old page went away under the look
        wait_for(reloaded, 30, 'the page to load again')
        self.open('#/settings/updates')
        sentence = wait_for(lambda: self.text('feed-unreachable'), 10, 'the failed check')
        self.assertEqual(sentence, 'Could not check for updates: no network')
        # The check's own words stay under Details, folded.
        self.assertFalse(self.script('return document.getElementById("feed-unreachable-details").open'))
        self.assertEqual(self.script('return document.querySelector("#feed-unreachable-details pre").textContent'),
                         NO_NETWORK)
        self.shot('update-failure')

    def test_messages_fit_the_drawer_and_sign_in_can_be_closed(self):
        opener = os.path.join(self.desktop.fake_bin, 'xdg-open')
        with open(opener) as f:
            working = f.read()
        try:
            with open(opener, 'w') as f:
                f.write('#!/bin/sh\nexit 3\n')
            self.open('#/studio')
            self.click('sign-in')
            wait_for(lambda: self.text('error-sign-in'), 15, 'the sign-in failure')
            self.shot('sign-in')
            self.click('error-sign-in-close')
            wait_for(lambda: not self.exists('error-sign-in'), 5, 'the closed sign-in failure')
        finally:
            with open(opener, 'w') as f:
                f.write(working)
        # A message with a long unbroken address wraps inside the drawer.
        self.driver.execute_async_script('''
            const done = arguments[arguments.length - 1];
            import('./core/errors.js').then((m) => {
              m.logMessage('update_feed', 'https://kestrova.io/' + 'a'.repeat(300) + '/latest.json: Dns Failed');
              done(true);
            });''')
        self.click('messages-open')
        wait_for(lambda: self.script('return document.getElementById("messages").open'), 5, 'the drawer')
        widths = self.script('''
            const d = document.getElementById('messages');
            return { drawer: [d.scrollWidth, d.clientWidth],
                     items: [...d.querySelectorAll('.messages li')].map((li) => [li.scrollWidth, li.clientWidth]) };''')
        self.shot('drawer')
        self.assertLessEqual(widths['drawer'][0], widths['drawer'][1], widths)
        for scroll, client in widths['items']:
            self.assertLessEqual(scroll, client, widths)
        self.click('messages-close')


class WalkDarkTest(WalkTest):
    NAME = 'walk_dark'
    DARK = True
    # The dark scheme changes what is seen, not what the keys and the back end do.
    test_editor_times_and_redo_by_menu_and_keys = None
    test_caption_times_as_in_the_review = None
    test_record_keeps_the_focus_and_the_saved_take_names_its_folder = None
    test_one_folder_setting = None

    def test_the_page_is_dark(self):
        self.assertTrue(self.script('return matchMedia("(prefers-color-scheme: dark)").matches'))


if __name__ == '__main__':
    window_support.main()
