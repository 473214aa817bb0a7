import { invoke } from '../core/ipc.js';
import { installKeys } from '../core/keys.js';
import { settings } from './settings.js';

// The in-window shortcuts: the catalog's bindings (the Settings snapshot once it is loaded, so a change made there
// counts at once; before that the catalog read at start) matched against key presses outside text fields.
let startBindings = {};

export async function loadBindings() {
  const view = await invoke('studio_catalog', { action: 'get' });
  startBindings = (view && view.shortcuts && view.shortcuts.bindings) || {};
}

export function bindings() {
  const snapshot = settings.get().snapshot;
  return (snapshot && snapshot.shortcuts) || startBindings;
}

// handlers: catalog action -> function; answers the function that removes them.
export function installShortcuts(handlers) {
  loadBindings().catch(() => undefined);
  return installKeys(bindings, handlers);
}
