import { useEffect, useState } from 'preact/hooks';
import { html } from '../../ui/html.js';
import { createStore, useStore } from '../../core/store.js';
import { clock } from '../../core/format.js';
import { ErrorLine, ErrorWithDetails, Section, Select, quietly } from '../../ui/controls.js';
import { busy } from '../../core/ipc.js';
import { loadStudio, outputOf, studio } from '../../state/studio.js';
import { record } from '../../state/recording.js';
import {
  INSTALL_HINT, afterLiveKitStart, createIngress, deleteIngress, destinations, forgetIngress, ingressLook, ingressStatus, keyStatus,
  listIngresses, live, livekit, loadDestinations, loadSavedIngress, openCliDocs, presetState, reuseIngress,
  goLiveBlocked, saveDestination, startStream, stopStream, takesStreamKey, testAllDestinations, testDestination,
  withBearer,
} from '../../state/live.js';
import { errorLines, splitDetails } from '../../core/errors.js';
import { dateTime } from '../../core/format.js';
import { OutputSection } from '../studio/output.js';

// What the form holds, kept while the user visits other screens.
// `kind` is the chosen destination: an address typed or saved, or a LiveKit ingress (its WHIP address and key).
const form = createStore({ kind: 'address', url: '', token: '', name: '', key: '', result: null });

const DESTINATION_KINDS = [['address', 'Address'], ['livekit', 'LiveKit ingress']];

const target = (f) => withBearer(f.url, f.token);

const KEY_TEXT = { missing: 'Stream key missing', unusable: 'Stream key unusable', available: 'Stream key available' };

function useTicking(active) {
  const [, tick] = useState(0);
  useEffect(() => {
    if (!active) return undefined;
    const timer = window.setInterval(() => tick((n) => n + 1), 1000);
    return () => window.clearInterval(timer);
  }, [active]);
}

// A passed test in the success style; a failed one as an error, the tool's lines folded under "Details".
function TestResult({ result }) {
  if (result.passed) {
    return html`<p id="live-test-result" class="passed" role="status" data-passed="true">${result.text}</p>`;
  }
  const { sentence, details } = splitDetails(result.text);
  return html`<${ErrorWithDetails} id="live-test-result" sentence=${sentence} details=${details} data-passed="false" />`;
}

function DestinationForm({ busy }) {
  const f = useStore(form);
  const runTest = quietly(async () => {
    form.patch({ result: null });
    const result = await testDestination(target(f));
    form.patch({ result });
  });
  const save = quietly(() => saveDestination(f.name, f.url));
  const choose = (kind) => {
    form.patch({ kind, result: null });
    if (kind === 'livekit') listIngresses().catch(() => undefined);
  };
  return html`<${Section} id="section-destination" title="Destination">
    <${Select} id="live-destination" label="Destination" value=${f.kind} options=${DESTINATION_KINDS}
      onChange=${choose} />
    ${f.kind === 'livekit' ? html`<p class="muted" id="live-destination-livekit">Create or reuse an ingress in the
      LiveKit section: its WHIP address and key fill this form.</p>` : null}
    <div class="field">
      <label for="live-url">Address (rtmp://, rtmps:// or https:// WHIP)</label>
      <input id="live-url" type="text" value=${f.url} spellcheck="false" autocomplete="off"
        placeholder="rtmp://host/app" onInput=${(e) => form.patch({ url: e.currentTarget.value, result: null })} />
    </div>
    <div class="field">
      <label for="live-token">Bearer token (WHIP, optional)</label>
      <input id="live-token" type="password" value=${f.token} autocomplete="off"
        onInput=${(e) => form.patch({ token: e.currentTarget.value, result: null })} />
    </div>
    ${!f.url.trim() || takesStreamKey(target(f))
      ? html`<p><span class="chip" id="live-key-chip" data-status=${f.key}>${KEY_TEXT[f.key] || 'Stream key …'}</span>
        <span class="muted"> from KESTROVA_STREAM_KEY</span></p>`
      : html`<p class="muted" id="live-key-none">This address names the stream: no stream key is added.</p>`}
    <div class="row">
      <button type="button" id="live-test" disabled=${busy || !f.url.trim()} onClick=${runTest}>Test</button>
    </div>
    ${f.result ? html`<${TestResult} result=${f.result} />` : null}
    <div class="field">
      <label for="live-name">Name</label>
      <input id="live-name" type="text" value=${f.name} onInput=${(e) => form.patch({ name: e.currentTarget.value })} />
    </div>
    <button type="button" id="live-save" disabled=${busy} onClick=${save}>Save as destination</button>
    <${ErrorLine} where="live-save" />
  </${Section}>`;
}

function SavedDestinations({ busy }) {
  const { list } = useStore(destinations);
  const stale = list.filter((p) => presetState(p) === 'stale');
  const retestStale = quietly(async () => {
    for (const p of stale) await testDestination(p.url);
  });
  return html`<${Section} id="section-destinations" title="Saved destinations">
    ${list.length ? html`<ul class="destinations" id="live-presets">${list.map((p, i) => {
      const state = presetState(p);
      return html`<li id=${`live-preset-${i}`} data-state=${state}>
        <span class="preset-name">${p.name}</span> <code class="preset-url">${p.url}</code>
        <span class=${`preset-state ${state.replace(' ', '-')}`} id=${`live-preset-${i}-state`}>${state}</span>
        <button type="button" id=${`live-use-${i}`} onClick=${() => form.patch({ url: p.url, name: p.name, result: null })}>Use</button>
        <button type="button" id=${`live-retest-${i}`} disabled=${busy} onClick=${quietly(() => testDestination(p.url))}>Test</button>
      </li>`;
    })}</ul>` : html`<p class="muted" id="live-presets-empty">No saved destinations.</p>`}
    <div class="row">
      <button type="button" id="live-test-all" disabled=${busy || !list.length} onClick=${quietly(testAllDestinations)}>Test all</button>
      <button type="button" id="live-retest-stale" disabled=${busy || !stale.length} onClick=${retestStale}>Re-test stale</button>
    </div>
    <${ErrorLine} where="live-presets" />
  </${Section}>`;
}

function GoLive({ running }) {
  const l = useStore(live);
  const f = useStore(form);
  const url = target(f);
  const picture = useStore(studio, (s) => s.picture);
  const recording = useStore(record, (r) => r.state) !== 'idle';
  useTicking(l.state === 'live');
  const s = l.stats;
  const text = { idle: '', starting: 'Starting…', live: 'Live', stopping: 'Stopping…' }[l.state];
  const blocked = goLiveBlocked({ state: l.state, recording, busy: running, url });
  return html`<section class="go-live" id="live-panel" data-state=${l.state} aria-label="Go live">
    <div class="row">
      <button type="button" id="live-go" class="primary"
        disabled=${l.state !== 'idle' || !!blocked} aria-describedby=${blocked ? 'live-go-blocked' : undefined}
        onClick=${quietly(async () => {
          await startStream(url, outputOf(picture));
          if (f.kind === 'livekit') await afterLiveKitStart();
        })}>Go live</button>
      <button type="button" id="live-stop" disabled=${l.state !== 'starting' && l.state !== 'live'}
        onClick=${quietly(stopStream)}>Stop</button>
      <span id="live-state-text">${text}</span>
      ${blocked ? html`<span class="muted reason" id="live-go-blocked">${blocked}</span>` : null}
    </div>
    ${l.sentence ? html`<${ErrorWithDetails} id="live-failure" ...${splitDetails(l.sentence)} />` : null}
    ${l.state === 'live' ? html`<dl class="live-stats" id="live-stats">
      <dt>Bitrate</dt><dd id="live-bitrate">${s ? `${s.bitrateKbps} kbps` : '…'}</dd>
      <dt>Dropped frames</dt><dd id="live-dropped">${s ? s.droppedFrames : '…'}</dd>
      <dt>Retries</dt><dd id="live-retries">${s ? s.retries : '…'}</dd>
      <dt>Reconnecting</dt><dd id="live-reconnecting">${s ? (s.reconnecting ? 'yes' : 'no') : '…'}</dd>
      <dt>Elapsed</dt><dd id="live-elapsed">${l.since ? clock(Date.now() - l.since) : ''}</dd>
    </dl>` : null}
  </section>`;
}

function LiveKitPanel({ busy }) {
  const k = useStore(livekit);
  const error = useStore(errorLines, (lines) => lines.livekit);
  const [room, setRoom] = useState('');
  const [transcode, setTranscode] = useState(false);
  useEffect(() => {
    if (k.inUse) ingressStatus(k.inUse);
  }, [k.inUse]);
  const fill = (dto) => form.patch({ kind: 'livekit', url: dto.url, token: dto.stream_key, result: null });
  return html`<${Section} id="section-livekit" title="LiveKit">
    <div class="field">
      <label for="lk-room">Room</label>
      <input id="lk-room" type="text" value=${room} placeholder="kestrova" onInput=${(e) => setRoom(e.currentTarget.value)} />
    </div>
    <label class="switch" for="lk-transcode"><input type="checkbox" role="switch" id="lk-transcode" checked=${transcode}
      onChange=${(e) => setTranscode(e.currentTarget.checked)} /><span class="switch-track" aria-hidden="true"></span>
      <span>Transcode</span></label>
    <div class="row">
      <button type="button" id="lk-create" disabled=${busy} onClick=${quietly(async () => fill(await createIngress(room, transcode)))}>Create ingress</button>
      <button type="button" id="lk-reuse" disabled=${busy || !(k.saved && k.saved.ingress_id)}
        onClick=${quietly(async () => fill(await reuseIngress()))}>Reuse</button>
      <button type="button" id="lk-forget" disabled=${busy || !(k.saved && k.saved.ingress_id)} onClick=${quietly(forgetIngress)}>Forget</button>
      <button type="button" id="lk-refresh" disabled=${busy} onClick=${quietly(listIngresses)}>Refresh list</button>
    </div>
    ${k.saved && k.saved.ingress_id ? html`<p id="lk-saved" class="muted">Saved: ${k.saved.name || k.saved.ingress_id}
      (${k.saved.created_ms ? dateTime(k.saved.created_ms) : 'Unknown'})</p>` : null}
    ${k.list.length ? html`<ul class="destinations" id="lk-ingresses">${k.list.map((i, n) => html`<li id=${`lk-ingress-${n}`}>
      <code>${i.ingress_id}</code> ${i.name}
      <span class=${`preset-state ${ingressLook(i.state)}`} data-look=${ingressLook(i.state)}>${i.state}</span>
      <span class="muted">${i.created_ms ? dateTime(i.created_ms) : 'Unknown'}</span>
      ${i.transcoding ? html`<span class="muted">transcoding</span>` : null}
    </li>`)}</ul>` : null}
    ${k.saveError ? html`<p class="warning" role="alert" id="lk-save-error">${k.saveError}</p>` : null}
    ${k.inUse ? html`<p id="lk-status">In use: <code>${k.inUse}</code> ${k.status ? k.status.status : k.statusError}
      ${k.status && k.status.error ? html`<span class="error" role="alert">${k.status.error}</span>` : null}
      <button type="button" id="lk-delete" disabled=${busy} onClick=${quietly(() => deleteIngress(k.inUse))}>Delete ingress</button></p>`
      : null}
    <${ErrorLine} where="livekit" />
    ${error && String(error.sentence).includes(INSTALL_HINT) ? html`<p id="lk-install">The LiveKit CLI is not installed.
      <button type="button" id="lk-docs" class="link" onClick=${quietly(openCliDocs)}>Open the LiveKit CLI set-up page</button></p>`
      : null}
  </${Section}>`;
}

// The label of the blocking command that holds the command thread ('' when none does), from one subscription
// that lasts as long as the screen: a test that is refused at once adds and removes its busy entry faster than a
// re-subscription would follow.
function blockingLabel() {
  const entry = busy.get().find((b) => b.blocking);
  return entry ? entry.label : '';
}

function useBlockedNow() {
  const [blocked, setBlocked] = useState(blockingLabel());
  useEffect(() => {
    const update = () => setBlocked(blockingLabel());
    const stop = busy.subscribe(update);
    update();
    return stop;
  }, []);
  return blocked;
}

export function LiveScreen() {
  const running = useBlockedNow();
  const blocked = running !== '';
  useEffect(() => {
    loadStudio().catch(() => undefined);
    loadDestinations().catch(() => undefined);
    keyStatus().then((key) => form.patch({ key }), () => undefined);
    loadSavedIngress().catch(() => undefined);
  }, []);
  return html`<div class="live" id="live">
    <h1 tabindex="-1" class="screen-title">Live</h1>
    <div class="live-columns">
      <div>
        <${DestinationForm} busy=${blocked} />
        <${SavedDestinations} busy=${blocked} />
        <${LiveKitPanel} busy=${blocked} />
      </div>
      <div>
        <${GoLive} running=${running} />
        <${OutputSection} />
      </div>
    </div>
  </div>`;
}
