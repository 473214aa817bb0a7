import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../../ui/html.js';
import { useStore } from '../../core/store.js';
import { call, invoke, status } from '../../core/ipc.js';
import { logOnce } from '../../core/errors.js';
import { usePoller } from '../../core/poll.js';
import { ErrorLine, quietly } from '../../ui/controls.js';
import { parseAnnouncement, preview, previewVerdict } from '../../state/preview.js';
import { readPicture, readSources } from '../../state/studio.js';
import { record } from '../../state/recording.js';
import { CameraBubbleOverlay } from './camera.js';

// The preview brings 15 pictures a second (a camera its own rate): asking every 40 ms shows each within 40 ms
// of its arrival, where asking every 16 ms cost the program and the web process three empty answers a picture.
const FRAME_MS = 40;
const SYNC_MS = 500;
const TOAST_MS = 4000;

async function pollFrame() {
  const p = preview.get();
  const reply = await invoke('preview_frame', { seen: p.generation });
  if (!reply) {
    if (p.needsShare || p.note) preview.patch({ note: null, needsShare: false, waiting: false, unavailable: false });
    return;
  }
  const next = {
    note: reply.note, waiting: reply.waiting, needsShare: reply.needsShare, unavailable: reply.unavailable,
    sharedSource: reply.sharedSource,
  };
  if (reply.jpeg) {
    // When the first picture arrived (wall-clock ms), for start-up measurements.
    const root = document.documentElement;
    if (!root.dataset.firstPicture) root.dataset.firstPicture = String(Date.now());
    next.src = `data:image/jpeg;base64,${reply.jpeg}`;
    next.generation = reply.generation;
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
        preview.patch({ src: '', generation: 0, note: null, waiting: false, needsShare: false, held: false });
        break;
      case 'change':
        preview.patch({ src: '', generation: 0, note: null, waiting: false });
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

export function PreviewPanel() {
  const p = useStore(preview);
  const rec = useStore(record, (r) => r.state);
  const recording = rec !== 'idle';
  const frame = useRef(null);
  const [size, setSize] = useState(null);

  // Frames only while no take runs (the back end stops the preview for a take); outside control with them.
  usePoller(FRAME_MS, pollFrame, !recording);
  usePoller(SYNC_MS, syncOutside, !recording);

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
    <div id="preview-frame" class=${`preview-frame ${p.aspect === '9:16' ? 'portrait' : ''} ${recording ? 'dimmed' : ''}`} ref=${frame}
      data-has-frame=${p.src ? 'true' : 'false'}>
      ${p.src
        ? html`<img id="preview-image" src=${p.src} alt="Live preview"
            style=${{ objectFit, objectPosition: position }} />`
        : html`<div class="preview-empty" aria-hidden="true"></div>`}
      <${CameraBubbleOverlay} frame=${frame} />
      ${recording ? html`<p class="preview-overlay" id="preview-paused">Preview pauses while recording</p>` : null}
      ${!recording && p.note ? html`<p class="preview-overlay" id="preview-note">${p.note}</p>` : null}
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
