import { createStore } from '../core/store.js';
import { call } from '../core/ipc.js';
import { onEvent } from '../core/events.js';

// Going live as the page knows it: idle -> starting -> live -> stopping -> idle. It follows the answers of
// start_stream / stop_stream and the "stream-state" event ("stopped", or "failed: " and the reason).
//   state     'idle' | 'starting' | 'live' | 'stopping'
//   since     when the stream went live (ms), null otherwise
//   sentence  the last failure (the text after "failed: " of the event, or a refused start)
//   stats     the last stream_stats answer while live
export const initialLive = { state: 'idle', since: null, sentence: '', stats: null };

// Pure: the next live state. Actions: {type: 'start'}, {type: 'stop'}, {type: 'answer', text, at} for an
// answer of start_stream or stop_stream, {type: 'event', text} for "stream-state", {type: 'error', sentence}
// for a rejected start, {type: 'stats', stats}.
export function liveReducer(s, a) {
  switch (a.type) {
    case 'start':
      return s.state === 'idle' ? { ...s, state: 'starting', sentence: '', stats: null } : s;
    case 'stop':
      return s.state === 'starting' || s.state === 'live' ? { ...s, state: 'stopping' } : s;
    case 'answer': {
      const text = String(a.text);
      if (text === 'started') {
        // A start that answers after a stop was sent keeps the page waiting for the stop.
        return s.state === 'stopping' ? s : { ...s, state: 'live', since: a.at ?? Date.now(), sentence: '' };
      }
      if (text === 'stopped') return { ...s, state: 'idle', since: null };
      return s;
    }
    case 'event': {
      const text = String(a.text);
      if (text === 'stopped') return { ...s, state: 'idle', since: null };
      if (text.startsWith('failed: ')) return { ...s, state: 'idle', since: null, sentence: text.slice(8) };
      return s;
    }
    case 'error':
      return { ...s, state: 'idle', since: null, sentence: String(a.sentence) };
    case 'stats':
      return s.state === 'live' ? { ...s, stats: a.stats } : s;
    default:
      return s;
  }
}

// A destination test passed exactly when its text holds these words.
export function testPassed(text) {
  return typeof text === 'string' && text.includes('Nothing was published');
}

// Pure: why Go live cannot run now ('' when it can, or while a stream runs and Stop is what there is to do).
// `busy` is the label of the long command that holds the command thread, '' when none does.
export function goLiveBlocked({ state, recording, busy, url }) {
  if (state !== 'idle') return '';
  if (recording) return 'Stop the recording before going live.';
  if (busy) return `Busy: ${busy}.`;
  if (!String(url ?? '').trim()) return 'Enter an RTMP, RTMPS or WHIP address first.';
  return '';
}

// Pure: whether the back end joins KESTROVA_STREAM_KEY to this address when it streams: a WHIP address without
// its own bearer or authorization value, an RTMP address that names only its application. An address that
// already names the stream needs no key.
export function takesStreamKey(url) {
  const address = String(url ?? '').trim();
  const sep = address.indexOf('://');
  if (sep < 0) return false;
  const scheme = address.slice(0, sep);
  const after = address.slice(sep + 3);
  if (scheme === 'http' || scheme === 'https') {
    const query = after.split('#')[0].split('?').slice(1).join('?');
    return !query.split('&').some((pair) => {
      const [name, value = ''] = pair.split('=');
      return (name === 'bearer' || name === 'authorization') && value !== '';
    });
  }
  if (scheme === 'rtmp' || scheme === 'rtmps') {
    const part = after.split(/[?#]/)[0];
    const slash = part.indexOf('/');
    if (slash <= 0) return false;
    return part.slice(slash + 1).split('/').filter((s) => s).length === 1;
  }
  return false;
}

const DAY_MS = 1440 * 60 * 1000;

// How a saved destination's last test reads now: 'not tested', 'passed', 'failed' or 'stale'.
export function presetState(preset, now = Date.now()) {
  if (!preset.lastTest || !preset.lastTestUnixMs) return 'not tested';
  if (!testPassed(preset.lastTest)) return 'failed';
  return now - preset.lastTestUnixMs > DAY_MS ? 'stale' : 'passed';
}

export const live = createStore(initialLive);
// The saved destinations, as the last preset command answered them.
export const destinations = createStore({ list: [], loaded: false });

function dispatch(action) {
  live.set((s) => liveReducer(s, action));
}

onEvent('stream-state', (payload) => dispatch({ type: 'event', text: payload }));

export async function startStream(url, output) {
  if (live.get().state !== 'idle') return;
  dispatch({ type: 'start' });
  try {
    const text = await call('start_stream', {
      url, longEdge: output.longEdge, fps: output.fps, highQuality: output.highQuality,
    }, 'live-start');
    dispatch({ type: 'answer', text, at: Date.now() });
  } catch (sentence) {
    dispatch({ type: 'error', sentence });
  }
}

export async function stopStream() {
  const before = live.get().state;
  if (before !== 'starting' && before !== 'live') return;
  dispatch({ type: 'stop' });
  try {
    // "stopped": the stream is ending; its "stream-state" comes after and changes nothing more.
    const text = await call('stop_stream', undefined, 'live-start');
    dispatch({ type: 'answer', text, at: Date.now() });
  } catch (sentence) {
    dispatch({ type: 'error', sentence });
  }
}

export async function readStats() {
  const stats = await call('stream_stats', undefined);
  dispatch({ type: 'stats', stats });
  return stats;
}

function listed(list) {
  destinations.set({ list, loaded: true });
  return list;
}

export async function loadDestinations() {
  return listed(await call('list_stream_presets', undefined, 'live-presets'));
}

export async function saveDestination(name, url) {
  return listed(await call('save_stream_preset', { name, url }, 'live-save'));
}

// Tests one address; the test's text either way (a failure is a rejection of test_stream). The outcome is
// stored with the saved destination of that address, if any.
export async function testDestination(url) {
  let text;
  let passed;
  try {
    text = await call('test_stream', { url });
    passed = testPassed(text);
  } catch (sentence) {
    text = String(sentence);
    passed = false;
  }
  try {
    listed(await call('remember_stream_test', { url, result: text }, 'live-presets'));
  } catch {
    // shown as the list's error line
  }
  return { text, passed };
}

export async function testAllDestinations() {
  return listed(await call('test_all_stream_presets', undefined, 'live-presets'));
}

export async function keyStatus() {
  return call('stream_key_status', undefined);
}

// ---------------------------------------------------------------------------------------------
// LiveKit ingresses (through the lk tool on the back end)

export const INSTALL_HINT = 'Install the LiveKit CLI (lk)';

//   saved      the remembered ingress {ingress_id, name, created_ms}
//   list       the server's ingresses; inUse the id of the ingress in use; status its status reply
//   saveError  why the last created ingress was not remembered ('' when it was)
export const livekit = createStore({ saved: null, list: [], inUse: '', status: null, statusError: '', saveError: '' });

// How a state text is shown: 'error', 'publishing', 'buffering', 'inactive' or ''.
export function ingressLook(state) {
  const s = String(state || '').toUpperCase();
  if (s.includes('ERROR') || s.includes('FAIL')) return 'error';
  if (s.includes('PUBLISH')) return 'publishing';
  if (s.includes('BUFFER')) return 'buffering';
  if (s.includes('INACTIVE')) return 'inactive';
  return '';
}

export async function loadSavedIngress() {
  const saved = await call('livekit_ingress_saved', undefined);
  livekit.patch({ saved });
  return saved;
}

export async function listIngresses() {
  const list = await call('list_livekit_ingresses', undefined, 'livekit');
  livekit.patch({ list });
  return list;
}

export async function ingressStatus(id) {
  try {
    const status = await call('livekit_ingress_status', { id });
    livekit.patch({ status, statusError: '' });
  } catch {
    livekit.patch({ status: null, statusError: 'Status unavailable' });
  }
}

// Create or reuse: the answer's address and key for the stream form.
export async function createIngress(room, transcode) {
  const dto = await call('create_livekit_ingress', {
    name: 'kestrova', room: room.trim() || 'kestrova', enableTranscoding: transcode,
  }, 'livekit');
  livekit.patch({ saveError: dto.save_error || '' });
  if (dto.saved && dto.ingress_id) {
    livekit.patch({ inUse: dto.ingress_id });
    await loadSavedIngress().catch(() => undefined);
  }
  listIngresses().catch(() => undefined);
  return dto;
}

export async function reuseIngress() {
  const dto = await call('reuse_livekit_ingress', undefined, 'livekit');
  livekit.patch({ saveError: dto.save_error || '' });
  if (dto.ingress_id) livekit.patch({ inUse: dto.ingress_id });
  return dto;
}

export async function forgetIngress() {
  await call('forget_saved_livekit_ingress', undefined, 'livekit');
  await loadSavedIngress().catch(() => undefined);
}

export async function deleteIngress(id) {
  await call('delete_livekit_ingress', { id }, 'livekit');
  if (livekit.get().inUse === id) livekit.patch({ inUse: '', status: null });
  await loadSavedIngress().catch(() => undefined);
  await listIngresses().catch(() => undefined);
}

// Once a stream to the LiveKit destination is live: the server's ingresses again, and the status of the one in use.
export async function afterLiveKitStart() {
  if (live.get().state !== 'live') return;
  await listIngresses().catch(() => undefined);
  const id = livekit.get().inUse;
  if (id) await ingressStatus(id);
}

export async function openCliDocs() {
  await call('open_livekit_cli_docs', undefined, 'livekit');
}

// The address with a bearer token joined as its "bearer" query pair (the WHIP token of a LiveKit ingress).
export function withBearer(url, token) {
  const u = String(url || '').trim();
  const t = String(token || '').trim();
  if (!t || !/^https?:\/\//.test(u)) return u;
  return `${u}${u.includes('?') ? '&' : '?'}bearer=${encodeURIComponent(t)}`;
}
