import { html } from '../../ui/html.js';
import { useStore } from '../../core/store.js';
import { ErrorLine, Section, quietly } from '../../ui/controls.js';
import { LAYOUTS, SCENES, setCapture, setScene, studio } from '../../state/studio.js';
import { CAMERA_SCENES, camera } from '../../state/camera.js';
import { LOCKED_REASON } from './source.js';

// Small pictures of the nine layouts: [kind, x, y, w, h] in a 32×18 frame; kind s = screen, c = camera.
const PICTURES = {
  pip: [['s', 0, 0, 32, 18], ['c', 23, 10, 7, 6]],
  side_by_side: [['s', 0, 0, 20, 18], ['c', 21, 0, 11, 18]],
  full: [['s', 0, 0, 32, 18]],
  full_camera: [['c', 0, 0, 32, 18]],
  three_way: [['s', 0, 0, 21, 18], ['c', 22, 0, 10, 8.5], ['c', 22, 9.5, 10, 8.5]],
  grid: [['s', 0, 0, 15.5, 8.5], ['c', 16.5, 0, 15.5, 8.5], ['c', 0, 9.5, 15.5, 8.5], ['s', 16.5, 9.5, 15.5, 8.5]],
  presenter_slides: [['c', 0, 0, 10, 18], ['s', 11, 0, 21, 18]],
  custom: [['s', 2, 2, 18, 11], ['c', 21, 6, 9, 10]],
  smart: [['s', 0, 0, 32, 18], ['p', 14, 6, 0, 0]],
};

function LayoutPicture({ name }) {
  return html`<svg viewBox="0 0 32 18" class="layout-picture" aria-hidden="true">
    ${PICTURES[name].map(([kind, x, y, w, h]) => (kind === 'p'
      ? html`<path d=${`M${x} ${y} l0 7 l2 -2 l2 3 l1.2 -0.8 l-2 -3 l3 0 z`} class="layout-cursor" />`
      : html`<rect x=${x} y=${y} width=${w} height=${h} rx="1" class=${kind === 's' ? 'layout-screen' : 'layout-camera'} />`))}
  </svg>`;
}

export function SceneSection({ locked }) {
  const picture = useStore(studio, (s) => s.picture);
  const scene = picture ? picture.scene : '';
  const layout = picture ? picture.layout : '';
  const cameras = useStore(camera, (c) => c.cameras);
  const noCamera = Array.isArray(cameras) && cameras.length === 0;
  const title = locked ? LOCKED_REASON : undefined;
  return html`<${Section} id="section-scene" title="Scene and layout">
    <div class="segmented" role="group" aria-label="Scene">
      ${SCENES.map(([value, text]) => html`<button type="button" id=${`scene-${value}`} aria-pressed=${scene === value}
          disabled=${locked} title=${title} onClick=${quietly(() => setScene(value))}
          aria-describedby=${noCamera && CAMERA_SCENES.includes(value) ? 'scene-no-camera' : undefined}>${text}</button>`)}
    </div>
    ${noCamera ? html`<p class="muted reason" id="scene-no-camera">No camera was found: Camera and Screen and camera
      need one.</p>` : null}
    <${ErrorLine} where="scene" />
    <div class="layouts" role="group" aria-label="Layout">
      ${LAYOUTS.map(([value, text]) => html`<button type="button" class="layout" id=${`layout-${value}`}
          aria-pressed=${layout === value} disabled=${locked} title=${title}
          onClick=${quietly(() => setCapture({ layout: value }, 'layout'))}>
          <${LayoutPicture} name=${value} /><span>${text}</span></button>`)}
    </div>
    <${ErrorLine} where="layout" />
  </${Section}>`;
}
