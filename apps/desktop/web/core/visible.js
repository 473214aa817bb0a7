import { createStore } from './store.js';

// Whether the page is visible: a minimised or hidden window hides it (document.visibilityState).
export const pageVisible = createStore(document.visibilityState !== 'hidden');

document.addEventListener('visibilitychange', () => pageVisible.set(document.visibilityState !== 'hidden'));
