import { createStore } from '../core/store.js';
import { invoke } from '../core/ipc.js';
import { record } from './recording.js';
import { libraryEntries } from './library.js';

// The take that the last stop saved: the library entry that was not there when the take began (the newest of
// them), else the newest entry.
export const lastTake = createStore({ path: '' });

// The take last shown on the take screen and the view it was shown in ("review" or "edit"); the rail links to it.
export const openTake = createStore({ path: '', mode: 'review' });

// Pure: the new take among the rows after a stop.
export function newTake(before, after) {
  const known = new Set(before);
  const fresh = after.filter((row) => !known.has(row.path));
  const pool = fresh.length ? fresh : after;
  let best = null;
  for (const row of pool) if (!best || (row.created_unix_ms ?? 0) >= (best.created_unix_ms ?? 0)) best = row;
  return best ? best.path : '';
}

export function watchTakes() {
  let before = null;
  let state = record.get().state;
  let stoppedAt = record.get().stoppedAt;
  return record.subscribe(async (r) => {
    const was = state;
    state = r.state;
    if (was === 'idle' && r.state !== 'idle') {
      before = null;
      libraryEntries().then((rows) => { before = rows.map((row) => row.path); });
    }
    if (r.stoppedAt !== stoppedAt) {
      stoppedAt = r.stoppedAt;
      const rows = await libraryEntries();
      lastTake.set({ path: newTake(before || [], rows) });
    }
  });
}

// Pure: the take the "editor" shortcut opens: the take on screen, else the selected one (the library card that
// holds the focus), else the take the last stop saved, else the newest listed take; '' when there is none.
export function editorTarget({ shown = '', selected = '', last = '', newest = '' }) {
  return shown || selected || last || newest || '';
}

// What the program looks for when it finds no transcriber (the environment it reads at start).
export const TRANSCRIBER_HINT = 'Kestrova looks for a whisper, whisper-cli or faster-whisper program in WHISPER_PATH '
  + 'or on the PATH, with its model file in KESTROVA_WHISPER_MODEL; or for kestro-parakeet in KESTROVA_PARAKEET_BIN '
  + 'or on the PATH, with its model in KESTROVA_PARAKEET_MODEL. Set them and start Kestrova again.';

// Whether the last transcription the program ran found no transcriber: Transcribe and Generate wait then, with
// the reason and the hint beside them. No command says it beforehand; every fresh answer of a transcription
// (opening the review runs one) tells it anew.
export const transcriber = createStore({ missing: false });

export const NO_TRANSCRIBER = 'no local transcriber is installed';

// Pure: whether a transcript status says that no transcriber was found; null when it says nothing about it
// (no status).
export function transcriberMissing(status) {
  if (!status || typeof status !== 'object') return null;
  return status.state !== 'ready' && /no local transcriber/i.test(status.reason || '');
}

export function noteTranscription(status) {
  const missing = transcriberMissing(status);
  if (missing !== null && missing !== transcriber.get().missing) transcriber.set({ missing });
}

// Pure: the hint under a transcript's reason, '' when the reason says enough on its own.
export function transcriberHint(transcript) {
  if (!transcript || transcript.state === 'ready') return '';
  return /no local transcriber/i.test(transcript.reason || '') ? TRANSCRIBER_HINT : '';
}

// Pure: why the captions cannot be exported or burned in yet, '' when they can.
export function captionsBlocked(doc) {
  const status = doc && doc.status;
  if (!status || status.state !== 'ready' || !(status.cues || []).length) {
    return 'No captions yet: Generate them first.';
  }
  return '';
}

// The review's recovery note. Opening a take in the review notes an "edit" at once; a take only looked at is not
// being edited, so the note is finished as soon as the review has read the take, noted again at the first change
// that is not saved yet, and finished by saving. Answers are dropped, as the back end's own callers do.
export function finishReviewNote(path) {
  return invoke('studio_catalog', { action: 'finish_recovery', payload: { path } }).catch(() => undefined);
}

export function noteReviewEdit(path) {
  return invoke('studio_catalog', { action: 'note_recovery', payload: { kind: 'edit', path } }).catch(() => undefined);
}
