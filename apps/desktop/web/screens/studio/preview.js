import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../../ui/html.js';
import { useStore } from '../../core/store.js';
import { call, invoke, status } from '../../core/ipc.js';
import { logOnce } from '../../core/errors.js';
import { usePoller } from '../../core/poll.js';
import { pageVisible } from '../../core/visible.js';
import { ErrorLine, quietly } from '../../ui/controls.js';
import { parseAnnouncement, preview, previewVerdict } from '../../state/preview.js';
import { readPicture, readSources } from '../../state/studio.js';
import { record } from '../../state/recording.js';
import { CameraBubbleOverlay } from './camera.js';

// The preview brings 15 pictures a second (a camera its own rate): asking every 40 ms shows each within 40 ms
// of its arrival, where asking every 16 ms cost the program and the web process three empty answers a picture.
const FRAME_MS = 40;
// When the window paints the pictures itself, the page asks only for the preview's state once it has a picture.
const STATE_MS = 250;
const SYNC_MS = 500;
const TOAST_MS = 4000;

// Whether the window paints the live picture under the page (it does when the web view paints on the CPU, where
// every picture through the page cost far more): null until asked.
let windowPaints = null;

async function askWindowPaints() {
  if (windowPaints !== null) return windowPaints;
  try {
    await invoke('plugin:preview|surface', hiddenSurface());
    windowPaints = true;
  } catch {
    windowPaints = false;
  }
  return windowPaints;
}

function hiddenSurface() {
  const none = { X: 0, Y: 0, Width: 0, Height: 0 };
  const rect = (prefix) => Object.fromEntries(Object.entries(none).map(([k, v]) => [prefix + k, v]));
  return {
    shown: false, picture: false, dimmed: false, fit: 'fit', crop: 'center', ...rect('frame'), ...rect('hole'),
  };
}

// The frame's box and the part of it that its scrolling panel leaves in view (the hole), in the view's
// coordinates.
function surfaceBoxes(frameEl) {
  const f = frameEl.getBoundingClientRect();
  const panel = frameEl.closest('.preview-panel');
  const c = panel ? panel.getBoundingClientRect() : f;
  const x = Math.max(f.left, c.left);
  const y = Math.max(f.top, c.top);
  const hole = {
    x, y, w: Math.max(0, Math.min(f.right, c.right) - x), h: Math.max(0, Math.min(f.bottom, c.bottom) - y),
  };
  return { frame: { x: f.left, y: f.top, w: f.width, h: f.height }, hole };
}

// No new picture comes: the last one from before goes too, and the frame shows what the replies say.
function noPictureComing() {
  if (preview.get().starting) preview.patch({ starting: false, src: '', painted: false });
}

// Notes the Studio shown (again) and hears whether a picture is on its way.
async function askPictureComing(seen) {
  try {
    const coming = await invoke('set_preview_seen', { seen });
    logOnce('set_preview_seen', 'set_preview_seen', null);
    if (seen && !coming) noPictureComing();
  } catch (sentence) {
    logOnce('set_preview_seen', 'set_preview_seen', sentence);
  }
}

async function pollFrame() {
  const p = preview.get();
  // When the window paints the pictures, the page hears only of their generation.
  const reply = await invoke('preview_frame',
    windowPaints ? { seen: p.generation, picture: false } : { seen: p.generation });
  if (!reply) {
    if (p.needsShare || p.note) preview.patch({ note: null, needsShare: false, waiting: false, unavailable: false });
    // No preview runs yet: one may still be on its way (its start follows the Studio's return), or none comes.
    if (p.starting) await askPictureComing(true);
    return;
  }
  const next = {
    note: reply.note, waiting: reply.waiting, needsShare: reply.needsShare, unavailable: reply.unavailable,
    sharedSource: reply.sharedSource,
  };
  const fresh = windowPaints ? Boolean(reply.generation) && reply.generation !== p.generation : Boolean(reply.jpeg);
  if (fresh) {
    // When the first picture arrived (wall-clock ms), for start-up measurements.
    const root = document.documentElement;
    if (!root.dataset.firstPicture) root.dataset.firstPicture = String(Date.now());
    if (windowPaints) next.painted = true;
    else next.src = `data:image/jpeg;base64,${reply.jpeg}`;
    next.generation = reply.generation;
    next.starting = false;
  } else if (p.starting && (reply.note || reply.needsShare)) {
    // The preview says why it shows nothing (yet): its note replaces the last picture.
    Object.assign(next, { starting: false, src: '', painted: false });
  }
  preview.patch(next);
}

let toastTimer = 0;
function showToast(text) {
  preview.patch({ toast: text });
  status(text);
  window.clearTimeout(toastTimer);
  toastTimer = window.setTimeout(() => preview.patch({ toast: '' }), TOAST_MS);
}

// Takes the actions that outside clients left in the control files and follows their announcement.
async function syncOutside() {
  let answer;
  try {
    answer = await invoke('sync_external_preview');
    logOnce('sync_external_preview', 'sync_external_preview', null);
  } catch (sentence) {
    logOnce('sync_external_preview', 'sync_external_preview', sentence);
    return;
  }
  const tokens = parseAnnouncement(answer);
  if (!tokens.length) return;
  let reread = false;
  let relist = false;
  for (const t of tokens) {
    switch (t.kind) {
      case 'stopped':
        preview.patch({ src: '', painted: false, generation: 0, starting: false, note: null, waiting: false,
          needsShare: false, held: false });
        break;
      case 'change':
        preview.patch({ src: '', painted: false, generation: 0, note: null, waiting: false });
        break;
      case 'held':
        preview.patch({ held: true });
        break;
      case 'fit':
        preview.patch({ fit: t.fit });
        break;
      case 'screen':
      case 'source':
        reread = true;
        break;
      case 'private':
        preview.patch({ hidePrivate: t.on });
        relist = true;
        break;
      case 'finder':
        preview.patch({ hideFinder: t.on });
        break;
      case 'toast':
        showToast(t.text);
        break;
      default:
        break;
    }
  }
  if (reread) await readPicture().catch(() => undefined);
  if (relist) await readSources().catch(() => undefined);
}

const FITS = [['fit', 'Fit'], ['fill', 'Fill'], ['stretch', 'Stretch']];
const CROPS = [['center', 'Center'], ['top', 'Top'], ['left', 'Left']];
const ASPECTS = [['16:9', '16:9'], ['9:16', '9:16']];

function Choice({ name, label, options, value, onPick }) {
  return html`<fieldset class="choice">
    <legend>${label}</legend>
    ${options.map(([v, text]) => html`<label for=${`${name}-${v.replace(':', '-')}`}>
      <input type="radio" name=${name} id=${`${name}-${v.replace(':', '-')}`} value=${v} checked=${value === v}
        onChange=${() => onPick(v)} />${text}</label>`)}
  </fieldset>`;
}

// The back end runs the preview only while its picture is seen: the Studio shown and the page visible. The last
// picture stays in the frame while it is out of sight, marked as starting from then on, so that the Studio's
// first paint on the return shows it dimmed under "Starting the preview…" (as the first start shows the empty
// frame) until a new one comes, unless the back end answers that none is on its way. While a take runs its
// dimmed picture stays as it is.
export function usePreviewSight(studioShown) {
  const visible = useStore(pageVisible);
  const seen = studioShown && visible;
  useEffect(() => {
    // A new preview counts its pictures afresh: the next one is asked for from the start.
    if (record.get().state === 'idle') preview.patch({ starting: true, generation: 0 });
    askPictureComing(seen);
  }, [seen]);
}

export function PreviewPanel() {
  const p = useStore(preview);
  const rec = useStore(record, (r) => r.state);
  const recording = rec !== 'idle';
  const frame = useRef(null);
  const [size, setSize] = useState(null);
  const [native, setNative] = useState(windowPaints);

  useEffect(() => {
    let gone = false;
    askWindowPaints().then((yes) => { if (!gone) setNative(yes); });
    return () => { gone = true; };
  }, []);

  // Frames only while no take runs (the back end stops the preview for a take); outside control with them.
  const period = () => (native && preview.get().painted && !preview.get().starting ? STATE_MS : FRAME_MS);
  const visible = useStore(pageVisible);
  usePoller(period, pollFrame, !recording && native !== null && visible, [native]);
  usePoller(SYNC_MS, syncOutside, !recording && visible);

  // The window paints the picture where the page shows the bare frame: it hears of every change of the frame's
  // place or of what it shows, and that the frame is gone when the panel goes.
  const shows = useRef(null);
  const dimmed = recording || p.starting;
  shows.current = { picture: Boolean(p.painted), dimmed, fit: p.fit, crop: p.crop };
  const place = useRef(() => undefined);
  useEffect(() => {
    if (!native || !visible) return undefined;
    let sent = '';
    let frameId = 0;
    place.current = () => {
      frameId = 0;
      if (!frame.current) return;
      const { frame: f, hole: h } = surfaceBoxes(frame.current);
      const args = {
        shown: true, ...shows.current,
        frameX: f.x, frameY: f.y, frameWidth: f.w, frameHeight: f.h,
        holeX: h.x, holeY: h.y, holeWidth: h.w, holeHeight: h.h,
      };
      const text = JSON.stringify(args);
      if (text === sent) return;
      sent = text;
      invoke('plugin:preview|surface', args)
        .catch((sentence) => logOnce('plugin:preview|surface', 'plugin:preview|surface', sentence));
    };
    const soon = () => { if (!frameId) frameId = window.requestAnimationFrame(() => place.current()); };
    place.current();
    const observer = new ResizeObserver(soon);
    if (frame.current) observer.observe(frame.current);
    const panel = frame.current && frame.current.closest('.preview-panel');
    if (panel) panel.addEventListener('scroll', soon, { passive: true });
    window.addEventListener('resize', soon);
    // Whatever moves the frame without resizing it (a note above it, the side panel) is caught within a second.
    const timer = window.setInterval(() => place.current(), 1000);
    return () => {
      observer.disconnect();
      if (panel) panel.removeEventListener('scroll', soon);
      window.removeEventListener('resize', soon);
      window.clearInterval(timer);
      if (frameId) window.cancelAnimationFrame(frameId);
      place.current = () => undefined;
      // The window keeps the last picture for the Studio's return.
      invoke('plugin:preview|surface', { ...hiddenSurface(), picture: Boolean(preview.get().painted) })
        .catch(() => undefined);
    };
  }, [native, visible]);
  useEffect(() => place.current(), [p.painted, dimmed, p.fit, p.crop]);

  // The presentation goes to the back end whenever it changes (stills and outside clients follow it).
  useEffect(() => {
    invoke('set_preview_presentation', { fit: p.fit, studio: true, crop: p.crop, aspect: p.aspect })
      .catch((sentence) => logOnce('set_preview_presentation', 'set_preview_presentation', sentence));
  }, [p.fit, p.crop, p.aspect]);

  // The panel's size after resizes.
  useEffect(() => {
    let timer = 0;
    const observer = new ResizeObserver((entries) => {
      const box = entries[0].contentRect;
      window.clearTimeout(timer);
      timer = window.setTimeout(() => setSize({ w: Math.round(box.width), h: Math.round(box.height) }), 250);
    });
    if (frame.current) observer.observe(frame.current);
    return () => {
      observer.disconnect();
      window.clearTimeout(timer);
    };
  }, []);
  useEffect(() => {
    if (!size || !size.w || !size.h) return;
    const img = frame.current && frame.current.querySelector('img');
    invoke('set_preview_long_edge', {
      cssWidth: size.w, cssHeight: size.h, scale: window.devicePixelRatio || 1,
      sourceWidth: img ? img.naturalWidth : 0, sourceHeight: img ? img.naturalHeight : 0,
    }).catch((sentence) => logOnce('set_preview_long_edge', 'set_preview_long_edge', sentence));
  }, [size]);

  // The verdict, whenever it or its sentence changes.
  const verdict = previewVerdict(p);
  useEffect(() => {
    invoke('set_preview_match', verdict).catch(() => undefined);
  }, [verdict.matches, verdict.sentence]);

  const objectFit = p.fit === 'fill' ? 'cover' : p.fit === 'stretch' ? 'fill' : 'contain';
  const position = p.crop === 'top' ? 'center top' : p.crop === 'left' ? 'left center' : 'center';
  return html`<section class="preview-panel" aria-labelledby="preview-title">
    <h2 id="preview-title" class="visually-hidden">Preview</h2>
    <div class="preview-box">
    <div id="preview-frame" class=${`preview-frame ${p.aspect === '9:16' ? 'portrait' : ''} ${dimmed ? 'dimmed' : ''}`} ref=${frame}
      data-has-frame=${p.src || p.painted ? 'true' : 'false'} data-painted-by=${native ? 'window' : 'page'}
      data-generation=${String(p.generation || 0)} data-starting=${p.starting ? 'true' : 'false'}>
      ${p.src && !native
        ? html`<img id="preview-image" src=${p.src} alt="Live preview"
            style=${{ objectFit, objectPosition: position }} />`
        : html`<div class="preview-empty" aria-hidden="true"></div>`}
      <${CameraBubbleOverlay} frame=${frame} />
      ${recording ? html`<p class="preview-overlay" id="preview-paused">Preview pauses while recording</p>` : null}
      ${!recording && p.note ? html`<p class="preview-overlay" id="preview-note">${p.note}</p>` : null}
      ${!recording && p.starting && !p.note && !p.needsShare
        ? html`<p class="preview-overlay" id="preview-starting" role="status">Starting the preview…</p>` : null}
      ${!recording && p.needsShare ? html`<button type="button" class="primary preview-share" id="preview-share"
          onClick=${quietly(() => call('restart_preview_now', undefined, 'preview'))}>Share screen</button>` : null}
      ${p.toast ? html`<p class="toast" id="preview-toast">${p.toast}</p>` : null}
    </div>
    </div>
    <div class="preview-meta">
      <span id="preview-source">${p.sharedSource || ''}</span>
      ${p.held ? html`<span class="held"><span id="preview-held">Preview held by CLI/MCP</span>
        <button type="button" id="preview-take-over" onClick=${quietly(async () => {
          await call('take_over_preview', undefined, 'preview');
          preview.patch({ held: false });
        })}>Take over</button></span>` : null}
    </div>
    <${ErrorLine} where="preview" />
    <div class="preview-controls">
      <${Choice} name="fit" label="Picture" options=${FITS} value=${p.fit} onPick=${(fit) => preview.patch({ fit })} />
      <${Choice} name="crop" label="Crop" options=${CROPS} value=${p.crop} onPick=${(crop) => preview.patch({ crop })} />
      <${Choice} name="aspect" label="Frame" options=${ASPECTS} value=${p.aspect}
        onPick=${(aspect) => preview.patch({ aspect })} />
    </div>
  </section>`;
}
