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
