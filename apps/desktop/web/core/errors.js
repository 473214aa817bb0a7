import { createStore } from './store.js';

const KEEP = 50;

// The messages log: the last 50 records { at, command, sentence } of pollers, events and page faults.
export const messages = createStore([]);

// The error line of each place: where -> { command, sentence, at }.
export const errorLines = createStore({});

export function logMessage(command, sentence) {
  messages.set((list) => [...list, { at: Date.now(), command, sentence: String(sentence) }].slice(-KEEP));
}

// Keeps a rejected call's sentence for the error line of `where` (and the log when no line shows it).
export function recordError(where, command, sentence) {
  const record = { command, sentence: String(sentence), at: Date.now() };
  errorLines.set((lines) => ({ ...lines, [where]: record }));
  return record;
}

// The back end's fixed words after which a failure goes on with the tool's output (ffmpeg's last lines) or the
// technical notes that come before it.
const DETAILS_AFTER = ['encoder failed. ', 'Linux ffmpeg capture failed. '];

// Pure: an error's sentence and what follows it to be shown folded: the part after the first of
// DETAILS_AFTER, else after the first line break; '' when there is none.
export function splitDetails(text) {
  const t = String(text ?? '');
  const found = DETAILS_AFTER.map((m) => [t.indexOf(m), m]).filter(([at]) => at >= 0).sort((a, b) => a[0] - b[0])[0];
  const cut = found ? found[0] + found[1].trimEnd().length : t.indexOf('\n');
  if (cut < 0) return { sentence: t, details: '' };
  const details = t.slice(cut).trim();
  return details ? { sentence: t.slice(0, cut).trim(), details } : { sentence: t.trim(), details: '' };
}

export function clearError(where) {
  if (!(where in errorLines.get())) return;
  errorLines.set((lines) => {
    const { [where]: _gone, ...rest } = lines;
    return rest;
  });
}

// A poller's or event's sentence, logged once until it changes.
const lastOf = new Map();
export function logOnce(key, command, sentence) {
  const text = sentence == null ? null : String(sentence);
  if (lastOf.get(key) === text) return;
  lastOf.set(key, text);
  if (text !== null) logMessage(command, text);
}

// Page faults: uncaught errors, rejected promises nobody handled, console.error. The driver has no browser
// log, so the page keeps them where a test can read them (window.__kestrovaFaults) and in the log.
export function collectFaults() {
  const faults = [];
  Object.defineProperty(window, '__kestrovaFaults', { value: faults, configurable: true });
  const add = (kind, detail) => {
    const text = `${kind}: ${detail}`;
    faults.push(text);
    logMessage('page', text);
  };
  const describe = (value) => (value instanceof Error ? `${value.message}\n${value.stack || ''}` : String(value));
  window.addEventListener('error', (e) => add('error', e.error ? describe(e.error) : `${e.message} (${e.filename}:${e.lineno})`));
  window.addEventListener('unhandledrejection', (e) => add('unhandled rejection', describe(e.reason)));
  const original = console.error.bind(console);
  console.error = (...args) => {
    add('console.error', args.map(describe).join(' '));
    original(...args);
  };
}
