#!/usr/bin/python3
"""The Library screen in the real window: takes recorded by clicks, listed with their thumbnails, renamed, tagged,
filtered, trashed and restored, revealed and copied (to stand-in tools that note what they were given), and the
categories of the projects tab.

    library_ui_test.py --program build/.../kestrova-desktop --out build/.../window
"""

import json
import os
import subprocess
import sys
import time

import window_support
from window_support import Desktop, Pulse, ScreenTest, invoke, quiet_updates, wait_for

START_TIMEOUT = 20
RECORD_KEYS = ['path', 'scene', 'created_unix_ms', 'thumbnail', 'folder_id', 'category_id', 'tags', 'project_id',
               'title', 'transcript', 'trashed']


def card_id(path):
    name = os.path.basename(path)
    return 'card-' + ''.join(c if c.isascii() and (c.isalnum() or c in '-_') else '-' for c in name)


class LibraryUiTest(ScreenTest):
    NAME = 'library'

    broken = []

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop('library')
        cls.pulse = cls.serve(Pulse(cls.desktop.root, cls.desktop.log))
        cls.desktop.env['PULSE_SERVER'] = cls.pulse.server
        # The clipboard tool: notes its arguments and what it read.
        cls.clip_args = os.path.join(cls.desktop.root, 'xclip-args.txt')
        cls.clip_input = os.path.join(cls.desktop.root, 'xclip-input.txt')
        xclip = os.path.join(cls.desktop.fake_bin, 'xclip')
        with open(xclip, 'w') as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{cls.clip_args}"\ncat >> "{cls.clip_input}"\n')
        os.chmod(xclip, 0o755)
        quiet_updates(cls.desktop)
        cls.start_program()

    # --- helpers ---------------------------------------------------------------------------------------------

    def file_categories(self):
        with open(os.path.join(self.desktop.settings, 'categories.json')) as f:
            return json.load(f)

    def cards(self):
        paths = self.script('return [...document.querySelectorAll("#library-cards > li")].map((e) => e.dataset.path)')
        return [p for p in paths if p not in self.broken]

    def more(self, card):
        """Opens the card's menu (the fields and the less used actions), once."""
        if not self.script('return document.getElementById(arguments[0]).open', f'{card}-more'):
            self.click(f'{card}-more-toggle')
            wait_for(lambda: self.script('return document.getElementById(arguments[0]).open', f'{card}-more'), 5,
                     f'the menu of {card}')

    def wait_cards(self, expected, what):
        wait_for(lambda: self.cards() == expected, 15, what)

    def record_take(self):
        seen = self.text('take-name') if self.exists('take-name') else None
        self.open('#/studio')
        wait_for(lambda: self.script(
            'const s = document.getElementById("studio"); return s && s.dataset.loaded') == 'true' and
            self.exists('source-display-0'), 15, 'the studio')
        wait_for(lambda: self.script('const f = document.getElementById("preview-frame");'
                                     ' return f && f.dataset.hasFrame') == 'true', 20, 'the first preview picture')
        self.click('source-display-0')
        wait_for(lambda: self.script('return document.getElementById("source-display-0")'
                                     '.getAttribute("aria-pressed")') == 'true', 10, 'the display to be chosen')
        self.click('record-button')
        wait_for(lambda: self.script(
            'return document.getElementById("record-button").dataset.state') == 'recording', START_TIMEOUT,
            'the take to run')
        time.sleep(2.5)
        self.click('record-button')
        wait_for(lambda: self.script(
            'return document.getElementById("record-button").dataset.state') == 'idle', START_TIMEOUT,
            'the take to stop')
        wait_for(lambda: self.exists('take-name') and self.text('take-name') != seen, 10, 'the take offer')
        return os.path.join(self.desktop.settings, self.text('take-name'))

    def record_good_take(self):
        """A take that plays. On a machine too loaded for ffmpeg to finish its file within the stop's grace time
        the take is cut short and unplayable: it stays listed (without a thumbnail) and another is recorded."""
        for _ in range(3):
            take = self.record_take()
            probe = subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0',
                                    take], capture_output=True, text=True)
            if probe.returncode == 0:
                return take
            print(f'unplayable take left listed: {take}: {probe.stderr.strip()}', file=sys.stderr)
            self.broken.append(take)
        self.fail('no playable take in three tries')

    # --- cases -----------------------------------------------------------------------------------------------

    def test_takes_listed_edited_trashed_revealed_and_copied(self):
        self.broken = []
        first = self.record_good_take()
        second = self.record_good_take()
        self.shot('recorded')
        # Each take got its record: the eleven keys, in order.
        for take in (first, second):
            with open(take + '.json') as f:
                text = f.read()
            record = json.loads(text)
            self.assertEqual(list(record), RECORD_KEYS)
            self.assertEqual(record['path'], take)
            self.assertFalse(text.endswith('\n'))
        # The studio's offer opens the newest take.
        self.click('review-take')
        wait_for(lambda: self.text('take-title') == os.path.basename(second), 10, 'the take screen')

        self.click('rail-library')
        self.wait_cards([second, first], 'the two takes, newest first')
        wait_for(lambda: self.script(
            'return [...document.querySelectorAll("#library-cards img.thumb")]'
            '.filter((i) => i.complete && i.naturalWidth === 320).length') == 2, 30, 'two thumbnails drawn')
        for take in (first, second):
            self.assertTrue(os.path.getsize(take + '.jpg') > 0)
        self.shot('listed')

        a, b = card_id(second), card_id(first)
        # The card is short: Review, Edit and a closed menu; its picture opens the take.
        self.assertFalse(self.el(f'{a}-rename').is_displayed())
        self.assertTrue(self.el(f'{a}-review').is_displayed())
        self.click(f'{a}-open')
        wait_for(lambda: self.text('take-title') == os.path.basename(second), 10, 'the take from its picture')
        self.click('rail-library')
        self.wait_cards([second, first], 'the two takes again')
        self.more(a)
        self.enter_text(f'{a}-rename', 'Launch demo')
        wait_for(lambda: self.text(f'{a}-title') == 'Launch demo', 10, 'the new title')
        self.more(a)
        self.enter_text(f'{a}-tag', 'demo')
        wait_for(lambda: 'demo' in (self.text(f'{a}-tags') or ''), 10, 'the tag on the card')
        self.more(b)
        self.enter_text(f'{b}-tag', 'raw')
        wait_for(lambda: 'raw' in (self.text(f'{b}-tags') or ''), 10, 'the second tag')
        self.shot('renamed-and-tagged')

        self.click('library-tag-demo')
        self.wait_cards([second], 'the takes tagged demo')
        self.shot('filtered-by-tag')
        self.click('library-tag-all')
        self.wait_cards([second, first], 'every take again')
        self.enter_text('library-search', 'launch')
        self.wait_cards([second], 'the search for launch')
        self.shot('searched')
        self.enter_text('library-search', '')
        self.wait_cards([second, first], 'every take after the search')

        # Reveal and Copy reach their tools.
        self.more(a)
        self.click(f'{a}-reveal')
        def opened():
            if not os.path.exists(self.desktop.opened_log):
                return []
            with open(self.desktop.opened_log) as f:
                return f.read().splitlines()
        wait_for(lambda: opened()[-1:] == [self.desktop.settings], 10, 'the file browser on the take folder')
        self.more(a)
        self.click(f'{a}-copy')
        wait_for(lambda: self.text(f'{a}-done') == 'Copied', 10, 'the copy')
        with open(self.clip_args) as f:
            self.assertEqual(f.read(), '-selection clipboard -t text/uri-list\n')
        with open(self.clip_input) as f:
            self.assertEqual(f.read(), 'file://' + second + '\n')

        # Trash, restore, and trash for good (the file stays).
        self.more(b)
        self.click(f'{b}-trash')
        self.wait_cards([second], 'the take left in the library')
        self.click('library-tab-trash')
        wait_for(lambda: self.exists('trash-list'), 10, 'the trash list')
        self.shot('trash')
        restore = self.script('return document.querySelector("#trash-list button").id')
        self.click(restore)
        wait_for(lambda: self.exists('trash-empty'), 10, 'the trash to be empty')
        self.click('library-tab-takes')
        self.wait_cards([second, first], 'the restored take')
        self.more(b)
        self.click(f'{b}-trash')
        self.wait_cards([second], 'the take trashed again')
        self.click('library-tab-trash')
        self.click('empty-trash')
        wait_for(lambda: self.script('return document.getElementById("empty-trash-dialog").open'), 10, 'the question')
        self.assertEqual(self.text('empty-trash-question'), 'Empty Trash? The files stay on disk.')
        self.shot('empty-trash-question')
        self.click('empty-trash-confirm')
        wait_for(lambda: self.exists('trash-empty'), 10, 'the emptied trash')
        self.assertTrue(os.path.exists(first))
        self.click('library-tab-takes')
        self.wait_cards([second], 'the library without the emptied take')
        listed = [e for e in invoke(self.driver, 'list_library')['value'] if e['path'] not in self.broken]
        self.assertEqual([e['path'] for e in listed], [second])
        self.assertEqual(listed[0]['title'], 'Launch demo')
        self.assertEqual(listed[0]['tags'], ['demo'])
        self.assertEqual(listed[0]['thumbnail'], second + '.jpg')

    def test_project_categories(self):
        self.open('#/library')
        self.enter_text('new-project-category', '  Design ')
        wait_for(lambda: self.script('return document.querySelectorAll("#project-category-list > li").length') == 1,
                 10, 'the new category')
        cid = self.script('return document.querySelector("#project-category-list > li").id')
        self.enter_text(f'{cid}-name', 'Brand')
        wait_for(lambda: self.file_categories() == [{'id': cid.removeprefix('project-category-'), 'name': 'Brand'}],
                 10, 'the rename in the file')
        self.enter_text(f'{cid}-name', '   ')
        wait_for(lambda: self.text(f'error-{cid}') == 'a category needs a name', 10, 'the refusal')
        self.shot('refused')
        self.click(f'{cid}-delete')
        wait_for(lambda: self.script('return document.querySelectorAll("#project-category-list > li").length') == 0,
                 10, 'the category to go')
        with open(os.path.join(self.desktop.settings, 'categories.json')) as f:
            self.assertEqual(f.read(), '[]')


if __name__ == '__main__':
    window_support.main()
