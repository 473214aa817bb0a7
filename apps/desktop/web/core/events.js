import { listen } from './ipc.js';
import { logMessage } from './errors.js';

// The six events of the back end, each listened to once; the stores subscribe here.
export const EVENTS = ['quit-install', 'check-update', 'recording-state', 'prompter-paused', 'desktop-auth',
  'stream-state'];

const handlers = new Map(EVENTS.map((e) => [e, new Set()]));

export function onEvent(event, handler) {
  handlers.get(event).add(handler);
  return () => handlers.get(event).delete(handler);
}

function deliver(event, payload) {
  for (const handler of Array.from(handlers.get(event))) {
    try {
      handler(payload);
    } catch (err) {
      console.error(`handling ${event} failed:`, err);
    }
  }
}

export async function startEvents() {
  await Promise.all(EVENTS.map((event) => listen(event, (e) => deliver(event, e.payload))
    .catch((sentence) => logMessage(`listen ${event}`, sentence))));
}
