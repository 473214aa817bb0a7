import { createStore } from '../core/store.js';
import { call, invoke } from '../core/ipc.js';
import { readPicture, setCapture, studio } from './studio.js';

// The camera, its bubble, the remembered positions per layout and the shape looks, as the back end answers them.
export const camera = createStore({
  cameras: null,      // CameraDto list; null until listed
  selected: null,     // chosen camera index
  bubble: null,       // CameraBubbleDto of the studio's display
  remember: false,
  slots: [],          // LayoutBubbleSlotDto of the display
  looks: {},          // shape -> ShapeSettingDto
  frame: null,        // data URL of the newest camera picture
  generation: 0,
  lastLayout: 'pip',  // the layout to put back when the camera comes on again
});

export const SHAPES = [
  ['circle', 'Circle'], ['rounded-square', 'Rounded square'], ['square', 'Square'], ['cutout', 'Cutout'],
  ['widescreen', 'Widescreen'], ['portrait', 'Portrait'],
];

// The look sliders: field, label, shapes, min, max, step.
export const LOOK_SLIDERS = [
  ['crop', 'Crop', ['circle', 'square', 'rounded-square'], 0.5, 2.5, 0.05],
  ['scale', 'Scale', ['circle', 'square', 'rounded-square', 'cutout'], 0.5, 3, 0.05],
  ['pan_x', 'Pan X', ['circle', 'square'], -1, 1, 0.05],
  ['pan_y', 'Pan Y', ['circle', 'square'], -1, 1, 0.05],
  ['radius', 'Corners', ['rounded-square'], 0, 0.5, 0.01],
  ['feather', 'Feather', ['cutout'], 0, 64, 1],
  ['feather_opacity', 'Opacity', ['cutout'], 0, 1, 0.05],
  ['edge', 'Edge', ['cutout'], 0, 1, 0.05],
  ['threshold', 'Threshold', ['cutout'], 0, 1, 0.05],
];

// The scenes that record a camera, and what the studio says when none was found for them.
export const CAMERA_SCENES = ['camera', 'screen_and_camera'];
export const NO_CAMERA = 'No camera was found: this scene needs one. Connect a camera or choose Screen.';

// Pure: whether the chosen scene needs a camera and the listed cameras (null until listed) hold none.
export function cameraMissing(picture, cameras) {
  return Array.isArray(cameras) && cameras.length === 0 && !!picture && CAMERA_SCENES.includes(picture.scene);
}

export function clampSize(size) {
  return Number.isFinite(size) ? Math.min(0.6, Math.max(0.12, size)) : 0.22;
}

export function displayOf() {
  const picture = studio.get().picture;
  const id = picture && (picture.bubble_display || picture.display_id);
  return id || 1;
}

function currentLayout() {
  const picture = studio.get().picture;
  return picture ? picture.layout : 'pip';
}

function slotOf(layout) {
  return camera.get().slots.find((s) => s.layout === layout) || null;
}

export async function readCamera() {
  let selected = await call('selected_camera', undefined, 'camera');
  const cameras = await call('list_cameras', undefined, 'camera').catch(() => []);
  if (selected === null && cameras.length) selected = await call('pin_camera', { index: cameras[0].index }, 'camera');
  camera.patch({ cameras, selected });
  await readBubble();
}

export async function readBubble() {
  const displayId = displayOf();
  const remember = await invoke('remember_bubble_layouts');
  const slots = await invoke('layout_bubble_slots', { displayId });
  const bubble = await invoke('camera_bubble', { displayId });
  const settings = await invoke('shape_settings', { displayId });
  const looks = {};
  for (const s of settings) looks[s.shape] = s;
  bubble.size = clampSize(bubble.size);
  camera.patch({ remember, slots, bubble, looks });
  const slot = remember ? slotOf(currentLayout()) : null;
  if (slot) camera.patch({ bubble: { ...bubble, x: slot.x, y: slot.y } });
}

// Sends only the keys that changed; a shape change takes the reply's shape, size and border.
export async function changeBubble(changes) {
  const displayId = displayOf();
  const before = camera.get().bubble;
  camera.patch({ bubble: { ...before, ...changes } });
  const reply = await call('set_camera_bubble', { bubble: { display_id: displayId, ...changes } }, 'bubble');
  reply.size = clampSize(reply.size);
  camera.patch({ bubble: reply });
  if (camera.get().remember && ('x' in changes || 'y' in changes)) {
    await call('store_layout_bubble', { displayId, layout: currentLayout(), x: reply.x, y: reply.y }, 'bubble');
    camera.patch({ slots: await invoke('layout_bubble_slots', { displayId }) });
  }
  return reply;
}

export async function setRemember(on) {
  const displayId = displayOf();
  const b = camera.get().bubble;
  await call('set_remember_bubble_layouts', { on, displayId, layout: currentLayout(), x: b.x, y: b.y }, 'bubble');
  camera.patch({ remember: on, slots: await invoke('layout_bubble_slots', { displayId }) });
}

// A layout change while remembering: the old layout keeps the position; the new one's slot, if any, is taken.
export async function followLayout(oldLayout, newLayout) {
  const c = camera.get();
  if (!c.remember || !c.bubble || oldLayout === newLayout) return;
  const displayId = displayOf();
  await call('store_layout_bubble', { displayId, layout: oldLayout, x: c.bubble.x, y: c.bubble.y }, 'bubble');
  const slots = await invoke('layout_bubble_slots', { displayId });
  camera.patch({ slots });
  const slot = slots.find((s) => s.layout === newLayout);
  if (slot) {
    await changeBubble({ x: slot.x, y: slot.y });
  } else {
    await call('store_layout_bubble', { displayId, layout: newLayout, x: c.bubble.x, y: c.bubble.y }, 'bubble');
    camera.patch({ slots: await invoke('layout_bubble_slots', { displayId }) });
  }
}

// On X11 the preview is restarted after a camera change so that it opens the chosen camera; on Wayland the
// preview keeps its screen share and the back end's own restart rules hold.
async function restartPreviewOnX11() {
  if (!studio.get().support.wayland) await call('restart_preview_now', undefined, 'camera');
}

export async function chooseCamera(index) {
  if (currentLayout() === 'full') await setCapture({ layout: camera.get().lastLayout }, 'camera');
  await call('set_camera', { index }, 'camera');
  camera.patch({ selected: index });
  await restartPreviewOnX11();
  await readPicture();
}

export async function setCameraEnabled(on) {
  const layout = currentLayout();
  if (!on && layout !== 'full' && layout !== 'smart') camera.patch({ lastLayout: layout });
  if (!on) await setCapture({ layout: 'full' }, 'camera');
  if (on && layout === 'full') await setCapture({ layout: camera.get().lastLayout }, 'camera');
  await call('set_camera_enabled', { enabled: on }, 'camera');
  await restartPreviewOnX11();
  await readPicture();
}

export async function setLook(shape, field, value, flag = null) {
  const looks = camera.get().looks;
  const look = { ...(looks[shape] || { shape }), [field]: field === 'shadow' ? Boolean(flag) : value };
  camera.patch({ looks: { ...looks, [shape]: look } });
  await invoke('set_shape_look', { change: { display_id: displayOf(), shape, field, value, flag } }).catch(() => undefined);
}

export async function pollCameraFrame() {
  const reply = await invoke('camera_bubble_frame', { seen: camera.get().generation });
  if (!reply || !reply.jpeg) return;
  const kind = reply.jpeg.startsWith('iVBORw0KGgo') ? 'png' : 'jpeg';
  camera.patch({ frame: `data:image/${kind};base64,${reply.jpeg}`, generation: reply.generation });
}
