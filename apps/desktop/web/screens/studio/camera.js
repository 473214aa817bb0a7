import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../../ui/html.js';
import { useStore } from '../../core/store.js';
import { invoke } from '../../core/ipc.js';
import { logOnce } from '../../core/errors.js';
import { usePoller } from '../../core/poll.js';
import { pageVisible } from '../../core/visible.js';
import { ErrorLine, Section, Select, Switch, quietly } from '../../ui/controls.js';
import { setCapture, studio } from '../../state/studio.js';
import { record } from '../../state/recording.js';
import {
  LOOK_SLIDERS, SHAPES, camera, changeBubble, chooseCamera, clampSize, followLayout, pollCameraFrame, readCamera,
  setCameraEnabled, setLook, setRemember,
} from '../../state/camera.js';
import { LOCKED_REASON } from './source.js';

const FRAME_MS = 33;
const SYNC_MS = 80;

// The bubble's height over its width on the screen, by shape.
function aspectOf(shape) {
  if (shape === 'widescreen') return 9 / 16;
  if (shape === 'portrait') return 16 / 9;
  return 1;
}

function cameraShown(picture, bubble) {
  if (!picture || picture.scene !== 'screen_and_camera') return false;
  return picture.layout === 'pip' || (picture.layout === 'smart' && bubble && bubble.shape === 'cutout');
}

// The camera bubble over the preview: the camera picture, dragged to move it, its corner dragged to resize it.
export function CameraBubbleOverlay({ frame }) {
  const c = useStore(camera);
  const picture = useStore(studio, (s) => s.picture);
  const [drag, setDrag] = useState(null);
  const shown = cameraShown(picture, c.bubble) && c.bubble;
  const visible = useStore(pageVisible);
  usePoller(FRAME_MS, () => pollCameraFrame().catch((s) => logOnce('camera_bubble_frame', 'camera_bubble_frame', s)),
    Boolean(shown) && visible);
  if (!shown || !frame.current) return null;
  const box = frame.current.getBoundingClientRect();
  const b = drag ? { ...c.bubble, ...drag.now } : c.bubble;
  const w = clampSize(b.size) * box.width;
  const h = Math.min(box.height, w * aspectOf(b.shape));
  const left = Math.min(1, Math.max(0, b.x)) * (box.width - w);
  const top = Math.min(1, Math.max(0, b.y)) * (box.height - h);
  const start = (mode) => (e) => {
    e.preventDefault();
    e.stopPropagation();
    try {
      e.currentTarget.setPointerCapture(e.pointerId);
    } catch (_) {
      // a synthetic pointer cannot be captured; the moves still reach the element
    }
    setDrag({ mode, fromX: e.clientX, fromY: e.clientY, x: b.x, y: b.y, size: b.size, now: {} });
  };
  const move = (e) => {
    if (!drag) return;
    const dx = e.clientX - drag.fromX;
    const dy = e.clientY - drag.fromY;
    if (drag.mode === 'move') {
      const x = box.width > w ? Math.min(1, Math.max(0, drag.x + dx / (box.width - w))) : 0;
      const y = box.height > h ? Math.min(1, Math.max(0, drag.y + dy / (box.height - h))) : 0;
      setDrag({ ...drag, now: { x, y } });
    } else {
      setDrag({ ...drag, now: { size: clampSize(drag.size + dx / box.width) } });
    }
  };
  const end = () => {
    if (!drag) return;
    const changes = drag.now;
    setDrag(null);
    if (Object.keys(changes).length) quietly(changeBubble)(changes);
  };
  const alone = (handler) => (e) => {
    e.stopPropagation();
    handler(e);
  };
  const round = b.shape === 'circle' ? '50%' : b.shape === 'rounded-square' ? '18%' : '4px';
  return html`<div id="camera-bubble" class=${`camera-bubble ${b.hidden ? 'hidden-bubble' : ''} ${b.border ? 'bordered' : ''}`}
      data-shape=${b.shape} data-x=${String(b.x)} data-y=${String(b.y)} data-size=${String(b.size)}
      style=${{ left: `${left}px`, top: `${top}px`, width: `${w}px`, height: `${h}px`, borderRadius: round }}
      onPointerDown=${start('move')} onPointerMove=${move} onPointerUp=${end} onPointerCancel=${end}>
    ${c.frame ? html`<img id="camera-bubble-picture" src=${c.frame} alt="Camera"
        style=${{ transform: b.mirror ? 'scaleX(-1)' : 'none', borderRadius: round }} />` : null}
    <span id="camera-bubble-resize" class="bubble-resize" aria-label="Resize the camera bubble"
      onPointerDown=${start('size')} onPointerMove=${alone(move)} onPointerUp=${alone(end)}
      onPointerCancel=${alone(end)}></span>
  </div>`;
}

export function CameraSection({ locked }) {
  const c = useStore(camera);
  const picture = useStore(studio, (s) => s.picture);
  const state = useStore(record, (r) => r.state);
  const layout = picture ? picture.layout : 'pip';
  const previous = useRef(layout);
  useEffect(() => {
    readCamera().catch(() => undefined);
  }, [picture ? picture.display_id : null]);
  useEffect(() => {
    const old = previous.current;
    previous.current = layout;
    if (old !== layout) quietly(followLayout)(old, layout);
  }, [layout]);
  // While a take runs the live bubble takes over outside changes and saves its own. A take opens a live
  // bubble only with the camera over the screen and "Show live bubble on screen" on; without one the call
  // would do nothing, so it is not made.
  const liveBubble = Boolean(picture && picture.scene === 'screen_and_camera' && picture.camera_overlay);
  usePoller(SYNC_MS, () => invoke('sync_camera_overlay').catch(() => undefined), state !== 'idle' && liveBubble);

  const b = c.bubble;
  const on = Boolean(picture && picture.scene !== 'screen');
  const shape = b ? b.shape : 'circle';
  const look = c.looks[shape === 'widescreen' || shape === 'portrait' ? 'circle' : shape];
  const lookShape = shape === 'widescreen' || shape === 'portrait' ? 'circle' : shape;
  return html`<${Section} id="section-camera" title="Camera">
    ${c.cameras && !c.cameras.length
      ? html`<p class="note" id="camera-none">No camera was found. Connect a camera to show it in the bubble.</p>`
      : null}
    ${c.cameras && c.cameras.length
      ? html`<${Select} id="camera-select" label="Camera" value=${c.selected ?? ''} disabled=${locked} reason=${LOCKED_REASON}
          options=${c.cameras.map((d) => [d.index, d.label])}
          onChange=${quietly((v) => chooseCamera(Number(v)))} />`
      : null}
    <${Switch} id="camera-enabled" label="Camera on" checked=${on} disabled=${locked} reason=${LOCKED_REASON}
      onChange=${quietly(setCameraEnabled)} />
    <${ErrorLine} where="camera" />
    ${b ? html`<div class="bubble-controls" id="bubble-controls">
      <${Select} id="bubble-shape" label="Shape" value=${b.shape} options=${SHAPES}
        onChange=${quietly((v) => changeBubble({ shape: v }))} />
      <div class="field">
        <label for="bubble-size">Size</label>
        <input type="range" id="bubble-size" min="0.12" max="0.6" step="0.01" value=${b.size}
          onChange=${(e) => quietly(changeBubble)({ size: Number(e.currentTarget.value) })} />
      </div>
      <${Switch} id="bubble-mirror" label="Mirror" checked=${Boolean(b.mirror)}
        onChange=${quietly((v) => changeBubble({ mirror: v }))} />
      <${Switch} id="bubble-border" label="Border" checked=${Boolean(b.border)}
        onChange=${quietly((v) => changeBubble({ border: v }))} />
      <${Switch} id="bubble-hidden" label="Hidden" checked=${Boolean(b.hidden)}
        onChange=${quietly((v) => changeBubble({ hidden: v }))} />
      <button type="button" id="bubble-reset" onClick=${quietly(() => changeBubble({ x: 1, y: 1 }))}>Reset to corner</button>
      <${Switch} id="bubble-remember" label="Remember bubble position per layout" checked=${c.remember}
        onChange=${quietly(setRemember)} />
      <${Switch} id="bubble-live" label="Show live bubble on screen" checked=${Boolean(picture && picture.camera_overlay)}
        disabled=${locked} reason=${LOCKED_REASON}
        onChange=${quietly((v) => setCapture({ cameraOverlay: v }, 'bubble'))} />
      <${ErrorLine} where="bubble" />
      <fieldset class="looks" id="bubble-looks">
        <legend>Look</legend>
        ${LOOK_SLIDERS.filter(([, , shapes]) => shapes.includes(shape)).map(([field, label, , min, max, step]) =>
          html`<div class="field">
            <label for=${`look-${field}`}>${label}</label>
            <input type="range" id=${`look-${field}`} min=${min} max=${max} step=${step}
              value=${look ? look[field] : min}
              onInput=${(e) => quietly(setLook)(lookShape, field, Number(e.currentTarget.value))} />
          </div>`)}
        <${Switch} id="look-shadow" label="Shadow" checked=${Boolean(look && look.shadow)}
          onChange=${quietly((v) => setLook(lookShape, 'shadow', v ? 1 : 0, v))} />
      </fieldset>
    </div>` : null}
  </${Section}>`;
}
