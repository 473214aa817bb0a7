#!/usr/bin/python3
"""The take editor in the real window, driven by clicks and keys.

One program runs under WebKitWebDriver on a desktop of its own (Xvfb, session bus, private home). A lavfi-made take
with sound lies in the recording folder; the editor's files beside it are read back to check what the clicks did,
and the export is measured with ffprobe. Each case saves screenshots and fails on any fault the page collected.

    editor_ui_test.py --program build/.../kestrova-desktop --out build/.../window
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

import window_support
from window_support import Desktop, ScreenTest, quiet_updates, review_time, wait_for

HIDDEN_VIDEO = 'The video track is hidden. Show it before export.'

# The editor's pure rules, run in the page against tables.
TABLES = r'''
const done = arguments[arguments.length - 1];
(async () => {
  const ed = await import('./state/editor.js');
  const take = await import('./state/take.js');
  const out = {};
  out.msAt = [[0.5, 6000], [-1, 6000], [2, 6000], [NaN, 6000], [0.3333, 1000], [0.5, 0]].map(([f, d]) => ed.msAt(f, d));
  out.percentAt = [[1500, 6000], [7000, 6000], [10, 0]].map(([m, d]) => ed.percentAt(m, d));
  out.marks = [[6000, 10], [600000, 10], [999, 10], [0, 10], [3600000 * 30, 10]].map(([d, n]) => ed.rulerMarks(d, n));
  out.wave = [ed.wavePath([0, 1], 10, 10), ed.wavePath([], 10, 10), ed.wavePath([2, NaN], 4, 10)];
  const view = {
    currentProject: 'p2',
    projectRecords: [{ id: 'p1', name: 'Launch' }, { id: 'p2', name: 'Demo' }, { id: 'p3', name: '  ' }],
    rows: [{ path: '/a.mp4', project_id: 'p1' }, { path: '/b.mp4', project_id: '' }, { path: '/c.mp4', project_id: 'p3' }],
  };
  out.project = [ed.projectNameFor(view, '/a.mp4'), ed.projectNameFor(view, '/b.mp4'),
    ed.projectNameFor(view, '/c.mp4'), ed.projectNameFor({ ...view, currentProject: '' }, '/b.mp4'),
    ed.projectNameFor(null, '/a.mp4')];
  out.target = [take.editorTarget({ shown: 's', selected: 'c', last: 'l', newest: 'n' }),
    take.editorTarget({ selected: 'c', last: 'l', newest: 'n' }), take.editorTarget({ last: 'l', newest: 'n' }),
    take.editorTarget({ newest: 'n' }), take.editorTarget({})];
  // The scrubber on a hand-driven clock: sends at most one call every 250 ms, one at a time, the last position
  // of a drag always, and never a position that a newer one replaced before it went out.
  let t = 0;
  const timers = [];
  const sent = [];
  const answers = [];
  const s = ed.createScrubber((ms) => { sent.push([t, ms]); return new Promise((r) => answers.push(r)); },
    { now: () => t, later: (f, ms) => { timers.push([t + ms, f]); return timers.length; }, cancel: () => undefined });
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const answer = async () => { answers.shift()(); await settle(); await settle(); };
  const tick = async (to) => { t = to; for (const [at, f] of timers.splice(0)) { if (at <= t) f(); else timers.push([at, f]); } await settle(); };
  s.move(100); await settle();            // goes at once
  s.move(200); s.move(300); await settle(); // waits: one in flight
  await answer();                          // 300 waits for the gap
  const beforeGap = sent.length;
  await tick(260);                         // the gap is over: 300 goes, 200 never
  s.end(900); await settle();              // in flight: waits for the answer, then goes at once
  const whileBusy = sent.length;
  await answer();
  await answer();
  out.scrub = { sent, beforeGap, whileBusy, busyAfter: s.busy() };
  return out;
})().then(done, (e) => done({ error: String(e && e.stack || e) }));
'''


def probe_duration(path):
    return float(subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'format=duration', '-of',
                                 'default=nw=1:nk=1', path], capture_output=True, text=True, check=True).stdout)


class EditorUiTest(ScreenTest):
    NAME = 'editor'

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop('editor')
        quiet_updates(cls.desktop)
        cls.take = os.path.join(cls.desktop.settings, 'take-edit.mp4')
        subprocess.run(['ffmpeg', '-hide_banner', '-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i',
                        'testsrc2=s=320x240:r=15:d=6', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=6',
                        '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac',
                        '-shortest', cls.take], check=True)
        # An older take beside it, so that the editor shortcut has to choose the newest one.
        cls.older = os.path.join(cls.desktop.settings, 'take-older.mp4')
        subprocess.run(['ffmpeg', '-hide_banner', '-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i',
                        'testsrc2=s=160x120:r=5:d=1', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt',
                        'yuv420p', cls.older], check=True)
        cls.created_ms = int(time.time() * 1000)
        cls.write_record(cls.older, cls.created_ms - 60000)
        cls.write_record(cls.take, cls.created_ms)
        cls.start_program()

    @staticmethod
    def write_record(path, created_ms):
        with open(path + '.json', 'w') as f:
            json.dump({'path': path, 'scene': 'screen', 'created_unix_ms': created_ms}, f)

    # --- helpers ---------------------------------------------------------------------------------------------

    def route(self):
        return urllib.parse.unquote(self.driver.execute_script('return window.location.hash'))

    def own_take(self, name):
        """A copy of the six-second take under `name`, with a timeline of its own that no other case edits. It is
        older than the take the editor shortcut has to find."""
        path = os.path.join(self.desktop.settings, name)
        shutil.copyfile(self.take, path)
        self.write_record(path, self.created_ms - 30000)
        return path

    def open_edit(self, take=None):
        self.driver.execute_script('window.location.hash = arguments[0]',
                                   '#/take/' + urllib.parse.quote(take or self.take, safe='') + '/edit')
        wait_for(lambda: self.attr('edit', 'data-state') == 'ready', 30, 'the editor')

    def clips(self):
        """The timeline's clips as the panel shows them: [(id, start, end), ...]."""
        text = self.attr('edit', 'data-clips') or ''
        out = []
        for part in filter(None, text.split(',')):
            ident, span = part.split(':')
            start, end = span.split('-')
            out.append((ident, int(start), int(end)))
        return out

    def wait_clips(self, want, what):
        wait_for(lambda: self.clips() == want and self.attr('edit', 'data-busy') == 'false', 15, what)

    def doc(self):
        """The editor's file of the shared take (the one the shortcut opens)."""
        with open(os.path.join(self.desktop.settings, 'take-edit.editor.json')) as f:
            return json.load(f)

    # --- cases -----------------------------------------------------------------------------------------------

    def test_pure_rules(self):
        out = self.driver.execute_async_script(TABLES)
        self.assertNotIn('error', out, out.get('error'))
        self.assertEqual(out['msAt'], [3000, 0, 6000, 0, 333, 0])
        self.assertEqual(out['percentAt'], [25, 100, 0])
        marks = out['marks']
        self.assertEqual(marks[0], [0, 1000, 2000, 3000, 4000, 5000, 6000])
        self.assertEqual(marks[1], [i * 60000 for i in range(11)])
        self.assertEqual(marks[2], [0, 100, 200, 300, 400, 500, 600, 700, 800, 900])
        self.assertEqual(marks[3], [])
        self.assertLessEqual(len(marks[4]), 11)
        self.assertEqual(out['wave'][0], 'M0 4.5h4v1h-4zM5 0h4v10h-4z')
        self.assertEqual(out['wave'][1], '')
        self.assertEqual(out['wave'][2], 'M0 0h1.6v10h-1.6zM2 4.5h1.6v1h-1.6z')
        self.assertEqual(out['project'], ['Launch', 'Demo', 'Demo', 'No project', 'No project'])
        self.assertEqual(out['target'], ['s', 'c', 'l', 'n', ''])
        scrub = out['scrub']
        self.assertEqual(scrub['sent'], [[0, 100], [260, 300], [260, 900]])
        self.assertEqual(scrub['beforeGap'], 1)
        self.assertEqual(scrub['whileBusy'], 2)
        self.assertFalse(scrub['busyAfter'])

    def test_editor_shortcut_opens_the_newest_take(self):
        self.driver.execute_script('window.location.hash = "#/library"')
        wait_for(lambda: self.driver.execute_script(
            'return document.querySelector(".card[data-path]") !== null'), 20, 'the library cards')
        self.driver.execute_script('document.querySelector("main h1").focus()')
        webdriver.ActionChains(self.driver).key_down(Keys.CONTROL).key_down(Keys.SHIFT).send_keys('e') \
            .key_up(Keys.SHIFT).key_up(Keys.CONTROL).perform()
        wait_for(lambda: self.route() == f'#/take/{self.take}/edit', 10, 'the editor of the newest take')
        wait_for(lambda: self.attr('edit', 'data-state') == 'ready', 30, 'the editor')
        self.assertEqual(self.attr('take-tab-edit', 'aria-current'), 'page')
        self.assertTrue(self.exists('rail-take'))
        self.shot('opened')

    def test_scrub_split_undo_trim_hide_export_by_clicks(self):
        self.open_edit()
        duration = int(self.attr('edit', 'data-duration'))
        self.assertAlmostEqual(duration, 6000, delta=100)
        self.assertEqual(self.clips(), [('clip-1', 0, duration)])
        self.assertEqual(self.wait_text('edit-project'), 'Quick takes')
        self.assertTrue(self.exists('edit-waveform'), 'a take with sound shows its waveform')
        self.assertGreater(len(self.el('edit-waveform').find_element(By.TAG_NAME, 'path').get_attribute('d')), 100)
        video = self.driver.execute_script(
            'return [...document.querySelectorAll(".lane")].filter((l) => l.dataset.kind === "video")'
            '.map((l) => l.id.replace("edit-lane-", ""))')
        self.assertEqual(len(video), 1)
        video = video[0]
        self.shot('opened')

        # Scrub: the playhead dragged along the ruler to about the middle; the editor keeps where it ended.
        ruler = self.el('edit-ruler')
        self.driver.execute_script('arguments[0].scrollIntoView({ block: "center" })', ruler)
        width = ruler.size['width']
        webdriver.ActionChains(self.driver).move_to_element_with_offset(ruler, -width // 2 + 2, 0).click_and_hold() \
            .move_by_offset(width // 4, 0).move_by_offset(width // 4, 0).release().perform()
        wait_for(lambda: self.doc()['playhead_ms'] == int(self.attr('edit', 'data-playhead')) > 0
                 and self.attr('edit', 'data-busy') == 'false', 10, 'the scrub to be stored')
        playhead = int(self.attr('edit', 'data-playhead'))
        self.assertAlmostEqual(playhead, duration / 2, delta=duration * 0.05)
        self.assertEqual(self.attr('edit-playhead', 'aria-valuenow'), str(playhead))

        # Split at the playhead, then undo the split.
        self.click('edit-split')
        self.wait_clips([('clip-1', 0, playhead), ('clip-2', playhead, duration)], 'the split')
        self.assertEqual(self.attr('edit', 'data-undo'), '1')
        self.assertEqual([c['id'] for c in self.doc()['timeline']['clips']], ['clip-1', 'clip-2'])
        self.shot('split')
        # The second half to the trash and back.
        self.click('edit-clip-clip-2')
        self.click('edit-trash')
        self.wait_clips([('clip-1', 0, playhead)], 'the trashed clip')
        self.assertTrue(self.exists('edit-removed-clip-2'))
        self.click('edit-undo')
        self.wait_clips([('clip-1', 0, playhead), ('clip-2', playhead, duration)], 'the clip back from the trash')
        self.assertTrue(self.exists('edit-trash-empty'))
        self.click('edit-undo')
        self.wait_clips([('clip-1', 0, duration)], 'the undone split')
        self.assertEqual(self.attr('edit', 'data-undo'), '0')
        self.assertFalse(self.el('edit-undo').is_enabled())

        # Trim the clip: a refused end is shown word for word and changes nothing; then the fields, then a key.
        self.click('edit-clip-clip-1')
        wait_for(lambda: self.exists('edit-trim-start'), 5, 'the selected clip')
        # The fields show and take m:ss.mmm, as the review's do; a time that is none sends nothing.
        self.assertEqual((self.el('edit-trim-start').get_attribute('value'),
                          self.el('edit-trim-end').get_attribute('value')), ('0:00.000', review_time(duration)))
        self.type_into('edit-trim-end', '5000 ms')
        self.click('edit-trim')
        self.assertEqual(self.wait_text('error-edit-time'), 'Write the time as m:ss.mmm, like 1:05.250.')
        self.assertEqual(self.attr('edit', 'data-undo'), '0')
        self.type_into('edit-trim-end', review_time(duration + 1000))
        self.click('edit-trim')
        self.assertEqual(self.wait_text('error-edit'), f'a clip cannot run past the end of the take ({duration} ms)')
        self.assertFalse(self.exists('error-edit-time'))
        self.assertEqual(self.clips(), [('clip-1', 0, duration)])
        self.type_into('edit-trim-start', '0:01')
        self.type_into('edit-trim-end', '0:05.000')
        self.click('edit-trim')
        self.wait_clips([('clip-1', 1000, 5000)], 'the trim')
        wait_for(lambda: not self.exists('error-edit'), 5, 'the error line to clear')
        wait_for(lambda: self.el('edit-trim-start').get_attribute('value') == '0:01.000', 5, 'the trimmed start')
        self.el('edit-clip-clip-1').send_keys(Keys.ARROW_LEFT)
        self.wait_clips([('clip-1', 1000, 4900)], 'the end edge moved by the arrow key')
        self.assertEqual(self.attr('edit', 'data-undo'), '2')
        self.shot('trimmed')

        # Hide the video track: the export is refused word for word; shown again, it exports the edit.
        self.click(f'edit-hide-{video}')
        wait_for(lambda: self.attr('edit', 'data-hidden') == video, 10, 'the hidden track')
        self.assertEqual(self.attr(f'edit-hide-{video}', 'aria-pressed'), 'true')
        self.assertEqual(self.doc()['hidden'], [video])
        self.click('edit-export')
        self.assertEqual(self.wait_text('error-edit-export'), HIDDEN_VIDEO)
        self.assertFalse(self.exists('edit-export-path'))
        self.shot('hidden')
        self.click(f'edit-hide-{video}')
        wait_for(lambda: self.attr('edit', 'data-hidden') == '', 10, 'the shown track')
        self.click('edit-export')
        exported = self.wait_text('edit-export-path', timeout=60)
        self.assertEqual(exported, os.path.join(self.desktop.settings, 'take-edit-export.mp4'))
        self.assertFalse(self.exists('error-edit-export'))
        self.assertAlmostEqual(probe_duration(exported), 3.9, delta=0.3)
        self.shot('exported')

    def test_review_and_edit_keep_their_own_clips(self):
        take = self.own_take('take-both.mp4')
        self.open_edit(take)
        duration = int(self.attr('edit', 'data-duration'))
        first = self.clips()[0][0]
        self.click(f'edit-clip-{first}')
        wait_for(lambda: self.exists('edit-trim-start'), 5, 'the selected clip')
        self.type_into('edit-trim-start', review_time(500))
        self.type_into('edit-trim-end', review_time(3500))
        self.click('edit-trim')
        wait_for(lambda: self.clips()[0] == (first, 500, 3500), 15, 'the trim')
        # A typed instruction: one the editor cannot read is refused word for word, a split at 2 s is done.
        self.type_into('edit-ask', 'split')
        self.click('edit-ask-send')
        self.assertEqual(self.wait_text('error-edit-ask'), 'split needs a time in milliseconds')
        self.type_into('edit-ask', 'split 2000')
        self.click('edit-ask-send')
        wait_for(lambda: [c[1:] for c in self.clips()][:2] == [(500, 2000), (2000, 3500)], 15, 'the asked split')
        wait_for(lambda: not self.exists('error-edit-ask'), 5, 'the ask error line to clear')
        edit_clips = self.clips()

        # The review shows its own list (the whole take), and saving it leaves the editor's clips alone.
        self.click('take-tab-review')
        wait_for(lambda: self.exists('clip-end-0'), 30, 'the review')
        self.assertEqual(self.el('clip-end-0').get_attribute('value'), review_time(duration))
        self.type_into('clip-end-0', '0:02' + Keys.TAB)
        self.click('save-clips')
        wait_for(lambda: not self.el('save-clips').is_enabled(), 20, 'the review clips to be saved')
        with open(os.path.join(self.desktop.settings, 'take-both.timeline.json')) as f:
            self.assertEqual([(c['start_ms'], c['end_ms']) for c in json.load(f)['clips']], [(0, 2000)])
        self.shot('review')

        self.click('take-tab-edit')
        wait_for(lambda: self.attr('edit', 'data-state') == 'ready', 30, 'the editor again')
        self.assertEqual(self.clips(), edit_clips)
        self.assertEqual(self.route(), f'#/take/{take}/edit')
        # The rail's take item comes back to the view last shown.
        self.click('rail-studio')
        self.click('rail-take')
        wait_for(lambda: self.attr('edit', 'data-state') == 'ready', 30, 'the editor from the rail')

    def test_ctrl_z_and_the_edit_menu_undo_on_the_timeline(self):
        self.open_edit(self.own_take('take-undo.mp4'))

        def split_at(ms):
            before = len(self.clips())
            self.type_into('edit-ask', f'split {ms}')
            self.click('edit-ask-send')
            wait_for(lambda: len(self.clips()) == before + 1 and self.attr('edit', 'data-busy') == 'false', 15,
                     f'the split at {ms}')

        split_at(1000)
        split_at(1500)
        undo = int(self.attr('edit', 'data-undo'))
        clips = self.clips()
        # In a text field Ctrl+Z stays the field's own.
        self.el('edit-ask').send_keys(Keys.CONTROL, 'z')
        self.assertEqual(self.attr('edit', 'data-undo'), str(undo))
        # Outside one it undoes the last change on the timeline.
        self.script('document.activeElement.blur()')
        webdriver.ActionChains(self.driver).key_down(Keys.CONTROL).send_keys('z').key_up(Keys.CONTROL).perform()
        wait_for(lambda: self.attr('edit', 'data-undo') == str(undo - 1) and len(self.clips()) == len(clips) - 1, 15,
                 'Ctrl+Z to undo the split')
        # The window's Edit → Undo, the first item of the menu, does the same.
        self.desktop.open_menu(self.window, 80, 10)  # "Edit"
        self.desktop.key('Down')
        self.desktop.key('Return')
        wait_for(lambda: self.attr('edit', 'data-undo') == str(undo - 2) and len(self.clips()) == len(clips) - 2, 15,
                 'Edit → Undo to undo the split before')
        self.shot('undone')


if __name__ == '__main__':
    window_support.main()
