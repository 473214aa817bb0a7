#!/usr/bin/python3
"""The camera bubble of a take, and what the screens ask of the back end around it, by clicks in the real window.

One program runs under WebKitWebDriver on a desktop of its own with a PulseAudio null sink. No camera exists on a
test machine: FFMPEG_PATH names a wrapper of the real ffmpeg that swaps a planned V4L2 input for a plain magenta
picture (a colour the page never paints), so a screen-and-camera take records for real. `lk` is a stand-in on the
search path that answers a fixed list of ingresses, creates "IN_second" in the room "second" and "IN_new" in any
other, and writes down what it was asked. The page's calls are noted by
a wrapper of the window bridge's invoke, so a case can check what the screen sent and in which order.

    camera_take_ui_test.py --program build/.../kestrova-desktop --out build/.../window
"""

import json
import os
import subprocess
import time
import urllib.parse

from selenium.webdriver.support.ui import Select

import window_support
from window_support import Desktop, Nginx, Pulse, ScreenTest, invoke, quiet_updates, wait_for

START_TIMEOUT = 20
SIZE = 0.25  # the saved bubble's size, as a share of the screen's width

CAMERA_WRAPPER = r'''#!/usr/bin/python3
import os, sys
a = sys.argv[1:]
for i in range(len(a) - 5):
    if a[i:i + 2] == ['-f', 'v4l2'] and a[i + 2] == '-framerate' and a[i + 4] == '-i' \
            and a[i + 5].startswith('/dev/video'):
        a[i:i + 6] = ['-f', 'lavfi', '-i', 'color=c=0xff00ff:size=640x480:rate=' + a[i + 3]]
        break
with open(os.environ['KESTROVA_TEST_FFMPEG_LOG'], 'a') as out:
    out.write(' '.join(a) + '\n')
os.execv('/usr/bin/ffmpeg', ['ffmpeg'] + a)
'''

LK_STAND_IN = r'''#!/bin/sh
printf '%s\n' "$*" >> "$KESTROVA_TEST_LK_LOG"
case "$1 $2" in
  "ingress list")
    if [ "$3" = --id ]; then
      echo '[{"ingress_id":"'"$4"'","name":"kestrova","state":{"status":"ENDPOINT_PUBLISHING"}}]'
    else
      echo '{"items":[{"ingress_id":"IN_one","name":"studio","state":{"status":"ENDPOINT_INACTIVE"}},'
      echo '{"ingress_id":"IN_two","name":"guest","state":{"status":"ENDPOINT_PUBLISHING"}}]}'
    fi ;;
  "ingress create")
    case "$3" in
      *'"room_name":"second"'*) echo 'IngressID: IN_second' ;;
      *) echo 'IngressID: IN_new' ;;
    esac
    echo "URL: $KESTROVA_TEST_WHIP_URL Stream Key: sk_new" ;;
esac
exit 0
'''

RECORD_CALLS = '''
    if (!window.__calls) {
      window.__calls = [];
      const real = window.kestrova.invoke;
      window.kestrova.invoke = (name, args) => {
        window.__calls.push([name, args === undefined ? null : args]);
        return real(name, args);
      };
    }
    window.__calls.splice(0);
'''


def magenta(px):
    r, g, b = px
    return r > 180 and g < 90 and b > 180


class CameraTakeTest(ScreenTest):
    """A screen-and-camera take by clicks, the camera switch, the take's motion, the program and LiveKit."""

    NAME = 'camera_take'

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop('camera-take')
        cls.pulse = cls.serve(Pulse(cls.desktop.root, cls.desktop.log))
        root = cls.desktop.root
        wrapper = os.path.join(root, 'ffmpeg-with-test-camera')
        with open(wrapper, 'w') as f:
            f.write(CAMERA_WRAPPER)
        os.chmod(wrapper, 0o755)
        lk = os.path.join(cls.desktop.fake_bin, 'lk')
        with open(lk, 'w') as f:
            f.write(LK_STAND_IN)
        os.chmod(lk, 0o755)
        # The stand-in's new ingress publishes to nginx-rtmp, so that going live to it streams for real.
        cls.nginx = cls.serve(Nginx(cls.desktop.log))
        cls.ffmpeg_log = os.path.join(root, 'ffmpeg-lines')
        cls.lk_log = os.path.join(root, 'lk-calls')
        cls.desktop.env.update({
            'PULSE_SERVER': cls.pulse.server,
            'FFMPEG_PATH': wrapper,
            'KESTROVA_TEST_FFMPEG_LOG': cls.ffmpeg_log,
            'KESTROVA_TEST_LK_LOG': cls.lk_log,
            'KESTROVA_TEST_WHIP_URL': cls.nginx.url(),
            'KESTROVA_STREAM_KEY': 'kestro_test_key_0123',
            'LIVEKIT_URL': 'wss://lk.example',
            'LIVEKIT_API_KEY': 'api-key',
            'LIVEKIT_API_SECRET': 'api-secret',
        })
        quiet_updates(cls.desktop)
        cls.start_program()

    # --- helpers ---------------------------------------------------------------------------------------------

    def call(self, name, args=None):
        answer = invoke(self.driver, name, args)
        self.assertTrue(answer['ok'], answer)
        return answer['value']

    def record_calls(self):
        self.script(RECORD_CALLS)

    def calls(self):
        return [name for name, _ in self.script('return window.__calls')]

    def wait_calls(self, names, what, timeout=20):
        """Waits until the page has sent `names` in this order (others may come between them)."""
        def sent():
            seen = iter(self.calls())
            return all(name in seen for name in names)
        wait_for(sent, timeout, what)

    def takes(self):
        return sorted(f for f in os.listdir(self.desktop.settings) if f.startswith('take-') and f.endswith('.mp4'))

    def studio_ready(self):
        self.open('#/studio')
        wait_for(lambda: self.attr('studio', 'data-loaded') == 'true' and
                 self.exists('source-display-0'), 15, 'the studio and its display card')

    def wait_record_state(self, state, timeout=START_TIMEOUT):
        wait_for(lambda: self.attr('record-button', 'data-state') == state, timeout, f'the record state {state}')

    def error_text(self, where, timeout=10):
        return wait_for(lambda: self.exists(f'error-{where}') and self.el(f'error-{where}').text,
                        timeout, f'the error line of {where}')

    @staticmethod
    def frame_rgb(still):
        """A still picture at its own size: (width, height, RGB bytes row by row)."""
        size = subprocess.run(['ffprobe', '-v', 'error', '-select_streams', 'v:0', '-show_entries',
                               'stream=width,height', '-of', 'csv=p=0', still], capture_output=True, text=True,
                              check=True).stdout.strip()
        width, height = (int(n) for n in size.split(','))
        out = subprocess.run(['ffmpeg', '-nostdin', '-v', 'error', '-i', still, '-f', 'rawvideo', '-pix_fmt', 'rgb24',
                              '-'], capture_output=True, check=True).stdout
        return width, height, out

    # --- cases -----------------------------------------------------------------------------------------------

    def test_screen_and_camera_take_draws_the_saved_bubble(self):
        self.call('set_camera_bubble', {'bubble': {'shape': 'widescreen', 'x': 0.5, 'y': 1, 'size': SIZE}})
        self.studio_ready()
        self.click('scene-screen_and_camera')
        wait_for(lambda: self.attr('scene-screen_and_camera', 'aria-pressed') == 'true', 10, 'the scene')
        self.click('layout-pip')
        self.wait_el('camera-bubble')
        Select(self.el('bubble-shape')).select_by_value('circle')
        wait_for(lambda: self.attr('camera-bubble', 'data-shape') == 'circle', 10, 'the circle')
        self.shot('studio')

        before = self.takes()
        self.click('record-button')
        self.wait_record_state('recording')
        self.shot('recording')
        time.sleep(3.0)  # the recorded seconds
        self.click('record-button')
        self.wait_record_state('idle')
        # The stop answers once the file is whole: the take is then offered for review.
        wait_for(lambda: self.exists('take-name'), 60, 'the take offer')
        new = [t for t in self.takes() if t not in before]
        self.assertEqual(len(new), 1, new)
        path = os.path.join(self.desktop.settings, new[0])

        with open(self.ffmpeg_log) as f:
            ran = [line for line in f if path in line]
        self.assertEqual(len(ran), 1, ran)
        self.assertIn('color=c=0xff00ff', ran[0])
        self.assertNotIn('overlay=W-w-16:H-h-16', ran[0], 'a fixed corner picture instead of the saved bubble')
        with open(path + '.bubbles.json') as f:
            segments = json.load(f)
        self.assertGreaterEqual(len(segments), 1)
        self.assertEqual((segments[0]['shape'], segments[0]['x'], segments[0]['y'], segments[0]['size']),
                         ('circle', 0.5, 1.0, SIZE))

        # A frame of the take: the camera is a circle of SIZE of the width at the middle of the bottom.
        still = os.path.join(window_support.ARGS.out, 'camera_take_bubble_frame.png')
        subprocess.run(['ffmpeg', '-nostdin', '-v', 'error', '-y', '-ss', '1.5', '-i', path, '-frames:v', '1', still],
                       check=True)
        frame_w, frame_h, rgb = self.frame_rgb(still)
        self.assertEqual(len(rgb), frame_w * frame_h * 3)

        def px(x, y):
            at = (y * frame_w + x) * 3
            return rgb[at], rgb[at + 1], rgb[at + 2]

        # The box of the camera picture: the rows and columns that hold many magenta pixels.
        cols = [x for x in range(frame_w) if sum(magenta(px(x, y)) for y in range(0, frame_h, 2)) > 15]
        rows = [y for y in range(frame_h) if sum(magenta(px(x, y)) for x in range(0, frame_w, 2)) > 15]
        self.assertTrue(cols and rows, 'no camera picture in the frame')
        left, right, top, bottom = cols[0], cols[-1], rows[0], rows[-1]
        width, height = right - left + 1, bottom - top + 1
        self.assertAlmostEqual((left + right) / 2, frame_w / 2, delta=frame_w * 0.02)
        self.assertGreater(bottom, frame_h * 0.93)
        self.assertAlmostEqual(width, frame_w * SIZE, delta=frame_w * 0.03)
        self.assertAlmostEqual(width, height, delta=6)  # a circle's box is square on the screen
        cx, cy = (left + right) // 2, (top + bottom) // 2
        self.assertTrue(magenta(px(cx, cy)), 'the camera at the middle of its box')
        inset = width // 12
        for x, y in ((left + inset, top + inset), (right - inset, top + inset), (left + inset, bottom - inset),
                     (right - inset, bottom - inset)):
            self.assertFalse(magenta(px(x, y)), f'the screen shows in the corner of the circle box at {x},{y}')

        self.click('scene-screen')
        wait_for(lambda: self.attr('scene-screen', 'aria-pressed') == 'true', 10, 'the screen scene')

    def test_camera_switch_restarts_the_preview_on_x11(self):
        self.studio_ready()
        # The studio at rest: no take, the preview showing pictures.
        self.wait_record_state('idle')
        wait_for(lambda: self.attr('preview-frame', 'data-has-frame') == 'true', 60, 'the first preview picture')
        self.wait_enabled('camera-enabled', 60)
        self.record_calls()
        switch = 'camera-enabled'
        was_on = self.el(switch).is_selected()
        self.click(switch)
        self.wait_calls(['set_camera_enabled', 'restart_preview_now'], 'the restart after switching the camera')
        wait_for(lambda: self.el(switch).is_selected() != was_on, 10, 'the switch to follow')
        self.script('window.__calls.splice(0)')
        # The restart holds the one command thread until the preview with the camera has started; on a loaded
        # machine or a sanitizer build that has taken over a minute. The switch stays disabled until then.
        try:
            self.wait_enabled(switch, 240)
        except AssertionError:
            busy = self.driver.execute_async_script(
                'const done = arguments[0]; Promise.all([import("./core/ipc.js"), import("./state/recording.js")])'
                '.then(([i, r]) => done(JSON.stringify({ busy: i.busy.get(), record: r.record.get() })));')
            switch_state = self.script('const e = document.getElementById(arguments[0]);'
                                       'return [location.hash, e === null ? null : e.disabled, '
                                       'document.getElementById("locked-note") !== null]', switch)
            raise AssertionError(f'page: {busy}; hash, disabled, locked note: {switch_state}; '
                                 f'calls: {self.script("return window.__calls")[-12:]}')
        self.click(switch, 240)  # once the restart no longer holds the command thread
        self.wait_calls(['set_camera_enabled', 'restart_preview_now'], 'the restart after switching it back')
        wait_for(lambda: self.el(switch).is_selected() == was_on, 10, 'the switch back')
        self.assertFalse(self.exists('error-camera'))
        wait_for(lambda: self.attr('preview-frame', 'data-has-frame') == 'true', 20, 'the preview picture again')

    def test_review_shows_the_take_motion(self):
        path = os.path.join(self.desktop.settings, 'take-motion.mp4')
        subprocess.run(['ffmpeg', '-hide_banner', '-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i',
                        'testsrc2=s=320x240:r=15:d=4', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt',
                        'yuv420p', path], check=True)
        self.record_calls()
        # Without a timeline the take has no recorded clicks, and so no motion.
        self.open('#/take/' + urllib.parse.quote(path, safe='') + '/review')
        wait_for(lambda: self.exists('motion-empty'), 30, 'the motion of a take without clicks')
        self.assertIn('take_motion_spec', self.calls())
        # Two recorded clicks.
        events = [{'id': f'click-{n}', 'time_ms': t, 'x': 100 * n, 'y': 100, 'display_id': 0, 'button': 0,
                   'kind': 'single'} for n, t in ((1, 1000), (2, 2500))]
        self.call('save_take_events', {'path': path, 'events': events})
        self.open('#/library')
        self.open('#/take/' + urllib.parse.quote(path, safe='') + '/review')
        self.wait_el('zoom-click-1', 30)
        spec = self.call('take_motion_spec', {'path': path})

        def shown():
            return self.script('return [...document.querySelectorAll("#motion-instances li")]'
                               '.map((li) => [li.id, li.dataset.preset, Number(li.dataset.at)])')

        want = [[f'motion-{i["id"]}', i['preset'], i['at_ms']] for i in spec['instances']]
        wait_for(lambda: shown() == want if want else self.exists('motion-empty'), 10, 'the motion instances')
        # A zoom on the first click: the instances are read again and shown as the back end places them.
        self.click('zoom-click-1')
        wait_for(lambda: self.el('zoom-click-1').text == 'Zoom off', 10, 'the zoom')
        after = self.call('take_motion_spec', {'path': path})
        want = [[f'motion-{i["id"]}', i['preset'], i['at_ms']] for i in after['instances']]
        self.assertTrue(want, 'a zoomed click places motion')
        wait_for(lambda: shown() == want, 10, 'the motion after the zoom')
        self.assertGreaterEqual(self.calls().count('take_motion_spec'), 3)
        self.shot('motion')

    def test_program_and_layout_of_the_project_view(self):
        # The program set here (its regions above all) would place the camera of later takes: put back what was.
        before = self.call('studio_picture')

        def restore():
            self.call('set_program', {'layout': before['layout'], 'regions': before['regions']})
            self.call('switch_scene', {'scene': before['scene']})
        self.addCleanup(restore)
        self.call('switch_scene', {'scene': 'screen'})
        self.record_calls()
        self.open('#/projects')
        self.wait_el('program-layout')
        self.wait_calls(['open_project_layout'], 'the open project layout read')
        Select(self.el('program-layout')).select_by_value('custom')
        self.wait_el('program-region-1-x')
        self.type_into('program-camera', '0')
        for key, value in (('x', 60), ('y', 55), ('width', 35), ('height', 40)):
            self.type_into(f'program-region-1-{key}', str(value))
        self.click('program-apply')
        wait_for(lambda: self.exists('program-applied'), 20, 'the program to be taken')
        picture = self.call('studio_picture')
        self.assertEqual(picture['layout'], 'custom')
        self.assertEqual(picture['scene'], 'screen_and_camera')
        self.assertEqual(picture['camera_index'], 0)
        self.assertEqual(picture['regions'], [{'x': 0, 'y': 0, 'width': 100, 'height': 100},
                                              {'x': 60, 'y': 55, 'width': 35, 'height': 40},
                                              {'x': 70, 'y': 40, 'width': 25, 'height': 25}])
        set_program = [args for name, args in self.script('return window.__calls') if name == 'set_program']
        self.assertEqual(len(set_program), 1)
        self.assertEqual(set_program[0]['layout'], 'custom')
        # No project recording runs on this system: the switch waits, with its reason beside it.
        self.assertFalse(self.el('program-switch').is_enabled())
        self.assertEqual(self.attr('program-switch', 'aria-describedby'), 'program-switch-blocked')
        Select(self.el('program-layout')).select_by_value('pip')
        self.click('program-apply')
        wait_for(lambda: self.call('studio_picture')['layout'] == 'pip', 20, 'the pip program')
        self.call('switch_scene', {'scene': 'screen'})
        self.shot('program')

    def test_livekit_destination_lists_the_ingresses(self):
        self.record_calls()
        self.open('#/live')
        self.wait_el('live-destination')
        Select(self.el('live-destination')).select_by_value('livekit')
        wait_for(lambda: self.exists('lk-ingress-1'), 20, 'the listed ingresses')
        self.assertIn('list_livekit_ingresses', self.calls())
        self.assertIn('IN_two', self.el('lk-ingress-1').text)
        self.assertEqual(self.script('return document.querySelector("#lk-ingress-0 [data-look]").dataset.look'),
                         'inactive')
        # A new ingress fills the form and becomes the one in use; its status is asked.
        self.click('lk-create')
        wait_for(lambda: self.el('live-url').get_attribute('value') == self.nginx.url(), 20, 'the ingress address')
        wait_for(lambda: self.exists('lk-status') and 'ENDPOINT_PUBLISHING' in self.el('lk-status').text, 20,
                 'the status of the ingress in use')
        with open(self.lk_log) as f:
            asked = f.read().splitlines()
        self.assertIn('ingress list --json', asked)
        self.assertIn('ingress list --id IN_new --json', asked)
        self.shot('livekit')

        # Going live to it: once live, the page asks the list and the status of the ingress in use again.
        self.script('window.__calls.splice(0)')
        self.click('live-go', 30)
        wait_for(lambda: self.attr('live-panel', 'data-state') == 'live', 30, 'the stream to be live')
        self.wait_calls(['start_stream', 'list_livekit_ingresses', 'livekit_ingress_status'],
                        'the ingresses and the status after going live')
        status = [args for name, args in self.script('return window.__calls') if name == 'livekit_ingress_status']
        self.assertEqual(status[-1], {'id': 'IN_new'})
        self.shot('live')
        self.click('live-stop')
        wait_for(lambda: self.attr('live-panel', 'data-state') == 'idle', 30, 'the stream to end')

    def test_livekit_save_failure_is_shown_and_only_the_ingress_in_use_can_be_deleted(self):
        remembered = os.path.join(self.desktop.settings, 'livekit-ingress.json')
        self.record_calls()
        self.open('#/live')
        self.wait_el('live-destination')
        Select(self.el('live-destination')).select_by_value('livekit')
        wait_for(lambda: self.exists('lk-ingress-1'), 20, 'the listed ingresses')
        no_row_deletes = 'return document.querySelectorAll("#lk-ingresses button").length === 0'
        self.assertTrue(self.script(no_row_deletes), 'a listed ingress that is not in use offers no delete')

        # A folder where the remembered ingress goes: the ingress is made, but it cannot be remembered.
        if os.path.exists(remembered):
            os.remove(remembered)
        os.mkdir(remembered)
        try:
            self.type_into('lk-room', 'second')
            self.click('lk-create')
            save_error = self.wait_text('lk-save-error', 20)
            self.assertEqual(save_error, 'Created the ingress, but it could not be saved (Is a directory (os error 21)). '
                                         'Nothing was published.')
            self.assertEqual(self.el('live-url').get_attribute('value'), self.nginx.url())
            self.assertNotIn('IN_second', self.text('lk-status') or '',
                             'an ingress that was not remembered is not taken as the one in use')
            self.shot('save-error')
        finally:
            os.rmdir(remembered)

        # Made and remembered: it is the ingress in use, and the one that offers "Delete ingress".
        self.click('lk-create')
        wait_for(lambda: 'IN_second' in (self.text('lk-status') or ''), 20, 'the new ingress in use')
        self.assertFalse(self.exists('lk-save-error'))
        self.assertTrue(os.path.isfile(remembered))
        self.assertEqual(self.text('lk-delete'), 'Delete ingress')
        self.assertTrue(self.script(no_row_deletes))
        self.shot('in-use')

        self.script('window.__calls.splice(0)')
        self.click('lk-delete')
        wait_for(lambda: not self.exists('lk-status'), 20, 'the deleted ingress to leave the page')
        deletes = [args for name, args in self.script('return window.__calls') if name == 'delete_livekit_ingress']
        self.assertEqual(deletes, [{'id': 'IN_second'}])
        with open(self.lk_log) as f:
            self.assertIn('ingress delete IN_second', f.read().splitlines())
        self.assertFalse(os.path.exists(remembered), 'the deleted ingress is no longer remembered')
        # The form and the room are kept across screens: they go back as they were for the cases after this one.
        self.type_into('lk-room', '')
        Select(self.el('live-destination')).select_by_value('address')


if __name__ == '__main__':
    window_support.main()
