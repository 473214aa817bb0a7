import { createStore } from '../core/store.js';
import { call } from '../core/ipc.js';

// The open project of a per-source recording: its timeline as the back end answers it (null when no
// project is open), the motion plan, the contact sheet and the posters of its bubble segments. Every change
// goes through a command and the store takes the answer.
export const project = createStore({ loaded: false, timeline: null, plan: null, frames: [], posters: {}, mix: '' });

export const ZOOM_PRESETS = [['tutorial', 'Tutorial'], ['demo', 'Demo'], ['talking head', 'Talking head']];
export const ZOOM_KINDS = [['single', 'Single clicks'], ['double', 'Double clicks'], ['drag', 'Drags']];
export const EASINGS = ['ease-in-out', 'linear', 'ease-in', 'ease-out'];
export const FORMATS = ['16:9', '9:16', '1:1'];

export async function loadProject() {
  const timeline = await call('studio_timeline', {}, 'project');
  project.patch({ loaded: true, timeline });
  return timeline;
}

// The zoom commands answer the whole list of events.
function takeEvents(events) {
  project.set((p) => ({ ...p, timeline: p.timeline ? { ...p.timeline, events } : p.timeline }));
}

export const suggestZooms = (preset) => call('studio_suggest_zooms', { preset }, 'project-zooms').then(takeEvents);
export const zoomKind = (kind) => call('studio_zoom_kind', { kind }, 'project-zooms').then(takeEvents);
export const setZoom = (ids, enabled) => call('studio_set_zoom', { ids, enabled }, 'project-zooms').then(takeEvents);
export const setZoomLength = (id, durationMs, easing) =>
  call('studio_set_zoom_length', { id, durationMs, easing }, 'project-zooms').then(takeEvents);
export const setSelectionZoomLength = (ids, durationMs, easing) =>
  call('studio_set_selection_zoom_length', { ids, durationMs, easing }, 'project-zooms').then(takeEvents);

export async function readPlan() {
  const plan = await call('studio_motion_spec', {}, 'project-motion');
  project.patch({ plan });
}

export async function applyMotion(preset, id) {
  takeEvents(await call('studio_motion_apply', { preset, id }, 'project-motion'));
  await readPlan();
}

// The sheet is sized by the screen track's frame.
export async function contactSheet(format) {
  const frame = await call('studio_screen_frame', {}, 'project-motion');
  const frames = await call('studio_motion_contact', { format, width: frame.width, height: frame.height },
    'project-motion');
  project.patch({ frames });
}

// The bubble commands answer the segments (the split an object with them and the new id).
function takeBubbles(bubbles) {
  project.set((p) => ({ ...p, timeline: p.timeline ? { ...p.timeline, bubbles } : p.timeline }));
}

export const seedBubble = () => call('studio_seed_bubble', {}, 'project-bubbles').then(takeBubbles);
export const splitBubble = (id) =>
  call('studio_split_bubble', { id }, 'project-bubbles').then((answer) => takeBubbles(answer.bubbles));
export const resetBubble = (id) => call('studio_reset_bubble', { id }, 'project-bubbles').then(takeBubbles);
export const applyBubble = (id) => call('studio_apply_bubble', { id }, 'project-bubbles').then(takeBubbles);
export const setBubble = (id, x, y, size, shape) =>
  call('studio_set_bubble', { id, x, y, size, shape }, 'project-bubbles').then(takeBubbles);

export async function loadPoster(id) {
  const b64 = await call('studio_span_poster', { id }, 'project-bubbles');
  project.set((p) => ({ ...p, posters: { ...p.posters, [id]: posterUrl(b64) } }));
}

export async function exportMix() {
  const mix = await call('studio_export_mix', {}, 'project-mix');
  project.patch({ mix });
}

// Pure: the image address of a poster's Base64 text.
export function posterUrl(b64) {
  return `data:image/jpeg;base64,${b64}`;
}

// Pure: the ids of the markers that can take a zoom (key markers cannot).
export function zoomable(events) {
  return (events || []).filter((e) => e.kind !== 'key').map((e) => e.id);
}

// The program picture: layout, cameras and the three placed rectangles (screen, first camera, second camera) in
// percent of the picture. The studio state takes it through `set_program`; a layout switch of the open project is
// recorded with `set_session_layout`; the open project's own layout comes from `open_project_layout`.
export const REGION_NAMES = ['Screen', 'Camera', 'Guest camera'];
export const DEFAULT_REGIONS = [
  { x: 0, y: 0, width: 100, height: 100 }, { x: 70, y: 70, width: 25, height: 25 }, { x: 70, y: 40, width: 25, height: 25 },
];

export function percentRegions(regions) {
  return regions.map((r) => {
    const clamp = (v) => Math.min(100, Math.max(0, Math.round(Number(v) || 0)));
    return { x: clamp(r.x), y: clamp(r.y), width: clamp(r.width), height: clamp(r.height) };
  });
}

export async function readProjectLayout() {
  return call('open_project_layout', undefined, 'project-program');
}

export async function setProgram({ layout, cameraIndex, cameraBIndex, regions }) {
  const args = { layout };
  if (Number.isInteger(cameraIndex)) args.cameraIndex = cameraIndex;
  if (Number.isInteger(cameraBIndex)) args.cameraBIndex = cameraBIndex;
  if (regions) args.regions = percentRegions(regions);
  await call('set_program', args, 'project-program');
}

export const switchSessionLayout = (layout) => call('set_session_layout', { layout }, 'project-program');
