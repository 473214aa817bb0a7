#!/usr/bin/python3
"""The main road in the real window, by clicks, on real components: a take recorded from the X display with a
microphone and system sound (a PulseAudio null sink), found in the Library with its thumbnail, played through the
media server, captioned from a stand-in transcriber and burned in, trimmed and exported (ffprobe, caption pixels),
published to a loopback HTTPS stand-in of YouTube, copied to the local S3 store (read back byte for byte), and a
stream into nginx-rtmp pulled back with ffprobe. Screenshots of each step go to the test output folder; every step
fails on a page fault, and the end scans the program's log for the secrets it was given.

    road_test.py --program build/.../kestrova-desktop --out build/.../window \\
        --s3-gate .../s3_gate.js --node-path build/.../s3-store/node_modules
"""

import http.server
import json
import os
import ssl
import subprocess
import tempfile
import threading
import time
import urllib.parse

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import window_support
from sharing_ui_test import S3Gate
from window_support import Desktop, Nginx, Pulse, ScreenTest, quiet_updates, transcriber_script, wait_for


STREAM_KEY = 'road-stream-key-4242'
S3_KEY_ID = 'S3RVER'
S3_SECRET = 'road-s3-secret-8d1f'
CLIENT_ID = 'road-client-id'
CLIENT_SECRET = 'road-client-secret-91c'
REFRESH_TOKEN = 'road-refresh-token-77e'
ACCESS_TOKEN = 'road-access-token-55b'
SECRETS = (STREAM_KEY, S3_SECRET, CLIENT_SECRET, REFRESH_TOKEN, ACCESS_TOKEN)


def probe(path, entries='stream=codec_type,codec_name:format=duration'):
    out = subprocess.run(['ffprobe', '-v', 'error', '-show_entries', entries, '-of', 'json', path],
                         capture_output=True, text=True, check=True, timeout=30).stdout
    return json.loads(out)


def gray_frame(path, at, width=320, height=180):
    """One frame at `at` seconds as 8-bit gray pixels, scaled to width x height."""
    return subprocess.run(['ffmpeg', '-v', 'error', '-nostdin', '-ss', f'{at:.3f}', '-i', path, '-frames:v', '1',
                           '-vf', f'scale={width}:{height},format=gray', '-f', 'rawvideo', '-'],
                          capture_output=True, check=True, timeout=30).stdout


def make_ca(folder):
    """A CA and a certificate for 127.0.0.1 signed by it: (ca file, certificate, key)."""
    ca_key, ca = os.path.join(folder, 'ca.key'), os.path.join(folder, 'ca.pem')
    key, csr, cert = (os.path.join(folder, n) for n in ('server.key', 'server.csr', 'server.pem'))
    ext = os.path.join(folder, 'server.ext')
    with open(ext, 'w') as f:
        f.write('basicConstraints=critical,CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n')
    for args in (
            ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
             '-subj', '/CN=Road Test CA', '-addext', 'basicConstraints=critical,CA:TRUE', '-addext',
             'keyUsage=critical,keyCertSign,cRLSign', '-keyout', ca_key, '-out', ca],
            ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-subj', '/CN=127.0.0.1',
             '-keyout', key, '-out', csr],
            ['x509', '-req', '-in', csr, '-CA', ca, '-CAkey', ca_key, '-CAcreateserial', '-days', '2', '-extfile',
             ext, '-out', cert]):
        subprocess.run(['openssl'] + args, check=True, capture_output=True, timeout=30)
    return ca, cert, key


class YouTubeStandIn:
    """A loopback HTTPS stand-in of YouTube's token refresh, resumable start and PUT. It answers only requests
    that carry what the real service needs (the refresh form, the bearer token, the upload's length and range)
    and keeps what was uploaded; anything else is answered 400 and noted in `faults`."""

    def __init__(self, folder):
        self.ca, cert, key = make_ca(folder)
        self.faults = []
        self.uploads = []
        self.titles = []
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = 'HTTP/1.1'

            def body(self):
                return self.rfile.read(int(self.headers.get('Content-Length', '0')))

            def answer(self, status, body=b'', headers=()):
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header('Content-Length', str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def refuse(self, why):
                stand_in.faults.append(f'{self.command} {self.path}: {why}')
                self.answer(400, json.dumps({'error': why}).encode())

            def do_POST(self):
                data = self.body()
                if self.path == '/token':
                    form = urllib.parse.parse_qs(data.decode(), strict_parsing=True)
                    want = {'client_id': [CLIENT_ID], 'client_secret': [CLIENT_SECRET],
                            'refresh_token': [REFRESH_TOKEN], 'grant_type': ['refresh_token']}
                    if form != want:
                        return self.refuse(f'token form {sorted(form)}')
                    return self.answer(200, json.dumps({'access_token': ACCESS_TOKEN}).encode())
                if self.path == '/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status':
                    if self.headers.get('Authorization') != f'Bearer {ACCESS_TOKEN}':
                        return self.refuse('no bearer token')
                    resource = json.loads(data)
                    if resource['status'] != {'privacyStatus': 'private'}:
                        return self.refuse('not private')
                    stand_in.titles.append(resource['snippet']['title'])
                    length = self.headers.get('X-Upload-Content-Length', '')
                    location = f'https://127.0.0.1:{stand_in.port}/put/{len(stand_in.uploads) + 1}?size={length}'
                    return self.answer(200, headers=[('Location', location)])
                return self.refuse('unknown address')

            def do_PUT(self):
                if not self.path.startswith('/put/'):
                    return self.refuse('unknown address')
                if self.headers.get('Authorization') != f'Bearer {ACCESS_TOKEN}':
                    return self.refuse('no bearer token')
                data = self.body()
                size = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)['size'][0]
                if str(len(data)) != size or self.headers.get('Content-Range') != f'bytes 0-{len(data) - 1}/{size}':
                    return self.refuse(f'{len(data)} bytes against {size} announced')
                stand_in.uploads.append(data)
                self.answer(200, json.dumps({'id': f'road{len(stand_in.uploads)}'}).encode())

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.url = f'https://127.0.0.1:{self.port}'
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class RoadTest(ScreenTest):
    """The road: one user's journey as one case, its steps in the order of their numbers (record, Library and
    player, captions, trim, the editor, export, publish and the cloud copy, live, the log). Each step works on
    what the steps before it made (the take, its captioned copy, the export), so the first that fails ends the
    road."""

    NAME = 'road'

    @classmethod
    def setUpClass(cls):
        cls.desktop = d = Desktop('road')
        try:
            cls.pulse = cls.serve(Pulse(d.root, d.log))
            cls.nginx = cls.serve(Nginx(d.log))
            cls.s3 = cls.serve(S3Gate(d.root, d.log, secret=S3_SECRET))
            cls.youtube = cls.serve(YouTubeStandIn(tempfile.mkdtemp(prefix='ca-', dir=d.root)))
            d.env.update({
                'PULSE_SERVER': cls.pulse.server,
                'KESTROVA_STREAM_KEY': STREAM_KEY,
                'KESTROVA_YOUTUBE_CLIENT_ID': CLIENT_ID,
                'KESTROVA_YOUTUBE_CLIENT_SECRET': CLIENT_SECRET,
                'KESTROVA_YOUTUBE_REFRESH_TOKEN': REFRESH_TOKEN,
            })
            quiet_updates(d)
            with open(os.path.join(d.settings, 'publish-hosts.json'), 'w') as f:
                json.dump({'googleToken': cls.youtube.url, 'youtubeUpload': cls.youtube.url,
                           'youtubeLink': 'https://yt.example', 'caFile': cls.youtube.ca}, f)
            script = os.path.join(d.fake_bin, 'whisper-cli')
            with open(script, 'w') as f:
                f.write(transcriber_script([(0, 1500, ' HELLO ROAD'), (1500, 3900, 'SECOND LINE')]))
            os.chmod(script, 0o755)
            model = os.path.join(d.root, 'model.bin')
            with open(model, 'w') as f:
                f.write('model')
            d.env['KESTROVA_WHISPER_MODEL'] = model
            cls.start_program()
        except BaseException:
            for service in reversed(cls.__dict__.get('services', [])):
                service.close()
            d.close()
            raise

    def test_road(self):
        for name in sorted(n for n in dir(self) if n.startswith('step_')):
            self.step = name.removeprefix('step_')
            getattr(self, name)()

    def shot(self, name):
        super().shot(f'{self.step}_{name}')

    # --- helpers ---------------------------------------------------------------------------------------------

    def checked(self, id_):
        return self.script('return document.getElementById(arguments[0]).checked', id_)

    def switch_on(self, id_):
        """Turns a switch on by a click on its label (the box itself is drawn over by its track)."""
        if not self.checked(id_):
            wait_for(lambda: self.script('return !document.getElementById(arguments[0]).disabled', id_), 10,
                     f'#{id_} to be enabled')
            self.driver.find_element(By.CSS_SELECTOR, f'label[for="{id_}"]').click()
        wait_for(lambda: self.checked(id_), 10, f'#{id_} to be on')

    def shown_errors(self):
        return self.script('return [...document.querySelectorAll(".error, [role=alert]")].filter((e) => !e.closest("[hidden]"))'
                           '.map((e) => (e.id || e.className) + ": " + e.textContent)')

    def wait_shown(self, id_, timeout, what):
        """Waits for #id_ to hold text; a timeout names the error lines the page shows."""
        try:
            return wait_for(lambda: self.text(id_), timeout, what)
        except AssertionError as e:
            raise AssertionError(f'{e}; errors shown: {self.shown_errors()}') from None

    def screen(self):
        return self.script('const m = document.querySelector("main"); return m && m.dataset.screen')

    def take_screen_of(self, path, timeout=15):
        if self.exists('take-tab-review') and self.attr('take-tab-review', 'aria-current') != 'page':
            self.click('take-tab-review')
        wait_for(lambda: self.screen() == 'take' and self.text('take-path') == path and self.exists('review-duration'),
                 timeout, f'the take screen of {path}')

    # --- the road --------------------------------------------------------------------------------------------

    def step_01_record(self):
        # The cloud copy's settings first, on the storage tab.
        self.click('rail-settings')
        self.click('tab-recording')
        wait_for(lambda: self.exists('cloud-enabled'), 10, 'the storage settings')
        self.switch_on('cloud-enabled')
        for key, value in (('endpoint', self.s3.gate), ('bucket', 'takes'), ('accessKeyId', S3_KEY_ID),
                           ('secretAccessKey', S3_SECRET)):
            self.enter_text(f'cloud-{key}', value)
        wait_for(lambda: self.text('cloud-detail') == 'Cloud storage is ready.', 10, 'the cloud to be ready')
        # What the settings file holds once the fields have saved their last text.
        want = {'cloud_enabled': True, 'endpoint': self.s3.gate, 'bucket': 'takes', 'access_key_id': S3_KEY_ID,
                'secret_access_key': S3_SECRET}

        def stored():
            try:
                with open(os.path.join(self.desktop.settings, 'settings.json')) as f:
                    settings = json.load(f)
            except (OSError, ValueError):
                return None
            return {k: settings.get(k) for k in want}
        try:
            wait_for(lambda: stored() == want, 10, 'the cloud settings on disk')
        except AssertionError as e:
            raise AssertionError(f'{e}: {stored()}') from None
        self.shot('cloud-settings')

        self.click('rail-studio')
        wait_for(lambda: self.attr('studio', 'data-loaded') == 'true' and self.exists('source-display-0'), 15,
                 'the studio')
        wait_for(lambda: self.attr('preview-frame', 'data-has-frame') == 'true', 20, 'the first preview picture')
        self.click('source-display-0')
        wait_for(lambda: self.attr('source-display-0', 'aria-pressed') == 'true', 10, 'the display to be chosen')
        self.switch_on('mic-0')
        self.switch_on('system-audio')
        self.shot('studio')
        before = set(os.listdir(self.desktop.settings))
        clicked = time.monotonic()
        self.click('record-button')
        wait_for(lambda: self.attr('record-button', 'data-state') == 'recording', 20, 'the take to run')
        # The microphone and the null sink's monitor (the system sound) are both being read, beside the
        # Studio's own stream that keeps the null sink rendering in short blocks.
        def take_streams():
            listed = subprocess.run(['pactl', '--server', self.pulse.server, 'list', 'source-outputs'],
                                    capture_output=True, text=True).stdout
            return [b.splitlines()[0] for b in listed.split('Source Output #')[1:]
                    if 'media.name = "Studio sound pace"' not in b]
        outputs = wait_for(lambda: (lambda found: len(found) >= 2 and found)(take_streams()), 10,
                           'two recording streams of the take in PulseAudio')
        self.assertEqual(len(outputs), 2, outputs)
        self.shot('recording')
        # Four seconds as ffmpeg counts them (its progress file beside the take): on a loaded machine the
        # encoder runs behind the clock on the wall, and what it has not written at Stop is not in the take.
        def written_us():
            for name in os.listdir(self.desktop.settings):
                if name.endswith('.progress') and name.removesuffix('.progress') + '.mp4' not in before:
                    with open(os.path.join(self.desktop.settings, name)) as f:
                        times = [int(line.split('=')[1]) for line in f.read().splitlines()
                                 if line.startswith('out_time_us=') and line.split('=')[1].isdigit()]
                    return max(times, default=0)
            return 0
        wait_for(lambda: written_us() >= 4_200_000, 40, 'four seconds written', interval=0.2)
        self.click('record-button')
        wait_for(lambda: self.attr('record-button', 'data-state') == 'idle', 20, 'the take to stop')
        ended = time.monotonic()
        wait_for(lambda: self.exists('take-name'), 10, 'the take offer')
        take = os.path.join(self.desktop.settings, self.text('take-name'))
        self.assertNotIn(os.path.basename(take), before)
        info = probe(take)
        self.assertEqual(sorted((s['codec_type'], s['codec_name']) for s in info['streams']),
                         [('audio', 'aac'), ('video', 'h264')])
        detail = probe(take, 'stream=codec_type,duration:format=duration')
        # At least the four seconds, both streams, and no more than the time between Record and the stop.
        for stream in detail['streams']:
            self.assertGreater(float(stream['duration']), 3.5, detail)
        self.assertLess(float(info['format']['duration']), ended - clicked + 0.5, detail)
        self.shot('stopped')
        self.take = take
        self.take_seconds = float(info['format']['duration'])

    def step_02_library_and_player(self):
        take = self.take
        self.click('rail-library')
        card = wait_for(lambda: self.script(
            'return [...document.querySelectorAll("#library-cards > li")]'
            '.filter((e) => e.dataset.path === arguments[0]).map((e) => e.id)[0]', take), 15, 'the take in the Library')
        wait_for(lambda: self.script(
            'const i = document.querySelector(`#${arguments[0]} img.thumb`);'
            ' return i !== null && i.complete && i.naturalWidth > 0', card), 30, 'the thumbnail drawn')
        self.assertGreater(os.path.getsize(take + '.jpg'), 0)
        self.shot('library')
        self.click(f'{card}-review')
        self.take_screen_of(take)
        wait_for(lambda: self.exists('take-player'), 10, 'the player')
        source = self.attr('take-player', 'src')
        self.assertTrue(source.startswith('http://127.0.0.1:'), source)
        try:
            wait_for(lambda: self.script('return document.getElementById("take-player").readyState >= 1'), 15,
                     'the player to load the take')
        except AssertionError as e:
            state = self.script('const v = document.getElementById("take-player");'
                                ' return [v.networkState, v.readyState, v.error && v.error.code, v.error && v.error.message]')
            raise AssertionError(f'{e}: {state}; errors shown: {self.shown_errors()}') from None
        self.assertAlmostEqual(self.script('return document.getElementById("take-player").duration'),
                               self.take_seconds, delta=0.5)
        # The player's own Play control, by a click on the video's control bar, then its clock runs.
        self.click_play()
        wait_for(lambda: self.script('return document.getElementById("take-player").currentTime') > 0.5, 15,
                 'the take to play')
        self.shot('playing')
        self.script('document.getElementById("take-player").pause()')

    def click_play(self):
        player = self.driver.find_element(By.ID, 'take-player')
        player.send_keys(Keys.SPACE)
        time.sleep(0.5)
        if self.script('return document.getElementById("take-player").paused'):
            player.click()

    def step_03_captions_burned_in(self):
        take = self.take
        self.take_screen_of(take)
        self.click('captions-generate', timeout=60)
        wait_for(lambda: self.exists('captions-cue-1'), 60, 'the captions of the stand-in transcriber')
        self.assertEqual(self.driver.find_element(By.ID, 'captions-cue-0-text').get_attribute('value'), 'HELLO ROAD')
        self.shot('captions')
        self.click('captions-burn')
        self.wait_shown('captions-output', 120, 'the captioned copy')
        captioned = self.text('captions-output')
        self.assertEqual(captioned, os.path.splitext(take)[0] + '.captioned.mp4')
        self.shot('burned')
        self.click('captions-open')
        self.take_screen_of(captioned)
        self.captioned = captioned

    def step_04_trim(self):
        captioned = self.captioned
        self.take_screen_of(captioned)
        wait_for(lambda: self.exists('clip-start-0'), 10, 'the first clip')
        self.enter_text('clip-start-0', '0:01.000')
        self.enter_text('clip-end-0', '0:03.000')
        self.click('save-clips')
        wait_for(lambda: self.attr('save-clips', 'disabled') is not None, 10, 'the clips to be saved')
        self.assertEqual([self.driver.find_element(By.ID, i).get_attribute('value')
                          for i in ('clip-start-0', 'clip-end-0')], ['0:01.000', '0:03.000'])
        self.assertFalse(self.exists('clip-1'))
        self.shot('trimmed')

    def edit_clips(self):
        text = self.attr('edit', 'data-clips') or ''
        return [part.split(':')[1] for part in filter(None, text.split(','))]

    def step_05_split_and_undo_in_the_editor(self):
        captioned = self.captioned
        self.click('take-tab-edit')
        wait_for(lambda: self.attr('edit', 'data-state') == 'ready', 30, 'the editor')
        self.assertEqual(self.text('take-path'), captioned)
        duration = int(self.attr('edit', 'data-duration'))
        # The editor opens on the take's timeline, which holds the review's trim.
        self.assertEqual(self.edit_clips(), ['1000-3000'])
        undo = int(self.attr('edit', 'data-undo'))
        # The playhead put at 2 s of the take by a click on the ruler, the split there, and its undo.
        ruler = self.driver.find_element(By.ID, 'edit-ruler')
        self.script('arguments[0].scrollIntoView({ block: "center" })', ruler)
        width = ruler.size['width']
        webdriver.ActionChains(self.driver).move_to_element_with_offset(
            ruler, round(width * 2000 / duration - width / 2), 0).click().perform()
        wait_for(lambda: int(self.attr('edit', 'data-playhead') or 0) > 0 and self.attr('edit', 'data-busy') == 'false',
                 15, 'the playhead to move')
        playhead = int(self.attr('edit', 'data-playhead'))
        self.assertTrue(1000 < playhead < 3000, playhead)
        self.click('edit-split')
        wait_for(lambda: self.edit_clips() == [f'1000-{playhead}', f'{playhead}-3000'] and
                 self.attr('edit', 'data-busy') == 'false', 15, 'the split')
        self.assertEqual(int(self.attr('edit', 'data-undo')), undo + 1)
        self.shot('split')
        self.click('edit-undo')
        wait_for(lambda: self.edit_clips() == ['1000-3000'] and self.attr('edit', 'data-busy') == 'false', 15,
                 'the undone split')
        self.assertEqual(int(self.attr('edit', 'data-undo')), undo)
        self.shot('undone')
        # The review keeps its own trim.
        self.click('take-tab-review')
        self.take_screen_of(captioned)
        self.assertEqual([self.driver.find_element(By.ID, i).get_attribute('value')
                          for i in ('clip-start-0', 'clip-end-0')], ['0:01.000', '0:03.000'])

    def step_06_export(self):
        captioned = self.captioned
        self.take_screen_of(captioned)
        self.click('export-take')
        self.wait_shown('export-path', 120, 'the export')
        export = self.text('export-path')
        self.assertEqual(export, os.path.splitext(captioned)[0] + '-export.mp4')
        info = probe(export)
        self.assertEqual(sorted((s['codec_type'], s['codec_name']) for s in info['streams']),
                         [('audio', 'aac'), ('video', 'h264')])
        self.assertAlmostEqual(float(info['format']['duration']), 2.0, delta=0.3)
        # The caption band: the export half a second in against the take without captions at the same moment
        # (1.5 s), in the lowest quarter of the picture where the captions sit.
        with_captions, without = gray_frame(export, 0.5), gray_frame(self.take, 1.5)
        band = slice(320 * 135, 320 * 180)
        changed = sum(1 for a, b in zip(with_captions[band], without[band]) if abs(a - b) > 60)
        self.assertGreater(changed, 200, 'caption pixels in the export')
        # The rest of the picture is the same moment of the same take.
        top = slice(0, 320 * 90)
        moved = sum(1 for a, b in zip(with_captions[top], without[top]) if abs(a - b) > 60)
        self.assertLess(moved, changed, 'the export shows the trimmed moment')
        self.shot('exported')
        self.export = export

    def step_07_publish_and_copy_to_cloud(self):
        export = self.export
        self.take_screen_of(self.captioned)
        self.click('publish-youtube')
        self.wait_shown('publish-detail', 120, 'the publish answer')
        self.assertEqual(self.text('publish-detail'), 'Uploaded to YouTube as a private video. https://yt.example/road1')
        self.assertEqual(self.youtube.faults, [])
        with open(export, 'rb') as f:
            exported = f.read()
        self.assertEqual(len(self.youtube.uploads), 1)
        self.assertEqual(self.youtube.uploads[0], exported, 'the stand-in received the export')
        self.assertAlmostEqual(float(probe(export)['format']['duration']), 2.0, delta=0.3)
        self.shot('published')

        # The export on its own take screen, copied to the cloud as it is.
        self.click('export-open')
        self.take_screen_of(export)
        # The other take's publish answer is not shown for this one.
        self.assertFalse(self.exists('publish-detail'))
        with open(export, 'rb') as f:
            exported = f.read()
        self.click('copy-to-cloud')
        message = self.wait_shown('copy-to-cloud-result', 120, 'the cloud copy')
        self.assertTrue(message.startswith(f'Uploaded to Cloudflare R2. Object address: {self.s3.gate}/takes/videos/'),
                        message)
        self.assertEqual(self.s3.read(message[message.index('/takes/'):]), exported)
        self.shot('copied')

    def step_08_live(self):
        self.click('rail-live')
        wait_for(lambda: self.exists('live-url'), 10, 'the Live screen')
        self.type_into('live-url', self.nginx.url())
        self.click('live-go')
        wait_for(lambda: self.attr('live-panel', 'data-state') == 'live', 20, 'the stream to be live')
        live_since = time.monotonic()
        self.shot('live')
        pulled = subprocess.run(['ffprobe', '-v', 'error', '-rw_timeout', '8000000', '-show_entries',
                                 'stream=codec_type,codec_name', '-of', 'json',
                                 f'{self.nginx.url()}/{STREAM_KEY}'], capture_output=True, text=True, timeout=30)
        self.assertEqual(pulled.returncode, 0, pulled.stderr)
        streams = sorted((s['codec_type'], s['codec_name']) for s in json.loads(pulled.stdout)['streams'])
        self.assertEqual(streams, [('audio', 'aac'), ('video', 'h264')])
        time.sleep(max(0.0, 5.0 - (time.monotonic() - live_since)))
        self.assertEqual(self.attr('live-panel', 'data-state'), 'live')
        self.click('live-stop')
        wait_for(lambda: self.attr('live-panel', 'data-state') == 'idle', 20, 'the stream to stop')
        self.assertFalse(self.exists('live-failure'))
        self.shot('stopped')

    def step_09_no_secret_in_the_log(self):
        with open(self.desktop.log_path, errors='replace') as f:
            lines = f.read().splitlines()
        self.assertTrue(lines, 'the program wrote its log')
        for secret in SECRETS:
            leaked = [line for line in lines if secret in line]
            self.assertEqual(leaked, [], f'a secret in the log: {secret}')


if __name__ == '__main__':
    window_support.main('--s3-gate', '--node-path')
