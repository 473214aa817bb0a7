import { createStore } from '../core/store.js';
import { call } from '../core/ipc.js';
import { onEvent } from '../core/events.js';

// The desktop token of the last sign-in. Kept in memory only: never stored, never logged.
export const auth = createStore({ token: '', asked: false });

onEvent('desktop-auth', (payload) => {
  if (typeof payload === 'string' && payload) auth.set({ token: payload, asked: false });
});

export async function signIn() {
  await call('begin_desktop_auth', {}, 'sign-in');
  auth.patch({ asked: true });
}
