import { createStore } from '../core/store.js';
import { call, invoke } from '../core/ipc.js';

export const TABS = ['updates', 'recording', 'permissions', 'shortcuts', 'brand'];

// The catalog's 13 shortcut actions with their labels and default chords, in the order the screen lists them.
export const SHORTCUT_ACTIONS = [
  ['record', 'Record', 'CommandOrControl+Shift+R'], ['stop', 'Stop', 'CommandOrControl+Shift+R'],
  ['pause', 'Pause prompter', 'CommandOrControl+Shift+P'], ['bubble_hide', 'Hide camera bubble', 'CommandOrControl+Shift+H'],
  ['library', 'Library', 'CommandOrControl+Shift+Y'], ['editor', 'Editor', 'CommandOrControl+Shift+E'],
  ['go_live', 'Go live', 'CommandOrControl+Shift+L'], ['player_play', 'Play or pause', 'Space'],
  ['player_prev', 'Previous player step', 'ArrowLeft'], ['player_next', 'Next player step', 'ArrowRight'],
  ['zoom_nearest', 'Zoom toggle', 'Z'], ['seek_prev', 'Previous click', '['], ['seek_next', 'Next click', ']'],
];

// The actions whose chords the program grabs for the whole desktop.
export const GLOBAL_SHORTCUTS = ['record', 'pause', 'bubble_hide'];

// The settings snapshot of the catalog ("settings_get").
export const settings = createStore({ snapshot: null });

export async function loadSettings() {
  const snapshot = await call('studio_catalog', { action: 'settings_get' }, 'settings');
  settings.patch({ snapshot });
  return snapshot;
}

// A changed binding is stored, the system-wide shortcuts are registered again, and the snapshot is read anew.
export async function setShortcut(action, keys) {
  try {
    await call('studio_catalog', { action: 'set_shortcut', payload: { action, keys } }, `shortcut-${action}`);
    await call('apply_shortcuts', undefined, `shortcut-${action}`);
  } finally {
    await loadSettings().catch(() => undefined);
  }
}

export async function resetShortcuts() {
  try {
    await call('studio_catalog', { action: 'reset_shortcuts' }, 'shortcuts');
    await call('apply_shortcuts', undefined, 'shortcuts');
  } finally {
    await loadSettings().catch(() => undefined);
  }
}

// Pure: whether the catalog's recording folder needs a field of its own beside the library (storage) folder:
// only while it names another folder. A blank one is the library folder.
export function separateRecordingFolder(recordingFolder, libraryFolder) {
  const plain = (folder) => String(folder || '').trim().replace(/(.)\/+$/, '$1');
  const recording = plain(recordingFolder);
  return recording !== '' && plain(libraryFolder) !== '' && recording !== plain(libraryFolder);
}

export async function setFolder(folder) {
  await call('studio_catalog', { action: 'settings_set', payload: { folder } }, 'folder');
  await loadSettings();
}

export async function saveBrand(kit) {
  await call('studio_catalog', { action: 'save_brand', payload: { kit } }, `brand-${kit.id}`);
  await loadSettings();
}

export function defaultLayout() {
  return invoke('default_layout');
}

export function setDefaultLayout(layout) {
  return call('set_default_layout', { layout }, 'default-layout');
}

// Read-only reports of the settings screens; each answers what the back end says.
export const appVersion = () => invoke('plugin:app|version');
export const permissionReport = () => invoke('permission_status');
export const previewToolsReport = () => invoke('preview_tools_check');
