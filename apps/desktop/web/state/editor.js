import { call, invoke } from '../core/ipc.js';

// The take editor's calls and the pure rules of its timeline. The editor's document lives beside the take; every
// answer of "editor_take" is the whole view the screen draws.

// One editor request: "open", "scrub", "split", "trim", "hide", "show", "trash", "undo", "ask", "captions".
export function editTake(path, action, payload, where = 'edit') {
  return call('editor_take', { path, action, payload }, where);
}

export function exportEdit(path) {
  return call('export_editor', { path }, 'edit-export');
}

// Pure: the name of the project a take belongs to, from the catalog view: the project of the take's row, else the
// current project, else "No project" (the editor files such takes under "Quick takes").
export function projectNameFor(view, path) {
  const records = (view && view.projectRecords) || [];
  const named = (id) => {
    const found = id ? records.find((p) => p.id === id) : null;
    return found && String(found.name || '').trim() ? found.name : '';
  };
  const row = ((view && view.rows) || []).find((r) => r.path === path);
  return named(row && row.project_id) || named(view && view.currentProject) || 'No project';
}

// Pure: a whole number of ms in [0, duration] at `fraction` of the way along the timeline.
export function msAt(fraction, durationMs) {
  const f = Number.isFinite(fraction) ? Math.min(1, Math.max(0, fraction)) : 0;
  return Math.round(f * Math.max(0, durationMs || 0));
}

// Pure: the percentage of the timeline at `ms` (0 for a take of unknown length).
export function percentAt(ms, durationMs) {
  if (!(durationMs > 0)) return 0;
  return Math.min(100, Math.max(0, (ms / durationMs) * 100));
}

const STEPS = [100, 250, 500, 1000, 2000, 5000, 10000, 15000, 30000, 60000, 120000, 300000, 600000, 900000,
  1800000, 3600000];

// Pure: the ruler's marks for a take, at the smallest round step that gives at most `most` of them: [ms, ...]
// from 0, the end excluded unless it falls on a step.
export function rulerMarks(durationMs, most = 10) {
  if (!(durationMs > 0) || most < 1) return [];
  const step = STEPS.find((s) => durationMs / s <= most) ?? Math.ceil(durationMs / most / 3600000) * 3600000;
  const marks = [];
  for (let ms = 0; ms <= durationMs; ms += step) marks.push(ms);
  return marks;
}

// Pure: one SVG path over a width × height box for the waveform peaks (0..1 each): a bar per peak, mirrored
// around the middle line. '' when there are no peaks.
export function wavePath(peaks, width, height) {
  if (!Array.isArray(peaks) || peaks.length === 0 || !(width > 0) || !(height > 0)) return '';
  const mid = height / 2;
  const step = width / peaks.length;
  const r = (n) => Math.round(n * 100) / 100;
  let d = '';
  peaks.forEach((peak, i) => {
    const p = Number.isFinite(peak) ? Math.min(1, Math.max(0, peak)) : 0;
    const half = Math.max(0.5, p * mid);
    d += `M${r(i * step)} ${r(mid - half)}h${r(Math.max(step * 0.8, 0.5))}v${r(2 * half)}h${r(-Math.max(step * 0.8, 0.5))}z`;
  });
  return d;
}

// Scrubs while the playhead is dragged: `move(ms)` sends at most one scrub every `gap` ms, `end(ms)` sends the
// last position as soon as the call in flight (if any) has answered. One call is in flight at a time; a
// position that a newer one replaced before it was sent is never sent. `send(ms)` answers a promise.
export function createScrubber(send, { gap = 250, now = () => Date.now(), later = (f, ms) => setTimeout(f, ms),
  cancel = (t) => clearTimeout(t) } = {}) {
  let inFlight = false;
  let pending = null;
  let urgent = false;
  let last = -Infinity;
  let timer = null;
  const pump = () => {
    if (inFlight || pending === null) return;
    const wait = last + gap - now();
    if (!urgent && wait > 0) {
      if (timer === null) {
        timer = later(() => {
          timer = null;
          pump();
        }, wait);
      }
      return;
    }
    if (timer !== null) {
      cancel(timer);
      timer = null;
    }
    const ms = pending;
    pending = null;
    urgent = false;
    inFlight = true;
    last = now();
    Promise.resolve().then(() => send(ms)).catch(() => undefined).finally(() => {
      inFlight = false;
      pump();
    });
  };
  return {
    move(ms) {
      pending = ms;
      pump();
    },
    end(ms) {
      pending = ms;
      urgent = true;
      pump();
    },
    busy: () => inFlight || pending !== null,
  };
}

// The name of the project the take belongs to, read from the catalog (see projectNameFor).
export async function projectOfTake(path) {
  return projectNameFor(await invoke('studio_catalog', { action: 'get' }), path);
}

// The depth of the take's undo file: older steps are dropped beyond it.
export const UNDO_LIMIT = 20;

// Pure: what Redo can send again. The editor keeps no redo of its own, so the page keeps the edits it made:
// `done` the requests whose undo steps top the take's undo file (newest last), `undone` those undone since
// (the next to redo last). `event` is { kind: 'edit', request } for a new edit (which ends every redo),
// { kind: 'undo' } and { kind: 'redo' } after their answers. An undo of a step the page did not make (one of
// an earlier visit) leaves nothing that could be redone in order.
export function nextHistory(history, event) {
  const { done, undone } = history;
  if (event.kind === 'edit') return { done: [...done, event.request].slice(-UNDO_LIMIT), undone: [] };
  if (event.kind === 'undo') {
    return done.length ? { done: done.slice(0, -1), undone: [...undone, done[done.length - 1]] }
      : { done, undone: [] };
  }
  if (event.kind === 'redo' && undone.length) {
    return { done: [...done, undone[undone.length - 1]].slice(-UNDO_LIMIT), undone: undone.slice(0, -1) };
  }
  return history;
}

export const NO_HISTORY = { done: [], undone: [] };
