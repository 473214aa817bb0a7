import { call, invoke } from '../core/ipc.js';

// The take's caption document as the catalog keeps it, and the catalog's caption actions on it.

// The stored document of `path`, or null.
export async function storedCaptions(path) {
  const view = await invoke('studio_catalog', { action: 'get' });
  return (view.captions || {})[path] || null;
}

// One caption action ("captions_generate", "captions_edit", "captions_style", "captions_export") on the take;
// its refusal goes to the captions' error line.
export function captionsAction(action, path, payload) {
  return call('studio_catalog', { action, payload: { path, ...payload } }, 'captions');
}
