#!/usr/bin/python3
"""The take's captions and the projects screen in the real window, driven by clicks.

One program runs under WebKitWebDriver on a desktop of its own. A lavfi-made take lies in the recording folder; a
stand-in transcriber on the program's search path checks the media it is given and answers two captions. Each case
saves screenshots and fails on any fault the page collected.

    captions_ui_test.py --program build/.../kestrova-desktop --out build/.../window
"""

import json
import os
import subprocess
import urllib.parse

import window_support
from window_support import Desktop, ScreenTest, invoke, quiet_updates, transcriber_script, wait_for


class CaptionsUiTest(ScreenTest):
    NAME = 'captions'

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop('captions')
        quiet_updates(cls.desktop)
        cls.log = os.path.join(cls.desktop.root, 'transcriber.log')
        script = os.path.join(cls.desktop.fake_bin, 'whisper-cli')
        with open(script, 'w') as f:
            f.write(transcriber_script([(0, 1500, ' HELLO THERE'), (1500, 2800, 'SECOND')], cls.log))
        os.chmod(script, 0o755)
        model = os.path.join(cls.desktop.root, 'model.bin')
        with open(model, 'w') as f:
            f.write('model')
        cls.desktop.env['KESTROVA_WHISPER_MODEL'] = model
        cls.take = os.path.join(cls.desktop.settings, "Bob's take.mp4")
        subprocess.run(['ffmpeg', '-hide_banner', '-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i',
                        'color=c=black:s=320x240:r=10:d=3', '-f', 'lavfi', '-i', 'sine=duration=3', '-c:v', 'libx264',
                        '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', cls.take], check=True)
        cls.start_program()

    # --- helpers ---------------------------------------------------------------------------------------------

    def stored(self):
        answer = invoke(self.driver, 'studio_catalog', {'action': 'get'})
        self.assertTrue(answer['ok'], answer)
        return answer['value']['captions'].get(self.take)

    # --- cases -----------------------------------------------------------------------------------------------

    def test_captions_generate_edit_style_export_and_burn(self):
        self.open('#/take/' + urllib.parse.quote(self.take, safe='') + '/review')
        self.wait_text('captions-none')
        self.shot('empty')

        self.click('captions-generate')
        wait_for(lambda: self.exists('captions-cue-1'), 30, 'the generated captions')
        # Opening the review may transcribe the short take too; every run was handed the take itself.
        with open(self.log) as f:
            runs = f.read().splitlines()
        self.assertTrue(runs)
        self.assertEqual(set(runs), {self.take})
        self.assertEqual(self.el('captions-cue-0-text').get_attribute('value'), 'HELLO THERE')
        self.assertEqual(self.wait_text('captions-state'), '2 captions')
        self.shot('generated')

        # Times are shown and typed as m:ss.mmm; a time that is none saves nothing and names the form.
        self.assertEqual([self.el(f'captions-cue-1-{edge}').get_attribute('value') for edge in ('start', 'end')],
                         ['0:01.500', '0:02.800'])
        self.type_into('captions-cue-0-end', '1400 ms')
        self.click('captions-cue-0-save')
        self.assertEqual(self.wait_text('error-captions-cue-0-time'), 'Write the time as m:ss.mmm, like 1:05.250.')
        # A refused edit shows the sentence word for word and changes nothing.
        self.type_into('captions-cue-0-start', '0:00.900')
        self.type_into('captions-cue-0-end', '0:00.100')
        self.click('captions-cue-0-save')
        self.assertEqual(self.wait_text('error-captions'), 'a caption has to end after it starts')
        self.assertEqual(self.stored()['status']['cues'][0]['text'], 'HELLO THERE')

        self.type_into('captions-cue-0-text', '  WELCOME  ')
        self.type_into('captions-cue-0-start', '0:00')
        self.type_into('captions-cue-0-end', '1.4')
        self.click('captions-cue-0-save')
        wait_for(lambda: self.stored()['status']['cues'][0] == {'start_ms': 0, 'end_ms': 1400, 'text': 'WELCOME'},
                 10, 'the edited caption in the catalog')
        wait_for(lambda: not self.exists('error-captions'), 10, 'the error line to clear')
        # The field takes the stored text once the page has the answer, which may follow the file.
        wait_for(lambda: self.el('captions-cue-0-text').get_attribute('value') == 'WELCOME', 10,
                 'the field to show the stored text')
        self.assertEqual(self.el('captions-cue-0-end').get_attribute('value'), '0:01.400')
        self.assertFalse(self.exists('error-captions-cue-0-time'))

        self.type_into('captions-size', '40')
        self.driver.execute_script(
            'const s = document.getElementById("captions-position"); s.value = "top";'
            's.dispatchEvent(new Event("change", { bubbles: true }));')
        self.click('captions-style-save')
        wait_for(lambda: self.stored()['style']['size'] == 40 and self.stored()['style']['position'] == 'top',
                 10, 'the stored style')

        self.click('captions-export')
        sidecar = self.wait_text('captions-sidecar')
        self.assertEqual(sidecar, os.path.join(self.desktop.settings, "Bob's take.srt"))
        with open(sidecar) as f:
            self.assertEqual(f.read(), '1\n00:00:00,000 --> 00:00:01,400\nWELCOME\n\n'
                                       '2\n00:00:01,500 --> 00:00:02,800\nSECOND\n')
        self.assertFalse(self.exists('captions-output'))
        self.shot('exported')

        self.click('captions-burn')
        wait_for(lambda: self.exists('captions-working'), 5, 'the busy line')
        output = self.wait_text('captions-output', timeout=120)
        self.assertEqual(output, os.path.join(self.desktop.settings, "Bob's take.captioned.mp4"))
        probe = json.loads(subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'format=duration', '-of',
                                           'json', output], capture_output=True, text=True, check=True).stdout)
        self.assertAlmostEqual(float(probe['format']['duration']), 3.0, delta=0.3)
        self.shot('burned')

    def test_projects_screen_without_a_project(self):
        self.click('rail-projects')
        wait_for(lambda: self.driver.execute_script(
            'const p = document.getElementById("people"); return p && p.dataset.loaded === "true"'),
            10, 'the people panel')
        self.assertTrue(self.wait_text('project-empty').startswith('No project is open.'))
        support = invoke(self.driver, 'capture_support')['value']
        self.assertFalse(support['project'])
        self.assertFalse(self.exists('project-recording'))
        # Taking a face again needs a project recording, which this system cannot make.
        self.assertFalse(self.el('people-refresh').is_enabled())
        self.assertEqual(self.attr('people-refresh', 'aria-describedby'), 'people-blocked')
        self.shot('projects')


if __name__ == '__main__':
    window_support.main()
