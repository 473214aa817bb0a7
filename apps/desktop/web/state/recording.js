import { createStore } from '../core/store.js';
import { call } from '../core/ipc.js';
import { onEvent } from '../core/events.js';

// The quick recording as the page knows it: idle -> starting -> recording -> stopping -> idle. Nothing can be
// asked about it; it follows the answers of start_recording / stop_recording and the "recording-state" event.
//   state     'idle' | 'starting' | 'recording' | 'stopping'
//   since     when the running take's clock started (ms), null when unknown ("already recording")
//   sentence  the last failure, shown under the Record button
//   stoppedAt when a take last ended with a saved file (ms), 0 before
export const initialRecord = { state: 'idle', since: null, sentence: '', stoppedAt: 0 };

const RUNNING = new Set(['recording', 'already recording']);
const ENDED = new Set(['stopped', 'idle']);

function fromText(s, text, at) {
  if (RUNNING.has(text)) {
    const since = s.state === 'recording' || s.state === 'stopping' ? (s.since ?? (text === 'recording' ? at : null))
      : text === 'recording' ? at : null;
    // A start that answers after a stop was sent keeps the page waiting for the stop.
    if (s.state === 'stopping') return { ...s, since };
    return { ...s, state: 'recording', since, sentence: '' };
  }
  if (ENDED.has(text)) {
    return { ...s, state: 'idle', since: null, sentence: '', stoppedAt: text === 'stopped' ? at : s.stoppedAt };
  }
  // Any other text is a failed start or stop: no take runs afterwards.
  return { ...s, state: 'idle', since: null, sentence: String(text) };
}

// Pure: the next record state. Actions: {type: 'start'} and {type: 'stop'} when the user asks;
// {type: 'answer', text, at} for a command's answer; {type: 'event', text, at} for "recording-state";
// {type: 'error', sentence} for a rejected start or stop.
export function recordReducer(s, a) {
  switch (a.type) {
    case 'start':
      return s.state === 'idle' ? { ...s, state: 'starting', sentence: '' } : s;
    case 'stop':
      return s.state === 'starting' || s.state === 'recording' ? { ...s, state: 'stopping', sentence: '' } : s;
    case 'answer':
    case 'event':
      return fromText(s, String(a.text), a.at ?? Date.now());
    case 'error':
      return { ...s, state: 'idle', since: null, sentence: String(a.sentence) };
    default:
      return s;
  }
}

export const record = createStore(initialRecord);

function dispatch(action) {
  record.set((s) => recordReducer(s, action));
}

onEvent('recording-state', (payload) => dispatch({ type: 'event', text: payload, at: Date.now() }));

// Record with the studio's output controls.
export async function startRecording(output) {
  if (record.get().state !== 'idle') return;
  dispatch({ type: 'start' });
  try {
    const text = await call('start_recording', {
      quick: true, longEdge: output.longEdge, fps: output.fps, highQuality: output.highQuality,
    }, 'record');
    dispatch({ type: 'answer', text, at: Date.now() });
  } catch (sentence) {
    dispatch({ type: 'error', sentence });
  }
}

// Stop: sent at once, also while the start still waits; it waits its turn on the command thread.
export async function stopRecording() {
  const before = record.get().state;
  if (before !== 'starting' && before !== 'recording') return;
  dispatch({ type: 'stop' });
  try {
    const text = await call('stop_recording', undefined, 'record');
    dispatch({ type: 'answer', text, at: Date.now() });
  } catch (sentence) {
    dispatch({ type: 'error', sentence });
  }
}

export function isRunning(state = record.get().state) {
  return state !== 'idle';
}
