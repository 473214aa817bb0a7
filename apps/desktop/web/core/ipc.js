import { createStore } from './store.js';
import { clearError, recordError } from './errors.js';

// The front end's one road to the back end. The window installs `window.kestrova` before any page
// script runs; it is looked up on every call so that nothing here holds on to a stale bridge.

function bridge() {
  const k = window.kestrova;
  if (!k) throw new Error('The Kestrova window bridge is missing.');
  return k;
}

// Runs a command by name with an object of camelCase arguments. Resolves with the reply, rejects
// with the error sentence, word for word.
export function invoke(name, args) {
  try {
    return bridge().invoke(name, args);
  } catch (err) {
    return Promise.reject(err.message);
  }
}

// Calls `handler({ event, payload })` for every `event` the back end emits. Resolves with a
// function that stops listening.
export function listen(event, handler) {
  try {
    return bridge().listen(event, handler);
  } catch (err) {
    return Promise.reject(err.message);
  }
}

export function assetUrl(path) {
  return bridge().assetUrl(path);
}

// Tells the back end whether the window drew itself, and why not. Failures are not the page's to show.
export function reportRendered(rendered, reason) {
  return invoke('app_window_rendered', { rendered, reason }).catch(() => undefined);
}

// Commands that take long enough to name in the top strip. `blocking` ones hold the one command thread, so
// what would only queue behind them waits (pollers pause, controls are disabled).
const LONG = {
  start_recording: { label: 'Starting the recording', blocking: true },
  stop_recording: { label: 'Stopping the recording', blocking: true },
  apply_studio_preset: { label: 'Loading the preset', blocking: true },
  restart_preview_now: { label: 'Starting the preview', blocking: true },
  update_feed: { label: 'Checking for updates', blocking: false },
  start_stream: { label: 'Going live', blocking: true },
  test_stream: { label: 'Testing the destination', blocking: true },
  test_all_stream_presets: { label: 'Testing the saved destinations', blocking: true },
  publish_take: { label: 'Exporting and publishing', blocking: true },
  export_take: { label: 'Exporting the take', blocking: true },
  export_editor: { label: 'Exporting the edit', blocking: true },
  share_last: { label: 'Sharing the take', blocking: true },
  copy_to_cloud: { label: 'Copying to the cloud', blocking: true },
  choose_storage_folder: { label: 'Choosing a folder', blocking: true },
};

// The long commands in flight: [{ id, name, label, blocking, since }].
export const busy = createStore([]);
let nextBusy = 1;

export function blockingBusy(list = busy.get()) {
  return list.some((b) => b.blocking);
}

// invoke() with the page's bookkeeping: a long command is listed in `busy` while it runs; a rejection is
// kept as the error line of `where` (and cleared by the next success there). Resolves with the reply;
// rejects with the sentence, so the caller can still act on it.
export async function call(name, args, where) {
  const long = LONG[name];
  const id = nextBusy++;
  if (long) busy.set((list) => [...list, { id, name, ...long, since: Date.now() }]);
  try {
    const value = await invoke(name, args);
    if (where) clearError(where);
    return value;
  } catch (sentence) {
    if (where) recordError(where, name, sentence);
    throw sentence;
  } finally {
    if (long) busy.set((list) => list.filter((b) => b.id !== id));
  }
}

// Shows a short notice in the polite status region.
export function status(text) {
  const line = document.getElementById('status');
  if (line) line.textContent = text;
}
