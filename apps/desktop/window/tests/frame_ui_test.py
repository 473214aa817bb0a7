#!/usr/bin/python3
"""The front end as a new user meets it on a small screen (1280x720), in the light and the dark scheme: a frame that
never scrolls away, Record always in view and early in the Tab order, the Review's transcript readable with what
the program looks for, actions with nothing to act on disabled with their reason, and the Live screen's errors with
the tool's lines folded.

    frame_ui_test.py --program build/.../kestrova-desktop --out build/.../window
"""

import json
import os
import subprocess
import time
import urllib.parse

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from Xlib import X
from Xlib.ext import xtest

import window_support
from window_support import Desktop, Nginx, Pulse, ScreenTest, free_port, invoke, quiet_updates, wait_for

SCREEN = (1280, 720)
LIVE_TIMEOUT = 60

# Where the page's parts are, in CSS pixels of the viewport.
GEOMETRY = r'''
const rect = (e) => { if (!e) return null; const r = e.getBoundingClientRect();
  return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height }; };
const button = document.getElementById('record-button');
const r = button && button.getBoundingClientRect();
const hit = r ? document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) : null;
return {
  innerWidth: window.innerWidth, innerHeight: window.innerHeight,
  pageHeight: document.documentElement.scrollHeight, pageScroll: document.scrollingElement.scrollTop,
  bodyScroll: document.body.scrollTop,
  rail: rect(document.querySelector('.rail')), top: rect(document.querySelector('.top')),
  record: rect(button), recordHit: !!(hit && button.contains(hit)),
  side: rect(document.querySelector('.studio-side')),
  sideScroll: (document.querySelector('.studio-side') || {}).scrollTop || 0,
};
'''


class FrameTest(ScreenTest):
    NAME = 'frame'
    DARK = False

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(cls.NAME, screen=f'{SCREEN[0]}x{SCREEN[1]}', dark=cls.DARK)
        cls.pulse = cls.serve(Pulse(cls.desktop.root, cls.desktop.log))
        cls.desktop.env['PULSE_SERVER'] = cls.pulse.server
        cls.nginx = cls.serve(Nginx(cls.desktop.log))
        quiet_updates(cls.desktop)
        cls.start_program()

    # --- helpers ---------------------------------------------------------------------------------------------

    def studio_ready(self):
        self.open('#/studio')
        wait_for(lambda: self.attr('studio', 'data-loaded') == 'true' and self.exists('source-display-0'), 20,
                 'the studio and its display card')

    def geometry(self):
        return self.script(GEOMETRY)

    def assert_frame_in_place(self, g):
        self.assertEqual((g['pageScroll'], g['bodyScroll']), (0, 0), g)
        self.assertLessEqual(g['pageHeight'], g['innerHeight'], f'the page itself is taller than the window: {g}')
        self.assertEqual(g['rail']['top'], 0, g)
        self.assertEqual(g['top']['top'], 0, g)

    def assert_record_in_view(self, g):
        self.assertGreaterEqual(g['record']['top'], 0, g)
        self.assertLessEqual(g['record']['bottom'], g['innerHeight'], f'Record is below the fold: {g}')
        self.assertLessEqual(g['record']['right'], g['innerWidth'], g)
        self.assertTrue(g['recordHit'], f'something covers Record: {g}')

    def wheel(self, x, y, turns):
        """Turns of the mouse wheel (down) at a point of the page, sent through XTEST."""
        d = self.desktop.x
        origin = d.screen().root.translate_coords(self.window, 0, 0)
        geometry = self.window.get_geometry()
        # The page sits at the bottom of the window, under the menu bar.
        inner = self.script('return [window.innerWidth, window.innerHeight]')
        top = geometry.height - inner[1]
        xtest.fake_input(d, X.MotionNotify, x=origin.x + int(x), y=origin.y + top + int(y))
        for _ in range(turns):
            xtest.fake_input(d, X.ButtonPress, 5)
            xtest.fake_input(d, X.ButtonRelease, 5)
        d.sync()

    def take_file(self, name):
        path = os.path.join(self.desktop.settings, name)
        if not os.path.exists(path):
            subprocess.run(['ffmpeg', '-hide_banner', '-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i',
                            'testsrc2=s=320x240:r=15:d=3', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt',
                            'yuv420p', path], check=True)
        return path

    def listed_take(self, name):
        """take_file() with the record a recording leaves beside its take, so that the Library lists it."""
        path = self.take_file(name)
        if not os.path.exists(path + '.json'):
            with open(path + '.json', 'w') as f:
                json.dump({'path': path, 'scene': 'screen', 'created_unix_ms': int(time.time() * 1000)}, f)
        return path

    def visible(self, id_):
        """Whether the element is drawn at its centre (nothing covers it and no box clips it away)."""
        return self.script('''
            const e = document.getElementById(arguments[0]); if (!e) return false;
            const r = e.getBoundingClientRect(); if (r.width < 1 || r.height < 1) return false;
            const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            return !!hit && (e === hit || e.contains(hit));''', id_)

    # --- cases -----------------------------------------------------------------------------------------------

    def test_the_window_opens_inside_the_screen(self):
        self.studio_ready()
        g = self.geometry()
        self.shot('studio')
        # What the screen shows, the window's edges included.
        self.desktop.screenshot(self.desktop.x.screen().root,
                                os.path.join(window_support.ARGS.out, f'{self.NAME}_screen.png'))
        geometry = self.window.get_geometry()
        self.assertLessEqual((geometry.width, geometry.height), SCREEN)
        self.assertEqual((geometry.width, geometry.height), SCREEN, 'the window takes the whole work area')
        self.assert_frame_in_place(g)
        self.assert_record_in_view(g)

    def test_the_wheel_over_the_side_panel_moves_only_the_panel(self):
        self.studio_ready()
        side = self.geometry()['side']
        self.wheel(side['left'] + side['width'] / 2, side['top'] + side['height'] / 2, 40)
        wait_for(lambda: self.geometry()['sideScroll'] > 0, 10, 'the side panel to scroll')
        # The wheel's last turns reach the page after the panel's end: wait until the panel stops moving.
        last = [None]

        def settled():
            now = self.geometry()['sideScroll']
            same, last[0] = now == last[0], now
            return same
        wait_for(settled, 10, 'the panel to stop', interval=0.3)
        g = self.geometry()
        self.shot('wheeled')
        self.assert_frame_in_place(g)
        self.assertEqual(self.script('return document.querySelector("main").scrollTop'), 0)
        self.assert_record_in_view(g)

    def test_record_stays_in_view_at_every_size(self):
        self.studio_ready()
        try:
            for width, height in ((1280, 720), (1024, 600), (860, 480), (1280, 400)):
                self.driver.set_window_size(width, height)
                wait_for(lambda: self.geometry()['innerWidth'] == width, 10, f'the page at {width}x{height}')
                g = wait_for(lambda: (lambda g: g if g['record'] else None)(self.geometry()), 10, 'the record bar')
                self.shot(f'{width}x{height}')
                self.assert_frame_in_place(g)
                self.assert_record_in_view(g)
        finally:
            self.driver.set_window_size(*SCREEN)

    def test_record_comes_early_in_the_tab_order(self):
        self.studio_ready()
        self.script('document.activeElement && document.activeElement.blur(); window.focus()')
        stops = []
        for _ in range(12):
            ActionChains(self.driver).send_keys(Keys.TAB).perform()
            stops.append(self.script('const e = document.activeElement; return e ? (e.id || e.tagName) : ""'))
            if stops[-1] == 'record-button':
                break
        self.assertIn('record-button', stops)
        self.assertLessEqual(stops.index('record-button') + 1, 10, stops)
        # Enter on it starts a take, which the same button stops.
        ActionChains(self.driver).send_keys(Keys.ENTER).perform()
        wait_for(lambda: self.attr('record-button', 'data-state') == 'recording', 30, 'the take to start')
        self.click('record-button')
        wait_for(lambda: self.attr('record-button', 'data-state') == 'idle', 30, 'the take to stop')

    def test_review_without_a_transcriber(self):
        path = self.take_file('take-frame.mp4')
        self.open('#/take/' + urllib.parse.quote(path, safe='') + '/review')
        wait_for(lambda: self.exists('transcript-note') and self.exists('captions-export'), 30, 'the review')
        self.script('document.getElementById("transcript").scrollIntoView({ block: "center" })')
        self.shot('review')
        self.assertEqual(self.text('transcript-note'), 'no local transcriber is installed')
        hint = self.text('transcript-hint')
        for name in ('WHISPER_PATH', 'KESTROVA_WHISPER_MODEL', 'KESTROVA_PARAKEET_BIN', 'KESTROVA_PARAKEET_MODEL'):
            self.assertIn(name, hint)
        for id_ in ('transcript-note', 'transcript-hint', 'transcribe'):
            self.assertTrue(self.visible(id_), f'#{id_} cannot be seen')
        # Captions to export or burn in do not exist yet: both wait, with the reason beside them.
        self.script('document.getElementById("captions").scrollIntoView({ block: "center" })')
        for id_ in ('captions-export', 'captions-burn'):
            self.assertFalse(self.el(id_).is_enabled(), id_)
            self.assertEqual(self.attr(id_, 'aria-describedby'), 'captions-blocked')
        self.assertEqual(self.text('captions-blocked'), 'No captions yet: Generate them first.')
        self.assertTrue(self.visible('captions-blocked'))
        self.shot('captions')
        # Looking at a take is no edit: after a restart it would offer nothing. A change not saved yet is one
        # (the offer stays until it is saved).
        offers = lambda: [o['path'] for o in invoke(self.driver, 'studio_catalog', {'action': 'get'})['value']  # noqa: E731
                          .get('recovery', [])]
        wait_for(lambda: path not in offers(), 10, 'the review to leave no recovery offer')
        # Times are typed as m:ss.mmm; one that is none is refused with the form it takes.
        self.type_into('clip-end-0', '2 s' + Keys.TAB)
        self.assertEqual(wait_for(lambda: self.text('error-review-time'), 5, 'the time refusal'),
                         'Write the time as m:ss.mmm, like 1:05.250.')
        self.assertFalse(self.el('save-clips').is_enabled(), 'a refused time changed the clip')
        self.type_into('clip-end-0', '0:02.5' + Keys.TAB)
        wait_for(lambda: self.el('clip-end-0').get_attribute('value') == '0:02.500', 5, 'the typed end')
        self.assertFalse(self.exists('error-review-time'))
        # "at playhead" takes the player's time.
        self.script('const v = document.getElementById("take-player"); v.currentTime = 1.2;')
        wait_for(lambda: self.script('return Math.abs(document.getElementById("take-player").currentTime - 1.2) < 0.01'),
                 10, 'the player at 1.2 s')
        self.click('clip-start-here-0')
        wait_for(lambda: self.el('clip-start-0').get_attribute('value') == '0:01.200', 5, 'the start at the playhead')
        wait_for(lambda: path in offers(), 10, 'the unsaved change to be noted')
        self.click('save-clips')
        wait_for(lambda: path not in offers(), 10, 'the saved change to end the offer')
        # With no clip left there is nothing to export.
        wait_for(lambda: not self.el('save-clips').is_enabled(), 10, 'the review to read the saved clips')
        self.click('clip-remove-0')
        self.assertEqual(wait_for(lambda: self.text('export-no-clips'), 5, 'the reason'), 'Add a clip to export.')
        self.assertFalse(self.el('export-take').is_enabled())

    def test_project_actions_wait_for_a_project(self):
        self.open('#/projects')
        wait_for(lambda: self.attr('project', 'data-loaded') == 'true', 15, 'the open project panel')
        for id_, reason in (('project-suggest', 'project-zooms-closed'), ('project-export-mix', 'project-mix-closed')):
            self.assertFalse(self.el(id_).is_enabled(), id_)
            self.assertEqual(self.text(reason), 'No project is open.')
        self.assertFalse(self.el('project-zoom-kind-apply').is_enabled())

    def test_live_key_chip_follows_the_address(self):
        self.open('#/live')
        wait_for(lambda: self.exists('live-url'), 10, 'the Live screen')
        # No KESTROVA_STREAM_KEY here: an address that names only its application misses it, one that names the
        # stream does not.
        for url, chip in ((self.nginx.url(), True), (self.nginx.url() + '/cam', False),
                          ('https://example.invalid/whip', True), ('https://example.invalid/whip?bearer=t', False)):
            self.type_into('live-url', url)
            wait_for(lambda: self.exists('live-key-chip') == chip and self.exists('live-key-none') != chip, 5,
                     f'the key chip for {url}')
            if chip:
                self.assertEqual(self.text('live-key-chip'), 'Stream key missing')

    def test_live_test_passed_in_the_success_style(self):
        self.open('#/live')
        self.type_into('live-url', self.nginx.url() + '/cam')
        self.click('live-test')
        wait_for(lambda: self.attr('live-test-result', 'data-passed'), 30, 'the test to answer')
        self.assertEqual(self.attr('live-test-result', 'data-passed'), 'true')
        colours = self.script('''
            const e = document.getElementById('live-test-result');
            const probe = document.createElement('span');
            probe.style.color = 'var(--ok)';
            e.parentNode.append(probe);
            const out = [getComputedStyle(e).color, getComputedStyle(probe).color];
            probe.remove();
            return out;''')
        self.assertEqual(colours[0], colours[1], 'the passed test is not in the success colour')
        self.shot('test-passed')

    def test_failed_go_live_shows_the_sentence_first(self):
        self.open('#/live')
        self.type_into('live-url', f'rtmp://127.0.0.1:{free_port()}/live/cam')
        self.click('live-go')
        wait_for(lambda: self.exists('live-failure'), LIVE_TIMEOUT, 'the stream to fail')
        wait_for(lambda: self.attr('live-panel', 'data-state') == 'idle', LIVE_TIMEOUT, 'the stream to end')
        self.script('document.getElementById("live-panel").scrollIntoView({ block: "center" })')
        self.shot('go-live-failed')
        sentence = self.text('live-failure')
        self.assertNotIn('\n', sentence.strip())
        self.assertTrue(sentence.startswith('capture failed:'), sentence)
        if self.exists('live-failure-details'):
            # Folded: the summary shows, the tool's lines do not until it is opened.
            self.assertIsNone(self.attr('live-failure-details', 'open'))
            self.assertEqual(self.script('return document.querySelector("#live-failure-details summary").textContent'),
                             'Details')
            self.assertFalse(self.script('return document.getElementById("live-failure-details").open'))
            self.driver.find_element(By.CSS_SELECTOR, '#live-failure-details summary').click()
            wait_for(lambda: self.script('return document.getElementById("live-failure-details").open'), 5,
                     'the details to open')
            self.assertTrue(self.script('return document.querySelector("#live-failure-details pre").textContent'))
            self.shot('details')

    def test_sign_in_and_reveal_say_when_the_desktop_cannot_open(self):
        opener = os.path.join(self.desktop.fake_bin, 'xdg-open')
        with open(opener) as f:
            working = f.read()
        self.listed_take('take-frame.mp4')
        try:
            # A desktop with no browser or file manager: xdg-open ends at once with status 3.
            with open(opener, 'w') as f:
                f.write('#!/bin/sh\nexit 3\n')
            self.open('#/studio')
            self.click('sign-in')
            self.assertEqual(wait_for(lambda: self.text('error-sign-in'), 15, 'the sign-in failure'),
                             'could not open the sign-in page: the desktop has no program to open it '
                             '(xdg-open found none)')
            self.assertTrue(self.visible('error-sign-in'))
            self.shot('sign-in')
            self.open('#/library')
            card = wait_for(lambda: self.script(
                'const c = [...document.querySelectorAll(".card")].find((c) => c.dataset.path.endsWith("take-frame.mp4"));'
                'return c && c.id'), 20, 'the card of the take')
            self.click(f'{card}-more-toggle')
            self.click(f'{card}-reveal')
            line = wait_for(lambda: self.script(
                'const c = document.getElementById(arguments[0]); const e = c && c.querySelector(".error");'
                'return e && e.textContent', card), 15, 'the reveal failure')
            self.assertEqual(line, 'could not reveal the take: the desktop has no program to open it '
                                   '(xdg-open found none)')
            self.shot('reveal')
        finally:
            with open(opener, 'w') as f:
                f.write(working)



class FrameDarkTest(FrameTest):
    NAME = 'frame_dark'
    DARK = True

    def test_the_page_is_dark(self):
        self.assertTrue(self.script('return matchMedia("(prefers-color-scheme: dark)").matches'))


if __name__ == '__main__':
    window_support.main()
