#!/usr/bin/python3
"""The front end in the real window: the studio, settings and prompter screens driven by clicks and keys.

One program runs under WebKitWebDriver on a desktop of its own (Xvfb, session bus, private home) with a PulseAudio
null sink, so that takes record for real. Each case saves screenshots of what it saw and fails on any fault the
page collected.

    ui_test.py --program build/.../kestrova-desktop --out build/.../window
"""

import json
import os
import shutil
import subprocess
import time
import urllib.parse

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

import window_support
from window_support import ScreenTest, invoke, review_time, wait_for

MISSING_FOLDER = 'The recording folder is missing. Choose a folder that is still connected.'
TOO_LONG = 'Use 80 characters or fewer.'
FIVE_PRESETS = 'Five presets is the limit.'
START_TIMEOUT = 20

# The page's pure modules, run against tables in the page itself.
TABLES = r'''
const done = arguments[arguments.length - 1];
(async () => {
  const keys = await import('./core/keys.js');
  const rec = await import('./state/recording.js');
  const prev = await import('./state/preview.js');
  const upd = await import('./state/updates.js');
  const take = await import('./state/take.js');
  const out = {};
  out.chords = ['CommandOrControl+Shift+Y', 'Z', '[', 'ArrowLeft', 'Space', 'Shift+Z', 'Ctrl+Alt+F5',
    'CommandOrControl+Plus', '', 'Shift+', 'Foo+R', 'Shift+Shift+R', 'R+T', 'Hyper+R', 'Shift']
    .map((c) => [c, keys.parseChord(c)]);
  const press = (key, m = {}) => ({ key, ctrlKey: !!m.ctrl, shiftKey: !!m.shift, altKey: !!m.alt, metaKey: !!m.meta });
  out.matches = [
    ['CommandOrControl+Shift+Y', press('Y', { ctrl: true, shift: true })],
    ['CommandOrControl+Shift+Y', press('y', { ctrl: true })],
    ['CommandOrControl+Shift+Y', press('Y', { ctrl: true, shift: true, alt: true })],
    ['Z', press('z')],
    ['Z', press('Z', { shift: true })],
    ['[', press('[')],
    ['Space', press(' ')],
    ['ArrowLeft', press('ArrowLeft', { shift: true })],
  ].map(([c, e]) => [c, e, keys.chordMatches(keys.parseChord(c), e)]);
  out.chordOf = [press('Y', { ctrl: true, shift: true }), press('z'), press('['), press(' '), press('Shift', { shift: true }),
    press('ArrowLeft', { alt: true }), press('9', { ctrl: true, shift: true }),
    { ...press('(', { ctrl: true, shift: true }), code: 'Digit9' }, { ...press('K', { shift: true }), code: 'KeyK' }]
    .map((e) => keys.chordOf(e));
  const s0 = rec.initialRecord;
  const run = (actions) => actions.reduce((s, a) => rec.recordReducer(s, a), s0);
  out.record = {
    started: run([{ type: 'start' }, { type: 'answer', text: 'recording', at: 1000 }]),
    already: run([{ type: 'start' }, { type: 'answer', text: 'already recording', at: 1000 }]),
    startStopped: run([{ type: 'start' }, { type: 'answer', text: 'stopped', at: 1000 }]),
    failed: run([{ type: 'start' }, { type: 'error', sentence: 'capture did not start' }]),
    stopWhileStarting: run([{ type: 'start' }, { type: 'stop' }, { type: 'answer', text: 'recording', at: 1000 }]),
    stopWhileStartingDone: run([{ type: 'start' }, { type: 'stop' }, { type: 'answer', text: 'recording', at: 1000 },
      { type: 'answer', text: 'stopped', at: 5000 }]),
    stopIdle: run([{ type: 'start' }, { type: 'answer', text: 'recording', at: 1000 }, { type: 'stop' },
      { type: 'answer', text: 'idle', at: 2000 }]),
    eventRecording: run([{ type: 'event', text: 'recording', at: 7 }]),
    eventAlready: run([{ type: 'event', text: 'already recording', at: 7 }]),
    eventKeepsClock: run([{ type: 'event', text: 'recording', at: 7 }, { type: 'event', text: 'already recording', at: 9 }]),
    eventStopped: run([{ type: 'event', text: 'recording', at: 7 }, { type: 'event', text: 'stopped', at: 9 }]),
    eventIdle: run([{ type: 'event', text: 'recording', at: 7 }, { type: 'event', text: 'idle', at: 9 }]),
    eventSentence: run([{ type: 'event', text: 'recording', at: 7 },
      { type: 'event', text: 'A project recording is running. Stop it in Project before using Quick capture.', at: 9 }]),
    stopWhenIdle: run([{ type: 'stop' }]),
    startTwice: run([{ type: 'start' }, { type: 'start' }]),
  };
  out.tokens = [null, '', 'stopped', 'screen|fill|source:display:0', 'held', 'source:window:7|change',
    'private:on|finder:off', 'toast:Previewing%20X11%20%3A1%20%C2%B7%201280%C3%97720', 'toast:bad%zz', 'fit|nonsense|held',
    'source:screen:3'].map((t) => [t, prev.parseAnnouncement(t)]);
  const H = upd.FOUR_HOURS / 4;
  const now = 100 * H;
  out.due = [
    [{ autoCheck: true }, null],
    [{ autoCheck: true }, { checkedAt: 0 }],
    [{ autoCheck: true }, { checkedAt: now - H }],
    [{ autoCheck: true }, { checkedAt: now - 4 * H }],
    [{ autoCheck: true }, { checkedAt: now - 4 * H - 1 }],
    [{ autoCheck: false }, null],
    [null, null],
  ].map(([p, s]) => upd.updateDue(p, s, now));
  out.newTake = [
    take.newTake(['a'], [{ path: 'a', created_unix_ms: 9 }, { path: 'b', created_unix_ms: 5 }, { path: 'c', created_unix_ms: 6 }]),
    take.newTake([], [{ path: 'a', created_unix_ms: 1 }, { path: 'b', created_unix_ms: 2 }]),
    take.newTake(['a'], [{ path: 'a', created_unix_ms: 1 }]),
    take.newTake([], []),
  ];
  return out;
})().then(done, (e) => done({ error: String(e && e.stack || e) }));
'''


class UiTest(ScreenTest):
    """The studio and its neighbours in one running program."""

    NAME = 'ui'

    @classmethod
    def setUpClass(cls):
        cls.start_with_sound('ui')

    # --- helpers ---------------------------------------------------------------------------------------------

    def record_state(self):
        return self.attr('record-button', 'data-state')

    def wait_state(self, state, timeout=START_TIMEOUT):
        wait_for(lambda: self.record_state() == state, timeout, f'the record state {state}')

    def error_text(self, where, timeout=10):
        return wait_for(lambda: self.exists(f'error-{where}') and self.el(f'error-{where}').text,
                        timeout, f'the error line of {where}')

    def call(self, name, args=None):
        answer = invoke(self.driver, name, args)
        self.assertTrue(answer['ok'], answer)
        return answer['value']

    def takes(self):
        return sorted(f for f in os.listdir(self.desktop.settings) if f.startswith('take-') and f.endswith('.mp4'))

    def studio_ready(self):
        self.open('#/studio')
        wait_for(lambda: self.attr('studio', 'data-loaded') == 'true' and
                 self.exists('source-display-0'), 15, 'the studio and its display card')

    def recording_folder(self):
        return self.call('storage_status')['folder']

    def set_recording_folder(self, folder):
        """Sets the recording folder through its field and waits until it is stored."""
        self.open('#/settings/recording')
        self.type_into('storage-folder', folder + Keys.ENTER)
        wait_for(lambda: self.recording_folder() == folder, 10, f'the recording folder {folder}')

    def screen_take_ready(self):
        """The studio as a plain screen take needs it: takes go to the settings folder, the screen alone."""
        if self.recording_folder() != self.desktop.settings:
            self.set_recording_folder(self.desktop.settings)
        self.studio_ready()
        self.wait_state('idle')
        self.click('scene-screen')
        wait_for(lambda: self.attr('scene-screen', 'aria-pressed') == 'true', 10, 'the screen scene')

    def delete_presets(self):
        for preset in self.call('studio_catalog', {'action': 'get'})['presets']:
            self.call('delete_studio_preset', {'id': preset['id']})
        self.open('#/settings/updates')  # the studio reads its presets again when it is shown

    def default_shortcuts(self):
        self.open('#/settings/shortcuts')
        self.click('shortcuts-reset')
        wait_for(lambda: self.el('shortcut-record').get_attribute('value') == 'Ctrl+Shift+R', 10,
                 'the default chord')

    # --- cases -----------------------------------------------------------------------------------------------

    def test_a_store_change_before_the_subscription_reaches_the_screen(self):
        # A component renders while the command list is busy; the list empties before its effects run (on a busy
        # machine the paint between the two takes long). The switch it disables must follow.
        out = self.driver.execute_async_script(r'''
const done = arguments[arguments.length - 1];
(async () => {
  const { h, render } = await import('preact');
  const { createStore, useStore } = await import('./core/store.js');
  const store = createStore(['export_take']);
  const Shown = () => h('span', null, useStore(store, (list) => list.length > 0) ? 'blocked' : 'free');
  const root = document.createElement('div');
  render(h(Shown, null), root);
  const first = root.textContent;
  store.set([]);
  const until = Date.now() + 20000;
  const look = () => (root.textContent === 'free' || Date.now() > until
    ? done([first, root.textContent]) : setTimeout(look, 10));
  look();
})().catch((e) => done(['error', String(e)]));
''')
        self.assertEqual(out, ['blocked', 'free'])

    def test_tables_of_the_pure_modules(self):
        out = self.driver.execute_async_script(TABLES)
        self.assertNotIn('error', out, out.get('error'))
        chord = lambda ctrl, meta, alt, shift, key: {'ctrl': ctrl, 'meta': meta, 'alt': alt, 'shift': shift,
                                                      'key': key}
        self.assertEqual(dict((c, v) for c, v in out['chords']), {
            'CommandOrControl+Shift+Y': chord(True, False, False, True, 'y'),
            'Z': chord(False, False, False, False, 'z'),
            '[': chord(False, False, False, False, '['),
            'ArrowLeft': chord(False, False, False, False, 'arrowleft'),
            'Space': chord(False, False, False, False, ' '),
            'Shift+Z': chord(False, False, False, True, 'z'),
            'Ctrl+Alt+F5': chord(True, False, True, False, 'f5'),
            'CommandOrControl+Plus': chord(True, False, False, False, '+'),
            '': None, 'Shift+': None, 'Foo+R': None, 'Shift+Shift+R': None, 'R+T': None, 'Hyper+R': None,
            'Shift': None,
        })
        self.assertEqual([m[2] for m in out['matches']], [True, False, False, True, False, True, True, False])
        self.assertEqual(out['chordOf'], ['CommandOrControl+Shift+Y', 'Z', '[', 'Space', '', 'Alt+ArrowLeft',
                                          'CommandOrControl+Shift+9', 'CommandOrControl+Shift+9', 'Shift+K'])
        r = out['record']
        pick = lambda s: (s['state'], s['since'], s['sentence'])
        self.assertEqual(pick(r['started']), ('recording', 1000, ''))
        self.assertEqual(pick(r['already']), ('recording', None, ''))
        self.assertEqual(pick(r['startStopped']), ('idle', None, ''))
        self.assertEqual(r['startStopped']['stoppedAt'], 1000)
        self.assertEqual(pick(r['failed']), ('idle', None, 'capture did not start'))
        self.assertEqual(pick(r['stopWhileStarting']), ('stopping', 1000, ''))
        self.assertEqual(pick(r['stopWhileStartingDone']), ('idle', None, ''))
        self.assertEqual(r['stopWhileStartingDone']['stoppedAt'], 5000)
        self.assertEqual(pick(r['stopIdle']), ('idle', None, ''))
        self.assertEqual(r['stopIdle']['stoppedAt'], 0)
        self.assertEqual(pick(r['eventRecording']), ('recording', 7, ''))
        self.assertEqual(pick(r['eventAlready']), ('recording', None, ''))
        self.assertEqual(pick(r['eventKeepsClock']), ('recording', 7, ''))
        self.assertEqual((pick(r['eventStopped']), r['eventStopped']['stoppedAt']), (('idle', None, ''), 9))
        self.assertEqual((pick(r['eventIdle']), r['eventIdle']['stoppedAt']), (('idle', None, ''), 0))
        self.assertEqual(pick(r['eventSentence']), (
            'idle', None, 'A project recording is running. Stop it in Project before using Quick capture.'))
        self.assertEqual(pick(r['stopWhenIdle']), ('idle', None, ''))
        self.assertEqual(pick(r['startTwice']), ('starting', None, ''))
        self.assertEqual(dict((t if t is not None else 'null', v) for t, v in out['tokens']), {
            'null': [], '': [], 'stopped': [{'kind': 'stopped'}],
            'screen|fill|source:display:0': [{'kind': 'screen'}, {'kind': 'fit', 'fit': 'fill'},
                                             {'kind': 'source', 'sourceKind': 'display', 'id': 0}],
            'held': [{'kind': 'held'}],
            'source:window:7|change': [{'kind': 'source', 'sourceKind': 'window', 'id': 7}, {'kind': 'change'}],
            'private:on|finder:off': [{'kind': 'private', 'on': True}, {'kind': 'finder', 'on': False}],
            'toast:Previewing%20X11%20%3A1%20%C2%B7%201280%C3%97720': [
                {'kind': 'toast', 'text': 'Previewing X11 :1 \u00b7 1280\u00d7720'}],
            'toast:bad%zz': [{'kind': 'toast', 'text': 'bad%zz'}],
            'fit|nonsense|held': [{'kind': 'fit', 'fit': 'fit'}, {'kind': 'held'}],
            'source:screen:3': [],
        })
        self.assertEqual(out['due'], [True, True, False, False, True, False, False])
        self.assertEqual(out['newTake'], ['c', 'b', 'a', ''])

    def picture(self):
        """The preview picture shown and whether it is on screen. When the page shows it: its address and whether
        it is decoded. When the window paints it under the page: its generation, and whether the frame as the X
        server shows it holds a picture (more than the empty frame's one colour)."""
        if self.attr('preview-frame', 'data-painted-by') != 'window':
            return self.script('const i = document.getElementById("preview-image");'
                               'return i ? [i.getAttribute("src"), i.complete && i.naturalWidth > 0] : ["", false];')
        generation = self.attr('preview-frame', 'data-generation')
        # The frame in the window: below the menu bar, which the view's coordinates leave out.
        box = self.script('const r = document.getElementById("preview-frame").getBoundingClientRect();'
                          'return [r.left, r.top + window.outerHeight - window.innerHeight, r.width, r.height]'
                          '.map(Math.round);')
        # Inside the rounded corners; the camera bubble covers at most a corner of it.
        x, y, width, height = box[0] + 16, box[1] + 16, max(1, box[2] - 32), max(1, box[3] - 32)
        data = self.desktop.pixels(self.window, x, y, width, height)
        colours = {bytes(data[i:i + 3]) for i in range(0, len(data), 4 * 7)}
        return [generation, generation != '0' and len(colours) > 8]

    def wait_new_picture(self, old, what):
        """Waits until the page shows a decoded picture other than `old`; answers its address."""
        return wait_for(lambda: (lambda src, shown: src if shown and src != old else None)(*self.picture()),
                        30, what)

    def test_what_the_page_draws_over_the_live_picture_follows_the_page(self):
        self.studio_ready()
        wait_for(lambda: self.picture()[1], 30, 'a preview picture on screen')
        # A mark of one plain colour over the picture, moved, then taken away: the screen follows each change
        # while the pictures go on coming under it.
        self.script('const m = document.createElement("div"); m.id = "test-mark";'
                    'm.style.cssText = "position:absolute;left:60px;top:50px;width:40px;height:30px;'
                    'background:#ff00ff;z-index:5;pointer-events:none";'
                    'document.getElementById("preview-frame").appendChild(m);')

        def centre():
            return self.script('const r = document.getElementById("test-mark").getBoundingClientRect();'
                               'return [r.left + r.width / 2, r.top + r.height / 2 + window.outerHeight'
                               ' - window.innerHeight].map(Math.round);')

        def magenta(x, y):
            blue, green, red = self.desktop.pixels(self.window, x, y, 1, 1)[:3]
            return red > 240 and blue > 240 and green < 16

        first = centre()
        wait_for(lambda: magenta(*first), 10, 'the mark over the picture')
        self.script('document.getElementById("test-mark").style.left = "200px"')
        moved = centre()
        self.assertGreater(moved[0], first[0] + 100)
        wait_for(lambda: magenta(*moved) and not magenta(*first), 10, 'the mark in its new place alone')
        generation = self.picture()[0]
        self.wait_new_picture(generation, 'a newer picture under the mark')
        self.assertTrue(magenta(*moved))
        self.assertFalse(magenta(*first))
        self.script('document.getElementById("test-mark").remove()')
        wait_for(lambda: not magenta(*moved), 10, 'the mark gone from the screen')

    def test_main_road_by_clicks(self):
        self.screen_take_ready()
        wait_for(lambda: self.attr('preview-frame', 'data-has-frame') == 'true', 20, 'the first preview picture')
        # The preview keeps coming: each new picture replaces the one shown.
        first = self.wait_new_picture('', 'a decoded preview picture')
        second = self.wait_new_picture(first, 'the next preview picture')
        self.wait_new_picture(second, 'a third preview picture')
        self.shot('studio')
        self.click('source-display-0')
        wait_for(lambda: self.attr('source-display-0', 'aria-pressed') == 'true', 10, 'the display to be chosen')
        before = self.takes()
        clicked = time.monotonic()
        self.click('record-button')
        self.wait_state('recording')
        started = time.monotonic()
        first = self.el('record-clock').text
        wait_for(lambda: self.el('record-clock').text not in ('', first), 5, 'the clock to run')
        self.assertTrue(self.el('strip-recording').text.startswith('Recording'))
        self.assertEqual(self.el('preview-paused').text, 'Preview pauses while recording')
        # The strip's dot blinks with the clock's seconds.
        dot = '#strip-recording .record-dot'
        dim = lambda: self.script(f'return document.querySelector("{dot}").classList.contains("dim")')
        wait_for(dim, 5, 'the recording dot to dim')
        wait_for(lambda: not dim(), 5, 'the recording dot to light')
        self.assertEqual(self.script(f'return getComputedStyle(document.querySelector("{dot}")).animationName'),
                         'none')
        last_before_take = self.picture()[0]
        for id_ in ('source-display-0', 'scene-screen', 'layout-pip', 'mic-0', 'system-audio', 'show-cursor'):
            self.assertFalse(self.el(id_).is_enabled(), f'#{id_} is enabled during a take')
        self.shot('recording')
        time.sleep(max(0.0, 3.0 - (time.monotonic() - started)))
        self.click('record-button')
        self.wait_state('idle')
        ended = time.monotonic()
        for id_ in ('source-display-0', 'scene-screen', 'layout-pip', 'mic-0', 'system-audio', 'show-cursor'):
            self.assertTrue(self.el(id_).is_enabled(), f'#{id_} is disabled after the take')
        # The preview restarts after the take (counting its pictures afresh); the page shows them again.
        after = self.wait_new_picture(last_before_take, 'a preview picture after the take')
        self.wait_new_picture(after, 'the next preview picture after the take')
        new = [t for t in self.takes() if t not in before]
        self.assertEqual(len(new), 1, new)
        path = os.path.join(self.desktop.settings, new[0])
        wait_for(lambda: self.exists('take-name'), 10, 'the take offer')
        self.assertEqual(self.el('take-name').text, new[0])
        self.shot('stopped')
        probe = json.loads(subprocess.run(
            ['ffprobe', '-v', 'error', '-show_entries', 'stream=codec_type,codec_name:format=duration', '-of', 'json',
             path], capture_output=True, text=True, check=True).stdout)
        codecs = sorted((s['codec_type'], s['codec_name']) for s in probe['streams'])
        self.assertEqual(codecs, [('audio', 'aac'), ('video', 'h264')])
        length = float(probe['format']['duration'])
        self.assertGreater(length, 2.0)
        # ffmpeg starts before the page hears "recording" and finishes the file before it hears "stopped":
        # the file's length lies within the click on Record and the idle state after Stop.
        self.assertLess(length, ended - clicked + 0.5)
        self.click('review-take')
        wait_for(lambda: self.exists('take-title'), 10, 'the take screen')
        self.assertEqual(self.el('take-title').text, new[0])
        self.shot('review')

    def test_refusals_word_for_word(self):
        self.studio_ready()
        # An 81-character nickname.
        self.type_into('nickname-display-0', 'n' * 81 + Keys.ENTER)
        self.assertEqual(self.error_text('nickname-0'), TOO_LONG)
        self.type_into('nickname-display-0', 'Main screen' + Keys.TAB)
        wait_for(lambda: not self.exists('error-nickname-0'), 10, 'the error to clear')
        # A recording folder that went away.
        gone = os.path.join(self.desktop.root, 'gone-folder')
        self.set_recording_folder(gone)
        wait_for(lambda: os.path.isdir(gone), 10, 'the new folder')
        self.studio_ready()
        wait_for(lambda: self.attr('studio', 'data-loaded') == 'true', 10, 'the studio to load')
        # The folder goes away (a drive unplugged) just before Record.
        shutil.rmtree(gone)
        self.click('record-button')
        self.assertEqual(self.error_text('record'), MISSING_FOLDER)
        self.assertEqual(self.record_state(), 'idle')
        self.shot('missing-folder')
        self.set_recording_folder(self.desktop.settings)
        # A sixth preset.
        self.studio_ready()
        count = lambda: len(self.driver.find_elements(By.CSS_SELECTOR, '.presets .chip'))
        while count() < 5:
            n = count()
            self.click('preset-save')
            wait_for(lambda: count() == n + 1, 10, 'a new preset chip')
        self.click('preset-save')
        self.assertEqual(self.error_text('presets'), FIVE_PRESETS)
        self.shot('five-presets')
        self.delete_presets()

    def test_presets_bring_the_set_up_back(self):
        self.delete_presets()
        self.studio_ready()
        self.click('layout-pip')
        wait_for(lambda: self.attr('layout-pip', 'aria-pressed') == 'true', 10, 'the layout pip')
        self.click('preset-save')
        active = wait_for(lambda: self.driver.execute_script(
            'const c = document.querySelector(".presets .chip[aria-pressed=\'true\']");'
            'return c && [c.id, c.textContent]'), 10, 'the saved preset to be active')
        preset_id = active[0].removeprefix('preset-')
        self.assertEqual(active[1], 'Preset 1')
        # Renamed through its field.
        self.click('preset-rename')
        self.type_into('preset-name', 'Talk' + Keys.ENTER)
        wait_for(lambda: self.driver.execute_script(
            'const c = document.getElementById(arguments[0]); return c && c.textContent', f'preset-{preset_id}')
            == 'Talk', 10, 'the new name')
        # Changed, then applied: the layout comes back, or the build answers why it cannot store the bubble.
        self.click('layout-side_by_side')
        wait_for(lambda: self.attr('layout-side_by_side', 'aria-pressed') == 'true', 10, 'the layout side by side')
        self.click(f'preset-{preset_id}')
        wait_for(lambda: self.exists('error-presets') or
                 self.attr('layout-pip', 'aria-pressed') == 'true', 15, 'the preset to apply')
        if self.exists('error-presets'):
            self.assertEqual(self.el('error-presets').text, 'camera bubbles cannot be stored in this build')
        else:
            self.assertEqual(self.attr('layout-side_by_side', 'aria-pressed'), 'false')
        self.shot('applied')
        self.click('preset-delete')
        wait_for(lambda: not self.exists(f'preset-{preset_id}'), 10, 'the preset to go')

    def test_record_chord_through_the_x_server(self):
        self.default_shortcuts()
        self.screen_take_ready()
        control, shift = 'Control_L', 'Shift_L'
        for key in ('r', 'r'):
            want = 'recording' if self.record_state() == 'idle' else 'idle'
            self.desktop.chord(control, shift, key)
            self.wait_state(want)
            if want == 'recording':
                self.shot('by-chord')
                time.sleep(1)
        # A new chord for record, set in Settings: it records; Reset to defaults gives the old one back.
        self.open('#/settings/shortcuts')
        field = self.wait_el('shortcut-record')
        field.click()
        webdriver.ActionChains(self.driver).key_down(Keys.CONTROL).key_down(Keys.SHIFT).send_keys('k') \
            .key_up(Keys.SHIFT).key_up(Keys.CONTROL).perform()
        # Shown the Linux way, stored as the catalog stores chords.
        wait_for(lambda: field.get_attribute('value') == 'Ctrl+Shift+K', 5, 'the captured chord')
        self.assertEqual(field.get_attribute('data-chord'), 'CommandOrControl+Shift+K')
        self.el('shortcut-stop').click()  # leaving the field saves it
        wait_for(lambda: self.call('studio_catalog', {'action': 'settings_get'})['shortcuts']['record']
                 == 'CommandOrControl+Shift+K', 10, 'the stored chord')
        self.shot('shortcuts')
        self.studio_ready()
        self.desktop.chord(control, shift, 'k')
        self.wait_state('recording')
        time.sleep(1)
        self.desktop.chord(control, shift, 'k')
        self.wait_state('idle')
        self.default_shortcuts()
        self.studio_ready()
        self.desktop.chord(control, shift, 'r')
        self.wait_state('recording')
        time.sleep(1)
        self.desktop.chord(control, shift, 'r')
        self.wait_state('idle')

    def test_tab_order_and_enter_on_record(self):
        self.screen_take_ready()
        focusable = '''
            const main = document.querySelector('main');
            const all = [...main.querySelectorAll('button, input, select, textarea, a[href], summary')];
            return all.filter((e) => !e.disabled && e.getClientRects().length && e.tabIndex >= 0 &&
                (e.type !== 'radio' || e.checked)).map((e) => e.id || e.textContent.trim());
        '''
        # A command the page sends meanwhile (the preview's restart on a busy machine) disables the set-up for a
        # while, and the walk skips it: the walk is made again. A wrong order is wrong every time.
        for _ in range(10):
            self.driver.execute_script('document.querySelector("main h1").focus()')
            expected = self.driver.execute_script(focusable)
            seen = []
            for _ in range(len(expected)):
                webdriver.ActionChains(self.driver).send_keys(Keys.TAB).perform()
                seen.append(self.driver.execute_script(
                    'const e = document.activeElement; return e.id || e.textContent.trim()'))
            if seen == expected:
                break
        self.assertEqual(seen, expected)
        # The record bar first (it comes early for the keyboard), then the preview controls, then the set-up.
        self.assertLess(seen.index('record-button'), seen.index('fit-fit'))
        self.assertLess(seen.index('fit-fit'), seen.index('source-any'))
        self.driver.execute_script('document.getElementById("record-button").focus()')
        webdriver.ActionChains(self.driver).send_keys(Keys.ENTER).perform()
        self.wait_state('recording')
        time.sleep(1)
        self.click('strip-stop')
        self.wait_state('idle')

    def test_settings_screens(self):
        self.open('#/settings/updates')
        toggle = self.wait_el('pref-autoDownload')
        prefs = os.path.join(self.desktop.settings, 'update-prefs.json')

        def stored(value):
            with open(prefs) as f:
                return json.load(f)['autoDownload'] is value
        if toggle.is_selected():
            self.driver.execute_script('arguments[0].click()', toggle)
            wait_for(lambda: stored(False), 10, 'the preference off')
        self.driver.execute_script('arguments[0].click()', toggle)
        wait_for(lambda: stored(True), 10, 'the stored preference')
        self.assertIn('Kestrova 0.1.17', self.el('diagnostics').text)
        self.shot('updates')
        self.open('#/settings/permissions')
        wait_for(lambda: len(self.driver.find_elements(By.CSS_SELECTOR, '#permission-rows tbody tr')) == 5, 10,
                 'the five permission rows')
        self.assertEqual(self.driver.execute_script(
            'return [...document.querySelectorAll("#permission-rows tbody tr")]'
            '.map((r) => [...r.cells].map((c) => c.textContent))'),
            [['Screen Recording', 'unsupported'], ['Camera', 'unsupported'], ['Microphone', 'unsupported'],
             ['Accessibility', 'unsupported'], ['Input Monitoring', 'unsupported']])
        wait_for(lambda: self.el('preview-tools-line').text != 'Checking…', 20, 'the preview tools check')
        self.assertEqual(self.el('preview-tools-line').text,
                         self.call('preview_tools_check')['line'])
        self.shot('permissions')
        self.open('#/settings/brand')
        self.type_into('kit-kestrova-name', 'House style' + Keys.ENTER)
        wait_for(lambda: self.call('studio_catalog', {'action': 'settings_get'})['brand'][0]['name'] == 'House style',
                 10, 'the kit name')
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, '#kit-kestrova .field')), 11)
        self.shot('brand')

    def test_prompter(self):
        self.open('#/prompter')
        # A project holds the script; there may be one already (a saved preset makes one).
        wait_for(lambda: self.exists('prompter-text') or
                 self.exists('prompter-create-project'), 10, 'the prompter to load')
        if self.exists('prompter-create-project'):
            self.click('prompter-create-project')
        self.type_into('prompter-text', 'Hello and welcome')
        view = lambda: self.call('studio_catalog', {'action': 'get'})
        script = lambda: next(p['prompter'] for p in view()['projectRecords'] if p['id'] == view()['currentProject'])
        wait_for(lambda: script()['text'] == 'Hello and welcome', 5, 'the script to be saved after the pause')
        self.click('prompter-pause')
        wait_for(lambda: self.el('prompter-state').text == 'Paused', 5, 'the paused state')
        self.assertTrue(script()['paused'])
        # The global pause shortcut flips it back; the page follows the event.
        self.desktop.chord('Control_L', 'Shift_L', 'p')
        wait_for(lambda: self.el('prompter-state').text == 'Scrolling', 10, 'the prompter-paused event')
        self.assertFalse(script()['paused'])
        self.shot('prompter')

    def test_nickname_and_pin_survive_a_restart(self):
        self.studio_ready()
        self.type_into('nickname-display-0', 'Desk' + Keys.ENTER)
        wait_for(lambda: self.driver.find_elements(By.CSS_SELECTOR, '#source-display-0 .source-name') and
                 self.driver.find_element(By.CSS_SELECTOR, '#source-display-0 .source-name').text == 'Desk', 10,
                 'the nickname on the card')
        if not self.el('pin-display-0').is_selected():
            self.driver.execute_script('document.getElementById("pin-display-0").click()')
        wait_for(lambda: self.el('pin-display-0').is_selected(), 10, 'the pin')
        # The box ticks on the click; the pin is saved only once the program answers, so the restart waits for it.
        def saved_pin():
            answer = invoke(self.driver, 'list_sources', {'includePrivate': True})
            return answer['ok'] and any(s.get('kind') == 'display' and str(s.get('id')) == '0' and s.get('pinned')
                                        for s in answer['value']['sources'])
        wait_for(saved_pin, 30, 'the program to keep the pin')
        type(self).stop_program()
        type(self).start_program()
        self.studio_ready()
        # The card comes with the source list; its name and pin follow from the saved files as the page loads them.
        wait_for(lambda: self.el('nickname-display-0').get_attribute('value') == 'Desk', 15, 'the saved nickname')
        wait_for(lambda: self.el('pin-display-0').is_selected(), 15, 'the saved pin')
        self.shot('after-restart')

    def test_project_view_without_an_open_project(self):
        # The project's pure helpers, run in the page.
        out = self.driver.execute_async_script(r'''
const done = arguments[arguments.length - 1];
import('./state/project.js').then((p) => done({
  poster: p.posterUrl('/9j/4AAQ'),
  zoomable: p.zoomable([{ id: 'click-1', kind: 'single' }, { id: 'key-1', kind: 'key' }, { id: 'click-2', kind: 'drag_end' }]),
  none: p.zoomable(null),
}), (e) => done({ error: String(e) }));
''')
        self.assertEqual(out, {'poster': 'data:image/jpeg;base64,/9j/4AAQ', 'zoomable': ['click-1', 'click-2'], 'none': []})
        # The rail opens the Projects screen; this build never opens a project, so the timeline reads as none and the
        # commands answer their own sentence.
        self.click('rail-projects')
        wait_for(lambda: self.attr('project', 'data-loaded') == 'true', 10, 'the open project panel to load')
        self.assertEqual(self.attr('project', 'data-open'), 'false')
        self.assertTrue(self.el('project-none').text.startswith('No project is open.'))
        # With nothing to act on, the project's actions wait with the reason beside them; the commands themselves
        # still answer their sentence.
        for id_ in ('project-suggest', 'project-zoom-kind-apply', 'project-export-mix'):
            self.assertFalse(self.el(id_).is_enabled(), id_)
        self.assertEqual(self.text('project-zooms-closed'), 'No project is open.')
        self.assertEqual(invoke(self.driver, 'studio_suggest_zooms', {'preset': 'tutorial'}),
                         {'ok': False, 'error': 'no project is open'})
        self.click('project-reload')
        wait_for(lambda: self.exists('project-none'), 10, 'the screen after a second read')
        self.shot('project')

    def test_take_review_by_clicks(self):
        path = os.path.join(self.desktop.settings, 'take-review.mp4')
        subprocess.run(['ffmpeg', '-hide_banner', '-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i',
                        'testsrc2=s=320x240:r=15:d=4', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt',
                        'yuv420p', path], check=True)
        self.open('#/take/' + urllib.parse.quote(path, safe='') + '/review')
        wait_for(lambda: self.exists('review-duration'), 30, 'the review of the take')
        length = int(self.attr('review', 'data-duration'))
        self.assertEqual(self.el('review-duration').text, '00:04')
        self.assertEqual(self.el('clicks-empty').text, 'No clicks were recorded for this take.')
        self.assertEqual(self.attr('transcript', 'data-state'), 'unavailable')
        self.shot('opened')

        def type_into(id_, ms):
            self.type_into(id_, review_time(ms) + Keys.TAB)
            wait_for(lambda: self.el(id_).get_attribute('value') == review_time(ms), 10, f'#{id_} to hold {ms} ms')

        # A clip past the end is refused word for word and nothing is stored.
        type_into('clip-end-0', length + 1000)
        self.click('save-clips')
        self.assertEqual(self.error_text('review-clips'),
                         f'a clip cannot run past the end of the take ({length} ms)')
        # Two clips: the first second and the last one.
        type_into('clip-end-0', 1000)
        self.click('clip-add')
        wait_for(lambda: self.exists('clip-start-1'), 10, 'the new clip')
        type_into('clip-start-1', length - 1000)
        self.click('save-clips')
        wait_for(lambda: not self.el('save-clips').is_enabled(), 20, 'the clips to be saved')
        self.assertFalse(self.exists('error-review-clips'))
        with open(os.path.join(self.desktop.settings, 'take-review.timeline.json')) as f:
            stored = json.load(f)['clips']
        self.assertEqual([(c['start_ms'], c['end_ms']) for c in stored], [(0, 1000), (length - 1000, length)])

        self.click('export-take')
        wait_for(lambda: self.exists('export-path'), 120, 'the export')
        exported = os.path.join(self.desktop.settings, 'take-review-export.mp4')
        self.assertEqual(self.el('export-path').text, exported)
        duration = float(subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'format=duration', '-of',
                                         'default=nw=1:nk=1', exported], capture_output=True, text=True,
                                        check=True).stdout)
        self.assertAlmostEqual(duration, 2.0, delta=0.3)
        self.shot('exported')
    def test_review_of_a_take_cut_before_its_index(self):
        # What a kill while ffmpeg wrote the index leaves: the type box, no movie box. The program did not
        # record it, so the review says only that its length cannot be read, and stops waiting.
        path = os.path.join(self.desktop.settings, 'take-cut.mp4')
        with open(path, 'wb') as f:
            f.write(bytes.fromhex('00000030') + b'ftypisom' + bytes.fromhex('00000200') + b'isomiso2avc1mp41' +
                    bytes.fromhex('00000010') + b'free' + bytes(8))
        self.open('#/take/' + urllib.parse.quote(path, safe='') + '/review')
        self.assertEqual(self.error_text('review'),
                         "could not read this take's duration. MP4 and MOV are read from the file. Other files need "
                         'ffprobe or ffmpeg.')
        self.assertFalse(self.exists('review-loading'))
        self.assertFalse(self.exists('review-duration'))
        self.shot('cut')

    def test_camera_bubble_by_clicks(self):
        self.studio_ready()
        self.wait_state('idle')
        # This machine has no video device: the section says so, and the bubble still works.
        wait_for(lambda: self.exists('camera-none'), 10, 'the no-camera note')
        self.assertIn('No camera was found', self.el('camera-none').text)
        self.click('scene-screen_and_camera')
        wait_for(lambda: self.attr('scene-screen_and_camera', 'aria-pressed') == 'true', 10, 'the scene')
        self.click('layout-pip')
        bubble = self.wait_el('camera-bubble')
        self.assertEqual(self.attr('camera-bubble', 'data-shape'), 'widescreen')
        self.shot('default')

        def stored():
            with open(os.path.join(self.desktop.settings, 'camera-bubbles.json')) as f:
                return {row['display_id']: row for row in json.load(f)}[1]

        # Drag it up and left, make it a circle, make it larger.
        webdriver.ActionChains(self.driver).click_and_hold(bubble).move_by_offset(-150, -80).move_by_offset(-50, -20) \
            .release().perform()
        wait_for(lambda: float(self.attr('camera-bubble', 'data-x')) < 0.9, 10, 'the bubble to move')
        Select(self.el('bubble-shape')).select_by_value('circle')
        wait_for(lambda: self.attr('camera-bubble', 'data-shape') == 'circle', 10, 'the circle')
        size = float(self.attr('camera-bubble', 'data-size'))
        handle = self.el('camera-bubble-resize')
        webdriver.ActionChains(self.driver).click_and_hold(handle).move_by_offset(30, 10).move_by_offset(30, 0) \
            .release().perform()
        wait_for(lambda: float(self.attr('camera-bubble', 'data-size')) > size + 0.01, 10, 'the bubble to grow')
        wait_for(lambda: os.path.exists(os.path.join(self.desktop.settings, 'camera-bubbles.json')) and
                 stored()['shape'] == 'circle' and stored()['size'] > size + 0.01, 10, 'the stored bubble')
        placed = {k: stored()[k] for k in ('x', 'y', 'size', 'shape')}
        self.assertLess(placed['x'], 0.9)
        self.shot('moved')

        # A restart shows the same bubble.
        type(self).stop_program()
        type(self).start_program()
        self.studio_ready()
        self.wait_el('camera-bubble')
        wait_for(lambda: self.attr('camera-bubble', 'data-shape') == 'circle', 10, 'the circle after the restart')
        for key in ('x', 'y', 'size'):
            self.assertAlmostEqual(float(self.attr('camera-bubble', f'data-{key}')), placed[key], places=9)
        self.shot('after-restart')

        # Remembering: each layout keeps its own position.
        self.click('bubble-remember')
        wait_for(lambda: self.el('bubble-remember').is_selected(), 10, 'remembering on')
        self.click('layout-grid')
        wait_for(lambda: self.attr('layout-grid', 'aria-pressed') == 'true', 10, 'the grid layout')
        self.click('bubble-reset')  # stored under "grid"
        wait_for(lambda: stored()['x'] == 1.0, 10, 'the reset bubble')
        self.click('layout-pip')
        self.wait_el('camera-bubble')
        wait_for(lambda: abs(float(self.attr('camera-bubble', 'data-x')) - placed['x']) < 1e-9, 10,
                 'the pip position back')
        self.shot('pip-slot')
        self.click('layout-grid')
        wait_for(lambda: stored()['x'] == 1.0, 10, "the grid's own position")
        self.click('layout-pip')
        self.wait_el('camera-bubble')
        self.click('bubble-remember')
        wait_for(lambda: not self.el('bubble-remember').is_selected(), 10, 'remembering off')
        # The screen alone again.
        self.click('scene-screen')
        wait_for(lambda: self.attr('scene-screen', 'aria-pressed') == 'true', 10, 'the screen scene')


if __name__ == '__main__':
    window_support.main()
