import { useEffect, useState } from 'preact/hooks';
import { html } from '../../ui/html.js';
import { useStore } from '../../core/store.js';
import { clock } from '../../core/format.js';
import { ErrorLine, Section, Select, quietly } from '../../ui/controls.js';
import {
  EASINGS, FORMATS, ZOOM_KINDS, ZOOM_PRESETS, applyBubble, applyMotion, contactSheet, exportMix, loadPoster,
  loadProject, project, readPlan, resetBubble, seedBubble, setSelectionZoomLength, setZoom, setZoomLength,
  splitBubble, suggestZooms, zoomKind, zoomable, DEFAULT_REGIONS, REGION_NAMES, readProjectLayout, setProgram,
  switchSessionLayout,
} from '../../state/project.js';
import { LAYOUTS, readPicture } from '../../state/studio.js';

const NO_PROJECT = 'No project is open.';
// Why the actions on a project recording wait on a system that cannot make one.
export const NO_PROJECT_RECORDING = 'Project recording is not available on this system, so no project opens here.';

const MOTION_PRESETS = [['click-zoom', 'Click zoom'], ['pan', 'Pan'], ['bubble-move', 'Bubble move'],
  ['lower-third', 'Lower third'], ['callout', 'Callout'], ['headline', 'Headline'], ['speed-ramp', 'Speed ramp'],
  ['transition', 'Transition']];

// Zooms by preset or kind, and per marker: on/off, length and easing.
function Zooms({ events, closed }) {
  const [preset, setPreset] = useState('tutorial');
  const [kind, setKind] = useState('single');
  const [length, setLength] = useState(800);
  const [easing, setEasing] = useState('ease-in-out');
  return html`<${Section} id="project-zooms" title="Click zooms">
    <div class="row">
      <${Select} id="project-zoom-preset" label="Preset" value=${preset} options=${ZOOM_PRESETS} onChange=${setPreset} />
      <button type="button" id="project-suggest" disabled=${closed} aria-describedby=${closed ? 'project-zooms-closed' : undefined}
        onClick=${quietly(() => suggestZooms(preset))}>Suggest zooms</button>
      ${closed ? html`<span class="muted reason" id="project-zooms-closed">${NO_PROJECT}</span>` : null}
    </div>
    <div class="row">
      <${Select} id="project-zoom-kind" label="Kind" value=${kind} options=${ZOOM_KINDS} onChange=${setKind} />
      <button type="button" id="project-zoom-kind-apply" disabled=${closed}
        onClick=${quietly(() => zoomKind(kind))}>Zoom these</button>
    </div>
    <${ErrorLine} where="project-zooms" />
    ${events ? html`<div class="row">
        <label for="project-zoom-length">Length (ms)</label>
        <input type="number" id="project-zoom-length" min="80" max="8000" step="10" value=${length}
          onChange=${(e) => setLength(Number(e.currentTarget.value))} />
        <${Select} id="project-zoom-easing" label="Easing" value=${easing} options=${EASINGS.map((x) => [x, x])}
          onChange=${setEasing} />
        <button type="button" id="project-zoom-all-length"
          onClick=${quietly(() => setSelectionZoomLength(zoomable(events), length, easing))}>Set for every click</button>
      </div>
      <table class="rows" id="project-events"><thead><tr><th>Time</th><th>Kind</th><th>Zoom</th><th>Length</th></tr></thead>
        <tbody>${events.map((e) => html`<tr id=${`project-event-${e.id}`}>
          <td>${clock(e.time_ms)}</td><td>${e.kind}${e.key ? ` ${e.key}` : ''}</td>
          <td><input type="checkbox" id=${`project-zoom-${e.id}`} aria-label=${`Zoom on ${e.id}`}
            checked=${!!e.zoom_applied} disabled=${e.kind === 'key'}
            onChange=${(ev) => quietly(() => setZoom([e.id], ev.currentTarget.checked))()} /></td>
          <td>${e.zoom_applied ? html`${e.duration_ms} ms, ${e.easing}
            <button type="button" class="ghost" id=${`project-zoom-length-${e.id}`}
              onClick=${quietly(() => setZoomLength(e.id, length, easing))}>Use ${length} ms, ${easing}</button>` : ''}</td>
        </tr>`)}</tbody></table>` : null}
  </${Section}>`;
}

function Motion({ events, plan, frames }) {
  const [preset, setPreset] = useState('click-zoom');
  const [marker, setMarker] = useState('');
  const [format, setFormat] = useState('16:9');
  const ids = zoomable(events);
  return html`<${Section} id="project-motion" title="Motion">
    <div class="row">
      <${Select} id="project-motion-preset" label="Preset" value=${preset} options=${MOTION_PRESETS} onChange=${setPreset} />
      <${Select} id="project-motion-marker" label="At" value=${marker || ids[0] || ''}
        options=${ids.map((id) => [id, id])} onChange=${setMarker} />
      <button type="button" id="project-motion-apply" disabled=${!ids.length}
        onClick=${quietly(() => applyMotion(preset, marker || ids[0]))}>Place</button>
      <button type="button" id="project-motion-plan" onClick=${quietly(readPlan)}>Show the plan</button>
    </div>
    <div class="row">
      <${Select} id="project-contact-format" label="Format" value=${format} options=${FORMATS.map((f) => [f, f])}
        onChange=${setFormat} />
      <button type="button" id="project-contact" onClick=${quietly(() => contactSheet(format))}>Contact sheet</button>
    </div>
    <${ErrorLine} where="project-motion" />
    ${plan ? html`<p class="muted" id="project-plan">${plan.instances.length} effects on ${plan.beats.length} beats</p>` : null}
    ${frames.length ? html`<ol class="list" id="project-frames">${frames.map((f) => html`<li>
        ${clock(f.time_ms)} ${f.reason} ${f.preset} · crop ${f.crop_w}×${f.crop_h} at ${f.crop_x},${f.crop_y}</li>`)}</ol>` : null}
  </${Section}>`;
}

function Bubbles({ bubbles, posters }) {
  return html`<${Section} id="project-bubbles" title="Camera bubble">
    <div class="row">
      <button type="button" id="project-bubble-seed" onClick=${quietly(seedBubble)}>Place the bubble</button>
    </div>
    <${ErrorLine} where="project-bubbles" />
    <ol class="list" id="project-bubble-list">${(bubbles || []).map((b) => html`<li id=${`project-bubble-${b.id}`}>
      <span>${clock(b.start_ms)}–${clock(b.end_ms)} ${b.shape} ${Math.round(b.size * 100)}%${b.hidden ? ' (hidden)' : ''}</span>
      <button type="button" onClick=${quietly(() => splitBubble(b.id))}>Split</button>
      <button type="button" onClick=${quietly(() => resetBubble(b.id))}>Reset</button>
      <button type="button" onClick=${quietly(() => applyBubble(b.id))}>Use everywhere</button>
      <button type="button" onClick=${quietly(() => loadPoster(b.id))}>Poster</button>
      ${posters[b.id] ? html`<img class="poster" alt=${`The screen at ${clock(b.start_ms)}`} src=${posters[b.id]} />` : null}
    </li>`)}</ol>
  </${Section}>`;
}

// The program picture: its layout, the cameras and, for the custom layout, the placed rectangles in percent.
// "Use this program" sets the studio's picture; "Switch the project's layout" records the layout in the open
// project. The open project's own layout and rectangles are read when the panel opens.
function Program({ recordable }) {
  const [layout, setLayout] = useState('pip');
  const [camera, setCamera] = useState('');
  const [guest, setGuest] = useState('');
  const [regions, setRegions] = useState(DEFAULT_REGIONS);
  const [applied, setApplied] = useState('');
  useEffect(() => {
    readProjectLayout().then((open) => {
      if (!open) return;
      setLayout(open.layout);
      if (open.regions.length) setRegions(REGION_NAMES.map((_, i) => open.regions[i] || DEFAULT_REGIONS[i]));
    }, () => undefined);
  }, []);
  const index = (text) => (text === '' ? undefined : Number(text));
  const apply = quietly(async () => {
    await setProgram({ layout, cameraIndex: index(camera), cameraBIndex: index(guest),
      regions: layout === 'custom' ? regions : undefined });
    await readPicture();
    setApplied(layout);
  });
  const place = (i, key, value) => setRegions((list) => list.map((r, n) => (n === i ? { ...r, [key]: value } : r)));
  return html`<${Section} id="project-program" title="Program">
    <div class="row">
      <${Select} id="program-layout" label="Layout" value=${layout} options=${LAYOUTS} onChange=${setLayout} />
      <div class="field"><label for="program-camera">Camera</label>
        <input type="number" id="program-camera" min="-1" step="1" value=${camera}
          onInput=${(e) => setCamera(e.currentTarget.value)} /></div>
      <div class="field"><label for="program-guest">Guest camera</label>
        <input type="number" id="program-guest" min="-1" step="1" value=${guest}
          onInput=${(e) => setGuest(e.currentTarget.value)} /></div>
    </div>
    ${layout === 'custom' ? html`<table class="rows" id="program-regions">
      <thead><tr><th>Picture</th><th>X %</th><th>Y %</th><th>Width %</th><th>Height %</th></tr></thead>
      <tbody>${regions.map((r, i) => html`<tr>
        <td>${REGION_NAMES[i]}</td>
        ${['x', 'y', 'width', 'height'].map((key) => html`<td><input type="number" min="0" max="100" step="1"
          id=${`program-region-${i}-${key}`} aria-label=${`${REGION_NAMES[i]} ${key} in percent`} value=${r[key]}
          onInput=${(e) => place(i, key, e.currentTarget.value)} /></td>`)}
      </tr>`)}</tbody></table>` : null}
    <div class="row">
      <button type="button" id="program-apply" onClick=${apply}>Use this program</button>
      <button type="button" id="program-switch" onClick=${quietly(() => switchSessionLayout(layout))}
        disabled=${!recordable} aria-describedby=${recordable ? undefined : 'program-switch-blocked'}>
        Switch the project's layout</button>
      ${recordable ? null : html`<span class="muted reason" id="program-switch-blocked">${NO_PROJECT_RECORDING}</span>`}
    </div>
    <${ErrorLine} where="project-program" />
    ${applied ? html`<p class="muted" id="program-applied">The studio shows ${applied}.</p>` : null}
  </${Section}>`;
}

// The open project of a per-source recording, a panel of the Projects screen. This Linux build never opens one
// (per-source recording is not available here), so the panel mostly says so; the commands still answer for
// themselves.
export function OpenProject({ recordable }) {
  const p = useStore(project);
  useEffect(() => { loadProject().catch(() => undefined); }, []);
  const t = p.timeline;
  // Nothing to act on until a project is open: the actions wait, with the reason beside them.
  const closed = p.loaded && !t;
  return html`<section class="panel project" id="project" aria-labelledby="project-title"
      data-loaded=${p.loaded ? 'true' : 'false'} data-open=${t ? 'true' : 'false'}>
    <h2 id="project-title">Open project</h2>
    <${ErrorLine} where="project" />
    ${p.loaded && !t ? html`<p class="note" id="project-none">No project is open. A project opens when a
      recording of separate screen and camera tracks stops.</p>` : null}
    ${t ? html`<p class="muted" id="project-tracks">${t.tracks.map((k) => `${k.label} (${k.kind})`).join(' · ')}
      · ${clock(t.duration_ms)}</p>` : null}
    <div class="row">
      <button type="button" id="project-reload" onClick=${quietly(loadProject)}>Read again</button>
      <button type="button" id="project-export-mix" disabled=${closed}
        aria-describedby=${closed ? 'project-mix-closed' : undefined} onClick=${quietly(exportMix)}>Export camera mix</button>
      ${closed ? html`<span class="muted reason" id="project-mix-closed">${NO_PROJECT}</span>` : null}
    </div>
    <${ErrorLine} where="project-mix" />
    ${p.mix ? html`<p id="project-mix-path">${p.mix}</p>` : null}
    <${Program} recordable=${recordable} />
    <${Zooms} events=${t ? t.events : null} closed=${closed} />
    ${t ? html`<${Motion} events=${t.events} plan=${p.plan} frames=${p.frames} />
      <${Bubbles} bubbles=${t.bubbles} posters=${p.posters} />` : null}
  </section>`;
}
