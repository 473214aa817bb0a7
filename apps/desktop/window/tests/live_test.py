#!/usr/bin/python3
"""The Live screen in the real window: destinations tested, saved and re-tested, a stream into a real nginx-rtmp on
loopback, its statistics, Stop, and the server going away while live. Driven by clicks; screenshots of each state.

    live_test.py --program build/.../kestrova-desktop --out build/.../window
"""

import os
import re

import window_support
from window_support import Desktop, Nginx, Pulse, ScreenTest, free_port, quiet_updates, wait_for

KEY = 'live_window_key_1234'
# One value for every other kind of secret the program reads from its environment.
SECRETS = {
    'KESTROVA_S3_SECRET_ACCESS_KEY': 's3-window-secret-81f2',
    'KESTROVA_X_API_SECRET': 'x-window-secret-27c9',
    'KESTROVA_YOUTUBE_CLIENT_SECRET': 'yt-window-secret-6d0b',
    'XAI_API_KEY': 'xai-window-key-4e13',
    'LIVEKIT_API_KEY': 'lk-window-key-93a5',
    'LIVEKIT_API_SECRET': 'lk-window-secret-0c77',
}
LIVE_TIMEOUT = 20

TABLES = r'''
const done = arguments[arguments.length - 1];
(async () => {
  const live = await import('./state/live.js');
  const s0 = live.initialLive;
  const run = (actions) => actions.reduce((s, a) => live.liveReducer(s, a), s0);
  const out = {};
  out.started = run([{ type: 'start' }, { type: 'answer', text: 'started', at: 5 }]);
  out.refused = run([{ type: 'start' }, { type: 'error', sentence: 'Stop the recording before going live.' }]);
  out.stopWhileStarting = run([{ type: 'start' }, { type: 'stop' }, { type: 'answer', text: 'started', at: 5 }]);
  out.stopped = run([{ type: 'start' }, { type: 'answer', text: 'started', at: 5 }, { type: 'stop' },
    { type: 'answer', text: 'stopped', at: 9 }]);
  out.failedEvent = run([{ type: 'start' }, { type: 'answer', text: 'started', at: 5 },
    { type: 'event', text: 'failed: capture failed: rtmp encoder failed. x' }]);
  out.stoppedEvent = run([{ type: 'start' }, { type: 'answer', text: 'started', at: 5 }, { type: 'event', text: 'stopped' }]);
  out.statsIdle = run([{ type: 'stats', stats: { bitrateKbps: 1 } }]);
  out.passed = ['Connected to h:1935/live. Nothing was published.', 'WHIP endpoint answered 403. Nothing was published.',
    'WHIP endpoint answered 500.', 'capture failed: rtmp server closed the session', '', null].map(live.testPassed);
  const now = 10 * 86400000;
  const p = (lastTest, lastTestUnixMs) => ({ id: '1', name: 'n', url: 'rtmp://h/live', lastTest, lastTestUnixMs });
  out.presets = [p('', 0), p('x. Nothing was published.', 0), p('x. Nothing was published.', now - 1000),
    p('x. Nothing was published.', now - 86400001), p('capture failed: y', now - 1000), p('capture failed: y', 1)]
    .map((x) => live.presetState(x, now));
  return out;
})().then(done, (e) => done({ error: String(e && e.stack || e) }));
'''


class LiveUiTest(ScreenTest):
    NAME = 'live'

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop('live')
        cls.pulse = cls.serve(Pulse(cls.desktop.root, cls.desktop.log))
        cls.desktop.env['PULSE_SERVER'] = cls.pulse.server
        cls.desktop.env['KESTROVA_STREAM_KEY'] = KEY
        cls.desktop.env.update(SECRETS)
        quiet_updates(cls.desktop)
        cls.nginx = cls.serve(Nginx(cls.desktop.log))
        cls.start_program()

    # --- helpers ---------------------------------------------------------------------------------------------

    def open_live(self):
        self.click('rail-live')
        wait_for(lambda: self.exists('live') and self.exists('live-url'), 10, 'the Live screen')
        wait_for(lambda: self.attr('live-key-chip', 'data-status') == 'available', 10, 'the key chip')

    def outcome(self, timeout=30):
        wait_for(lambda: self.exists('live-test-result'), timeout, 'the test result')
        return self.text('live-test-result'), self.attr('live-test-result', 'data-passed')

    def live_state(self):
        return self.attr('live-panel', 'data-state')

    # --- cases -----------------------------------------------------------------------------------------------

    def test_tables_of_the_live_rules(self):
        out = self.driver.execute_async_script(TABLES)
        self.assertNotIn('error', out, out.get('error'))
        self.assertEqual(out['started'], {'state': 'live', 'since': 5, 'sentence': '', 'stats': None})
        self.assertEqual(out['refused']['state'], 'idle')
        self.assertEqual(out['refused']['sentence'], 'Stop the recording before going live.')
        self.assertEqual(out['stopWhileStarting']['state'], 'stopping')
        self.assertEqual(out['stopped']['state'], 'idle')
        self.assertEqual(out['failedEvent'], {'state': 'idle', 'since': None,
                                              'sentence': 'capture failed: rtmp encoder failed. x', 'stats': None})
        self.assertEqual(out['stoppedEvent']['state'], 'idle')
        self.assertIsNone(out['statsIdle']['stats'])
        self.assertEqual(out['passed'], [True, True, False, False, False, False])
        self.assertEqual(out['presets'], ['not tested', 'not tested', 'passed', 'stale', 'failed', 'failed'])

    def test_test_save_go_live_and_stop(self):
        self.open_live()
        self.type_into('live-url', self.nginx.url())
        self.click('live-test')
        text, passed = self.outcome()
        self.assertEqual(text, f'Connected to 127.0.0.1:{self.nginx.port}/live. Nothing was published.')
        self.assertEqual(passed, 'true')
        self.shot('tested')

        self.type_into('live-name', 'Local nginx')
        self.click('live-save')
        wait_for(lambda: self.exists('live-preset-0'), 10, 'the saved destination')
        self.assertIn('Local nginx', self.text('live-preset-0'))
        self.assertEqual(self.attr('live-preset-0', 'data-state'), 'not tested')
        self.click('live-retest-0')
        wait_for(lambda: self.attr('live-preset-0', 'data-state') == 'passed', 30, 'the re-test to pass')
        with open(os.path.join(self.desktop.settings, 'stream-presets.json')) as f:
            self.assertNotIn(KEY, f.read())
        self.shot('saved')

        self.click('live-go')
        wait_for(lambda: self.live_state() == 'live', LIVE_TIMEOUT, 'the stream to be live')

        def bitrate():
            m = re.match(r'(\d+) kbps', self.text('live-bitrate') or '')
            return m and int(m.group(1)) > 0 and int(m.group(1))
        wait_for(bitrate, 15, 'a bitrate above 0')
        self.assertRegex(self.text('strip-live'), r'Live · [1-9]\d* kbps')
        self.assertEqual(self.text('live-retries'), '0')
        self.shot('live')

        # Every child of the program (the web engine's processes, the preview's and the stream's tools) was
        # started without the secrets: the key goes on the encoder's command line only.
        children = window_support.descendants(self.pid)
        names = {name for _, name, _ in children}
        self.assertIn('ffmpeg', names)
        self.assertTrue(any(name.startswith('WebKit') for name in names), names)
        values = [KEY, *SECRETS.values()]
        leaks = [f'{name}[{pid}]: {entry}' for pid, name, entries in children for entry in entries
                 if entry.split('=', 1)[0] in SECRETS or entry.startswith('KESTROVA_STREAM_KEY=')
                 or any(v in entry for v in values)]
        self.assertEqual(leaks, [])

        self.click('live-stop')
        wait_for(lambda: self.live_state() == 'idle', 20, 'the stream to stop')
        self.assertFalse(self.exists('strip-live'))
        self.assertFalse(self.exists('live-failure'))
        self.shot('stopped')

    def test_closed_port_fails_the_test_word_for_word(self):
        self.open_live()
        port = free_port()
        self.type_into('live-url', f'rtmp://127.0.0.1:{port}/live')
        self.click('live-test')
        text, passed = self.outcome()
        self.assertEqual(text, f'capture failed: rtmp connect to 127.0.0.1:{port}: Connection refused (os error 111)')
        self.assertEqual(passed, 'false')
        self.shot('refused')

    def test_server_killed_while_live_reconnects_then_fails(self):
        # A server of its own: the one the other cases stream to stays up.
        nginx = Nginx(self.desktop.log)
        self.addCleanup(nginx.close)
        self.open_live()
        self.type_into('live-url', nginx.url())
        self.click('live-go')
        wait_for(lambda: self.live_state() == 'live', LIVE_TIMEOUT, 'the stream to be live')
        wait_for(lambda: (self.text('live-bitrate') or '').endswith('kbps'), 15, 'the first statistics')
        nginx.kill()
        wait_for(lambda: self.text('live-reconnecting') == 'yes' or self.live_state() == 'idle', 20,
                 'reconnecting')
        self.assertEqual(self.text('live-reconnecting'), 'yes', 'the restarts were seen while live')
        self.shot('reconnecting')
        wait_for(lambda: self.live_state() == 'idle', 60, 'the stream to fail')
        failure = self.text('live-failure')
        self.assertTrue(failure.startswith('capture failed: rtmp encoder failed.'), failure)
        self.assertNotIn(KEY, failure)
        self.shot('failed')

    def test_livekit_without_lk_offers_the_install_page(self):
        self.open_live()
        self.click('lk-create')
        wait_for(lambda: self.exists('error-livekit'), 20, 'the LiveKit error line')
        self.assertEqual(self.text('error-livekit'),
                         'Install the LiveKit CLI (lk) and set LIVEKIT_URL, LIVEKIT_API_KEY, and LIVEKIT_API_SECRET. '
                         'Nothing was published.')
        self.assertTrue(self.exists('lk-install'))
        self.shot('install-hint')
        self.click('lk-docs')
        wait_for(lambda: os.path.exists(self.desktop.opened_log), 10, 'xdg-open to be run')
        with open(self.desktop.opened_log) as f:
            self.assertEqual(f.read().strip().splitlines()[-1], 'https://docs.livekit.io/home/cli/cli-setup/')


if __name__ == '__main__':
    window_support.main()
