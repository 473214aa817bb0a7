#!/usr/bin/python3
"""The storage settings and the take's publishing area in the real window, driven by clicks.

One program runs under WebKitWebDriver on a desktop of its own (Xvfb, session bus, private home). A local S3
store (s3rver behind a gate that checks every signature, run with node) receives the cloud copy. Each case
saves screenshots and fails on any fault the page collected.

    sharing_ui_test.py --program build/.../kestrova-desktop --out build/.../window \\
        --s3-gate .../s3_gate.js --node-path build/.../s3-store/node_modules
"""

import json
import os
import shutil
import subprocess
import threading
import urllib.parse
import urllib.request

from selenium.webdriver.common.keys import Keys

import window_support
from window_support import Desktop, ScreenTest, quiet_updates, wait_for

MISSING_FOLDER = 'The recording folder is missing. Choose a folder that is still connected.'


class S3Gate:
    """The local S3 store: s3rver behind s3_gate.js, bucket "takes", key "S3RVER" and the secret given."""

    def __init__(self, root, log, secret='S3RVER'):
        self.process = subprocess.Popen(
            ['node', window_support.ARGS.s3_gate, os.path.join(root, 's3-data'), 'S3RVER', secret, 'takes'],
            env=dict(os.environ, NODE_PATH=window_support.ARGS.node_path), stdout=subprocess.PIPE, stderr=log, text=True)
        words = self.process.stdout.readline().split()
        if len(words) != 3 or words[0] != 'PORT':
            raise RuntimeError('the S3 store did not start')
        self.gate = f'http://127.0.0.1:{words[1]}'
        self.store = f'http://127.0.0.1:{words[2]}'
        # Its line per request goes to the desktop's log, read as it comes so that the pipe never fills.
        threading.Thread(target=self._copy_log, args=(log,), daemon=True).start()

    def _copy_log(self, log):
        for line in self.process.stdout:
            try:
                log.write('s3 gate: ' + line)
                log.flush()
            except ValueError:
                return  # the log was closed with its desktop

    def read(self, path):
        with urllib.request.urlopen(self.store + path, timeout=10) as answer:
            return answer.read()

    def close(self):
        self.process.terminate()
        self.process.wait()


class SharingUiTest(ScreenTest):
    NAME = 'sharing'

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop('sharing')
        quiet_updates(cls.desktop)
        cls.s3 = cls.serve(S3Gate(cls.desktop.root, cls.desktop.log))
        cls.start_program()

    def open_take(self, path):
        self.open('#/take/' + urllib.parse.quote(path, safe='') + '/review')
        self.wait_el('publish')

    def library_folder(self):
        return os.path.join(self.desktop.root, 'library')

    def use_library_folder(self, folder=None):
        """Makes `folder` (library_folder() when None) the recording folder through the storage settings: the take
        commands refuse a take outside it."""
        folder = folder or self.library_folder()
        self.open('#/settings/recording')
        self.type_into('storage-folder', folder + Keys.ENTER)
        try:
            wait_for(lambda: self.text('storage-folder-path') == folder, 10, 'the new folder in the status')
        except AssertionError as missed:
            value = self.script('return document.getElementById("storage-folder").value')
            raise AssertionError(f'{missed}: the status shows {self.text("storage-folder-path")!r}, the field '
                                 f'holds {value!r}, the error line says {self.text("error-storage-folder")!r}') from None
        return folder

    def library_take(self, name):
        """A take's path in library_folder()."""
        folder = self.library_folder()
        os.makedirs(folder, exist_ok=True)
        return os.path.join(folder, name)

    def test_a_missing_folder_is_warned_about_within_four_seconds(self):
        # A folder of its own, which choosing it makes.
        folder = self.use_library_folder(os.path.join(self.desktop.root, 'unplugged'))
        self.assertTrue(os.path.isdir(folder))
        self.assertFalse(self.exists('storage-warning'))
        shutil.rmtree(folder)  # a drive unplugged
        wait_for(lambda: self.text('storage-warning') == MISSING_FOLDER, 4.5, 'the warning')
        self.shot('missing-folder')
        os.makedirs(folder)
        wait_for(lambda: not self.exists('storage-warning'), 4.5, 'the warning to go')

    def test_saved_credentials_turn_the_chips_to_saved(self):
        self.use_library_folder()
        take = self.library_take('demo.mp4')
        with open(take, 'wb') as f:
            f.write(b'\0' * 1000)
        self.open_take(take)
        wait_for(lambda: self.text('chip-x') == 'X Missing' and self.text('chip-youtube') == 'YouTube Missing',
                 10, 'both chips missing')
        self.shot('missing')
        for name, value in (('x-api-key', 'k'), ('x-api-secret', 's'), ('x-access-token', 't'),
                            ('x-access-token-secret', 'u')):
            self.type_into(f'credential-{name}', value)
        self.click_by_script('credentials-save')
        wait_for(lambda: self.text('chip-x') == 'X Saved', 10, 'the X chip to turn to Saved')
        self.assertEqual(self.text('chip-youtube'), 'YouTube Missing')
        self.assertEqual(self.text('credentials-note'), 'Saved. The values are not shown again.')
        self.assertEqual(self.wait_el('credential-x-api-key').get_attribute('value'), '')
        with open(os.path.join(self.desktop.settings, 'publish-credentials.json')) as f:
            self.assertEqual(json.load(f)['xApiKey'], 'k')
        self.assertEqual(os.stat(os.path.join(self.desktop.settings, 'publish-credentials.json')).st_mode & 0o777,
                         0o600)
        self.shot('saved')
        self.click_by_script('credential-clear-x-api-key')
        wait_for(lambda: self.text('chip-x') == 'X Missing', 10, 'the X chip to turn back')
        self.assertEqual(self.text('credentials-note'), 'Cleared. The value is not shown.')

    def test_copy_to_cloud_reaches_the_local_store(self):
        self.use_library_folder()
        take = self.library_take('cloud take.mp4')
        payload = bytes(range(256)) * 64
        with open(take, 'wb') as f:
            f.write(payload)
        self.open('#/settings/recording')
        self.click_by_script('cloud-enabled')
        wait_for(lambda: self.text('cloud-detail') ==
                 'Cloud storage needs KESTROVA_S3_ENDPOINT, KESTROVA_S3_BUCKET, KESTROVA_S3_ACCESS_KEY_ID, '
                 'KESTROVA_S3_SECRET_ACCESS_KEY. Nothing was uploaded.', 10, 'the missing settings')
        for key, value in (('endpoint', self.s3.gate), ('bucket', 'takes'), ('accessKeyId', 'S3RVER'),
                           ('secretAccessKey', 'S3RVER')):
            self.type_into(f'cloud-{key}', value)
        wait_for(lambda: self.text('cloud-detail') == 'Cloud storage is ready.', 10, 'the cloud to be ready')
        self.assertEqual(self.wait_el('cloud-secretAccessKey').get_attribute('type'), 'password')
        self.shot('ready')
        self.open_take(take)
        self.click_by_script('copy-to-cloud')
        message = wait_for(lambda: self.text('copy-to-cloud-result'), 30, 'the copy')
        prefix = f'Uploaded to Cloudflare R2. Object address: {self.s3.gate}/takes/videos/'
        self.assertTrue(message.startswith(prefix), message)
        self.assertTrue(message.endswith('-cloud%20take.mp4'), message)
        self.assertEqual(self.s3.read(message[message.index('/takes/'):]), payload)
        self.shot('copied')

    def test_share_without_sign_in_asks_for_a_desktop_token(self):
        self.use_library_folder()
        take = self.library_take('share.mp4')
        with open(take, 'wb') as f:
            f.write(b'\0' * 100)
        self.open_take(take)
        self.type_into('share-email', 'someone@example.org')
        self.click_by_script('share-send')
        errors = lambda: self.driver.execute_script(
            'return [...document.querySelectorAll(".error")].map((e) => e.id + ": " + e.textContent)')
        try:
            wait_for(lambda: self.text('error-share') == 'a desktop token is required', 10, 'the refusal')
        except AssertionError:
            raise AssertionError(f'errors shown: {errors()}')
        self.assertEqual(self.text('share-sign-in'), 'Sign in')
        self.shot('no-token')

    def test_publish_without_credentials_shows_the_blocked_sentence(self):
        self.use_library_folder()
        # A file outside the recording folder is refused before anything else, and nothing is written beside it.
        outside = os.path.join(self.desktop.root, 'my-demo.mp4')
        with open(outside, 'wb') as f:
            f.write(b'\0' * 100)
        self.open_take(outside)
        self.click_by_script('publish-youtube')
        wait_for(lambda: self.text('error-publish') == 'that take is not in the library', 20, 'the refusal')
        self.assertFalse(self.exists('publish-detail'))
        self.assertEqual(sorted(f for f in os.listdir(self.desktop.root) if f.startswith('my-demo')), ['my-demo.mp4'])

        take = self.library_take('my-demo.mp4')
        with open(take, 'wb') as f:
            f.write(b'\0' * 100)
        self.open_take(take)
        self.click_by_script('publish-youtube')
        wait_for(lambda: self.text('publish-detail'), 20, 'the answer')
        self.assertEqual(self.text('publish-detail'),
                         'Direct YouTube upload is blocked. Set KESTROVA_YOUTUBE_CLIENT_ID, '
                         'KESTROVA_YOUTUBE_CLIENT_SECRET, KESTROVA_YOUTUBE_REFRESH_TOKEN on this Mac. '
                         'Nothing was posted.')
        self.assertEqual(self.driver.execute_script(
            'return document.getElementById("publish-detail").dataset.state'), 'blocked')
        self.assertFalse(os.path.exists(self.library_take('my-demo-export.mp4')))
        self.shot('blocked')


if __name__ == '__main__':
    window_support.main('--s3-gate', '--node-path')
