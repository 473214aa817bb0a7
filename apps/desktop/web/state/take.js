import { createStore } from '../core/store.js';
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
