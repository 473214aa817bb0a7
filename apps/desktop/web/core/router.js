import { createStore } from './store.js';

// Hash routes: "#/studio", "#/settings/shortcuts". `route` holds { path, parts }.
function parse(hash) {
  const path = (hash || '').replace(/^#/, '') || '/studio';
  const parts = path.split('/').filter(Boolean).map(decodeURIComponent);
  return { path, parts };
}

export const route = createStore(parse(window.location.hash));

window.addEventListener('hashchange', () => route.set(parse(window.location.hash)));

export function navigate(path) {
  if (window.location.hash === `#${path}`) return;
  window.location.hash = path;
}
