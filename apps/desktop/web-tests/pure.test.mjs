// Tables for the page's pure rules, run by node --test (no window, no back end).
import { test } from 'node:test';
import assert from 'node:assert/strict';

const web = new URL('../web/', import.meta.url);
const live = await import(new URL('state/live.js', web));
const take = await import(new URL('state/take.js', web));
const library = await import(new URL('state/library.js', web));
const keys = await import(new URL('core/keys.js', web));
const format = await import(new URL('core/format.js', web));
const editor = await import(new URL('state/editor.js', web));
const updates = await import(new URL('state/updates.js', web));
const settings = await import(new URL('state/settings.js', web));
const errors = await import(new URL('core/errors.js', web));
const camera = await import(new URL('state/camera.js', web));

test('an error splits into its sentence and the tool lines after it', () => {
  const cases = [
    ['capture failed: rtmp encoder failed. [tcp] Connection refused\nError opening output\nConversion failed!',
      'capture failed: rtmp encoder failed.', '[tcp] Connection refused\nError opening output\nConversion failed!'],
    ['capture failed: rtmp connect to 127.0.0.1:9: Connection refused (os error 111)',
      'capture failed: rtmp connect to 127.0.0.1:9: Connection refused (os error 111)', ''],
    ['The stream did not start.\nffmpeg said: no\n', 'The stream did not start.', 'ffmpeg said: no'],
    ['capture failed: rtmp encoder failed. ', 'capture failed: rtmp encoder failed.', ''],
    ['', '', ''],
    // A take's start that ffmpeg ended: the back end's notes and ffmpeg's cut tail fold away.
    ['capture failed: Linux ffmpeg capture failed. Wayland uses the XDG desktop portal ScreenCast PipeWire node. '
      + 'X11 uses x11grab. Audio uses Pulse. VAAPI is used for screen-only when /dev/dri/renderD128 exists. '
      + 'rames to estimate rate; consider increasing probesize\n[video4linux2,v4l2 @ 0x5] Cannot open video device',
    'capture failed: Linux ffmpeg capture failed.',
    'Wayland uses the XDG desktop portal ScreenCast PipeWire node. X11 uses x11grab. Audio uses Pulse. VAAPI is used '
      + 'for screen-only when /dev/dri/renderD128 exists. rames to estimate rate; consider increasing probesize\n'
      + '[video4linux2,v4l2 @ 0x5] Cannot open video device'],
    // A sentence of two sentences is no tool output.
    ['A project recording is running. Stop it in Project before using Quick capture.',
      'A project recording is running. Stop it in Project before using Quick capture.', ''],
  ];
  for (const [text, sentence, details] of cases) assert.deepEqual(errors.splitDetails(text), { sentence, details }, text);
});

test('the stream key is missing only where the back end would join it', () => {
  const cases = {
    'rtmp://h/live': true, 'rtmp://h:1935/live/': true, 'rtmp://h/live/name': false, 'rtmp://h/live/name?x=1': false,
    'rtmp://h/live?x=1': true, 'rtmps://h/app': true, 'rtmp://h': false, 'rtmp://h/': false,
    'https://h/whip': true, 'https://h/whip?bearer=abc': false, 'https://h/whip?authorization=k': false,
    'https://h/whip?bearer=': true, 'https://h/whip?other=1': true, 'https://h/whip#bearer=x': true,
    ' rtmp://h/live ': true, 'srt://h/x': false, '': false,
  };
  for (const [url, joined] of Object.entries(cases)) assert.equal(live.takesStreamKey(url), joined, url);
});

test('every time field reads and shows times as m:ss.mmm', () => {
  const read = [['0', 0], ['1.5', 1500], ['1:05.25', 65250], ['65.25', 65250], ['0:07', 7000], ['62:05', 3725000],
    ['1:5', null], ['1:65', null], ['', null], ['-1', null], ['1:05.2500', null], ['2 s', null]];
  for (const [text, ms] of read) assert.equal(format.parseTime(text), ms, text);
  const shown = [[0, '0:00.000'], [1500, '0:01.500'], [65250, '1:05.250'], [3725000, '62:05.000'], [-5, '0:00.000']];
  for (const [ms, text] of shown) assert.equal(format.formatTime(ms), text, String(ms));
});

test('the saved take is shown with its folder', () => {
  const cases = [['/home/u/Videos/take-1.mp4', '/home/u/Videos'], ['/take.mp4', '/'], ['take.mp4', ''], ['', ''],
    [null, '']];
  for (const [path, folder] of cases) assert.equal(format.folderOf(path), folder, String(path));
});

test('redo sends again what undo took back, in order, until a new edit', () => {
  const edit = (n) => ({ kind: 'edit', request: n });
  const run = (events, from = editor.NO_HISTORY) => events.reduce(editor.nextHistory, from);
  const cases = [
    // [events, done, undone]
    [[edit(1), edit(2), { kind: 'undo' }], [1], [2]],
    [[edit(1), edit(2), { kind: 'undo' }, { kind: 'undo' }], [], [2, 1]],
    [[edit(1), edit(2), { kind: 'undo' }, { kind: 'undo' }, { kind: 'redo' }], [1], [2]],
    [[edit(1), edit(2), { kind: 'undo' }, { kind: 'undo' }, { kind: 'redo' }, { kind: 'redo' }], [1, 2], []],
    // a new edit ends the redo
    [[edit(1), { kind: 'undo' }, edit(3)], [3], []],
    // nothing to redo: unchanged
    [[edit(1), { kind: 'redo' }], [1], []],
    // an undo of a step of an earlier visit leaves nothing to redo in order
    [[edit(1), { kind: 'undo' }, { kind: 'undo' }], [], []],
  ];
  for (const [events, done, undone] of cases) {
    assert.deepEqual(run(events), { done, undone }, JSON.stringify(events));
  }
  // As deep as the take's undo file.
  const many = run(Array.from({ length: editor.UNDO_LIMIT + 5 }, (_, i) => edit(i)));
  assert.equal(many.done.length, editor.UNDO_LIMIT);
  assert.equal(many.done[0], 5);
});

test('a failed update check is one plain sentence', () => {
  const failed = (error) => ({ status: 'unavailable', error });
  const cases = [
    [failed('https://kestrova.io/latest.json: Dns Failed: Could not resolve host: kestrova.io'),
      'Could not check for updates: no network'],
    [failed('https://kestrova.io/latest.json: Connection Failed: Failed to connect to kestrova.io port 443'),
      'Could not check for updates: no network'],
    [failed('update feed was not reachable'), 'Could not check for updates: no network'],
    [failed(''), 'Could not check for updates: no network'],
    [failed('https://kestrova.io/latest.json: Timed Out: Operation timed out after 8000 milliseconds'),
      'Could not check for updates: the update server did not answer in time'],
    [failed('https://kestrova.io/latest.json: status code 503'),
      'Could not check for updates: the update server answered with status 503'],
    [failed('update feed was not json: expected value at line 1 column 1'),
      'Could not check for updates: the update server sent nothing Kestrova can read'],
    [{ status: 'up-to-date', error: '' }, ''],
    [null, ''],
  ];
  for (const [status, sentence] of cases) assert.equal(updates.updateFailure(status), sentence, JSON.stringify(status));
});

test('the recording folder needs its own field only where it names another folder', () => {
  const cases = [['', '/v', false], ['  ', '/v', false], ['/v', '/v', false], ['/v/', '/v', false],
    ['/w', '/v', true], ['/w', '', false], ['/', '/', false]];
  for (const [recording, library, separate] of cases) {
    assert.equal(settings.separateRecordingFolder(recording, library), separate, `${recording} ${library}`);
  }
});

test('the transcript hint and the captions reason', () => {
  assert.notEqual(take.transcriberHint({ state: 'unavailable', reason: 'no local transcriber is installed' }), '');
  assert.equal(take.transcriberHint({ state: 'unavailable', reason: 'whisper is installed and no local Whisper model was found.' }), '');
  assert.equal(take.transcriberHint({ state: 'ready', reason: '', cues: [] }), '');
  const blocked = 'No captions yet: Generate them first.';
  const docs = [[null, blocked], [{ status: { state: 'unavailable', reason: 'x', cues: [] } }, blocked],
    [{ status: { state: 'ready', cues: [] } }, blocked], [{ status: { state: 'ready', cues: [{ text: 'a' }] } }, '']];
  for (const [doc, reason] of docs) assert.equal(take.captionsBlocked(doc), reason, JSON.stringify(doc));
});

test('a system-wide chord needs a modifier other than Shift, or an F key', () => {
  const refused = keys.BARE_GLOBAL_CHORD;
  const cases = [['Backspace', refused], ['Delete', refused], ['P', refused], ['Shift+P', refused], ['Space', refused],
    ['Shift+Backspace', refused], ['F5', ''], ['Shift+F12', ''], ['CommandOrControl+Shift+P', ''], ['Alt+P', ''],
    ['Super+Backspace', ''], ['CommandOrControl+Backspace', ''],
    // Not a chord the page can read: the back end's registration has the last word.
    ['Foo+P', ''], ['', '']];
  for (const [chord, reason] of cases) assert.equal(keys.globalChordRefusal(chord), reason, chord);
});

test('Go live says why it waits', () => {
  const ready = { state: 'idle', recording: false, busy: '', url: 'rtmp://h/live/k' };
  const cases = [
    [{}, ''],
    [{ url: '  ' }, 'Enter an RTMP, RTMPS or WHIP address first.'],
    [{ recording: true, url: '' }, 'Stop the recording before going live.'],
    [{ busy: 'Testing the destination' }, 'Busy: Testing the destination.'],
    [{ state: 'live', url: '' }, ''],
  ];
  for (const [change, reason] of cases) assert.equal(live.goLiveBlocked({ ...ready, ...change }), reason, JSON.stringify(change));
});

test('a scene that needs a camera says so only once the cameras are listed as none', () => {
  const cases = [[[], 'screen_and_camera', true], [[], 'camera', true], [[], 'screen', false],
    [null, 'camera', false], [[{ index: 0 }], 'camera', false]];
  for (const [cameras, scene, missing] of cases) {
    assert.equal(camera.cameraMissing({ scene }, cameras), missing, `${scene} ${JSON.stringify(cameras)}`);
  }
  assert.equal(camera.cameraMissing(null, []), false);
});

test('a transcription answer tells whether the transcriber is missing', () => {
  const cases = [[{ state: 'unavailable', reason: 'no local transcriber is installed' }, true],
    [{ state: 'unavailable', reason: 'whisper is installed but did not return aligned words' }, false],
    [{ state: 'ready', reason: '', cues: [{ text: 'a' }] }, false], [{ state: 'deferred', reason: 'later' }, false],
    [null, null], [undefined, null]];
  for (const [status, missing] of cases) assert.equal(take.transcriberMissing(status), missing, JSON.stringify(status));
});

test('an export is named after its take', () => {
  const cases = [['/r/take-1-export.mp4', 'take-1.mp4'], ['/r/take-1.mp4', ''], ['/r/-export.mp4', ''],
    ['take-2-export.mp4', 'take-2.mp4'], ['', ''], [null, '']];
  for (const [path, made] of cases) assert.equal(library.exportOf(path), made, String(path));
});

test('chords are shown the Linux way', () => {
  const cases = [['CommandOrControl+Shift+R', 'Ctrl+Shift+R'], ['CmdOrCtrl+Alt+F5', 'Ctrl+Alt+F5'],
    ['Super+Plus', 'Super+Plus'], ['Ctrl++', 'Ctrl++'], ['Z', 'Z'], ['Shift+[', 'Shift+['], ['Foo+R', 'Foo+R'], ['', '']];
  for (const [stored, shown] of cases) assert.equal(keys.shownChord(stored), shown, stored);
});
