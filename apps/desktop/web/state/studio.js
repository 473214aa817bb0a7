import { createStore } from '../core/store.js';
import { call, invoke } from '../core/ipc.js';
import { logMessage } from '../core/errors.js';
import { preview } from './preview.js';

// The studio's set-up as the back end answers it. Every change goes through a command and is read back.
export const studio = createStore({
  loaded: false,
  picture: null,          // StudioPicture
  support: { hide_self: false, hevc: false, project: false, wayland: false },
  sources: [],            // SourceDto
  auto: null,
  microphones: [],        // MicrophoneDto
  presets: [],
  activePreset: '',
  chosen: null,           // the last choice of this page: { kind, id } (the picture cannot name display 0)
  hideSelfTouched: false,
  hideSelf: false,
});

export const LAYOUTS = [
  ['pip', 'Picture in picture'], ['side_by_side', 'Side by side'], ['full', 'Screen only'],
  ['full_camera', 'Camera only'], ['three_way', 'Three way'], ['grid', 'Grid'],
  ['presenter_slides', 'Presenter and slides'], ['custom', 'Custom'], ['smart', 'Smart'],
];
export const SCENES = [['screen', 'Screen'], ['camera', 'Camera'], ['screen_and_camera', 'Screen and camera']];
export const LONG_EDGES = [1280, 1920, 2560, 3840];
export const RATES = [30, 60];

export async function readPicture() {
  const picture = await call('studio_picture', undefined, 'studio');
  studio.patch({ picture });
  return picture;
}

export async function readSources() {
  const includePrivate = !preview.get().hidePrivate;
  const list = await call('list_sources', { includePrivate }, 'source');
  studio.patch({ sources: list.sources, auto: list.auto });
  return list;
}

function takePresets(answer) {
  if (answer && Array.isArray(answer.presets)) {
    studio.patch({ presets: answer.presets, activePreset: answer.activePreset ?? '' });
  }
}

let firstListing = true;

export async function loadStudio() {
  studio.patch({ loaded: false });
  const support = await invoke('capture_support');
  studio.patch({ support, hideSelf: studio.get().hideSelfTouched ? studio.get().hideSelf : support.hide_self });
  await readPicture().catch(() => undefined);
  const list = await readSources().catch(() => null);
  const microphones = await invoke('list_microphones').catch(() => []);
  studio.patch({ microphones });
  const view = await call('studio_catalog', { action: 'get' }, 'presets').catch(() => null);
  takePresets(view);
  studio.patch({ loaded: true });
  if (list && firstListing) {
    firstListing = false;
    await reopenSavedSource(list);
  }
}

// The source an outside client last named, once, when it is listed.
async function reopenSavedSource(list) {
  const saved = await invoke('saved_preview_source', { includePrivate: !preview.get().hidePrivate })
    .catch(() => 'display:any');
  if (saved === 'display:any') return;
  const hit = list.sources.find((s) => `${s.kind}:${s.id}` === saved);
  if (hit) await chooseSource(hit.kind, hit.id).catch(() => undefined);
}

// A display choice first becomes the set-up's display list; "any" empties it.
export async function chooseSource(kind, id) {
  const displays = kind === 'display' ? [id] : [];
  await call('studio_catalog', { action: 'set_preset_displays', payload: { displays } }, 'source')
    .then(takePresets);
  try {
    await call('set_source', { kind, id }, 'source');
    studio.patch({ chosen: { kind, id } });
  } finally {
    await readPicture().catch(() => undefined);
  }
}

export async function setNickname(id, name) {
  await call('set_display_name', { id, name }, `nickname-${id}`);
  await readSources();
}

export async function setPin(kind, id, on) {
  await call('set_source_pin', { kind, id, on }, `pin-${kind}-${id}`);
  await readSources();
}

export async function setScene(scene) {
  await call('switch_scene', { scene }, 'scene').finally(() => readPicture().catch(() => undefined));
}

// set_capture with one change; `where` names the error line; the picture is read back either way.
export async function setCapture(args, where) {
  await call('set_capture', args, where).finally(() => readPicture().catch(() => undefined));
}

export async function setHideSelf(on) {
  studio.patch({ hideSelfTouched: true, hideSelf: on });
  await setCapture({ hideSelf: on }, 'capture');
}

export async function setOutput(args) {
  await call('set_output_settings', args, 'output').finally(() => readPicture().catch(() => undefined));
}

export function outputOf(picture) {
  return {
    longEdge: picture ? picture.output_long_edge : 1920,
    fps: picture ? picture.fps : 30,
    highQuality: picture ? picture.high_quality : false,
  };
}

// Presets: the list and the active one come from every answer.
export async function savePreset() {
  takePresets(await call('save_studio_preset', {}, 'presets'));
}

export async function updatePreset(id, name) {
  const picture = studio.get().picture;
  await call('set_output_settings', outputOf(picture), 'presets');
  takePresets(await call('save_studio_preset', { id, name }, 'presets'));
}

export async function applyPreset(id) {
  try {
    takePresets(await call('apply_studio_preset', { id }, 'presets'));
  } finally {
    await readPicture().catch(() => undefined);
    // A failed apply may still have made the preset active in the catalog.
    const view = await invoke('studio_catalog', { action: 'get' }).catch(() => null);
    takePresets(view);
  }
}

export async function renamePreset(id, name) {
  takePresets(await call('rename_studio_preset', { id, name }, 'presets'));
}

export async function deletePreset(id) {
  takePresets(await call('delete_studio_preset', { id }, 'presets'));
}

// The catalog rows (takes) now, for finding the take a stop has added.
export async function takeRows() {
  const view = await invoke('studio_catalog', { action: 'get' }).catch((sentence) => {
    logMessage('studio_catalog', sentence);
    return null;
  });
  return view && Array.isArray(view.rows) ? view.rows : [];
}
