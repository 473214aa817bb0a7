import { useEffect, useState } from 'preact/hooks';
import { html } from '../../ui/html.js';
import { createStore, useStore } from '../../core/store.js';
import { clock } from '../../core/format.js';
import { ErrorLine, Section, quietly, useBlocked } from '../../ui/controls.js';
import { loadStudio, outputOf, studio } from '../../state/studio.js';
import { record } from '../../state/recording.js';
import {
  destinations, keyStatus, live, loadDestinations, presetState, saveDestination, startStream, stopStream,
  testAllDestinations, testDestination,
} from '../../state/live.js';
import { OutputSection } from '../studio/output.js';

// What the form holds, kept while the user visits other screens.
const form = createStore({ url: '', name: '', key: '', result: null });

const KEY_TEXT = { missing: 'Stream key missing', unusable: 'Stream key unusable', available: 'Stream key available' };

function useTicking(active) {
  const [, tick] = useState(0);
  useEffect(() => {
    if (!active) return undefined;
    const timer = window.setInterval(() => tick((n) => n + 1), 1000);
    return () => window.clearInterval(timer);
  }, [active]);
}

function DestinationForm({ busy }) {
  const f = useStore(form);
  const runTest = quietly(async () => {
    form.patch({ result: null });
    const result = await testDestination(f.url.trim());
    form.patch({ result });
  });
  const save = quietly(() => saveDestination(f.name, f.url));
  return html`<${Section} id="section-destination" title="Destination">
    <div class="field">
      <label for="live-url">Address (rtmp://, rtmps:// or https:// WHIP)</label>
      <input id="live-url" type="text" value=${f.url} spellcheck="false" autocomplete="off"
        placeholder="rtmp://host/app" onInput=${(e) => form.patch({ url: e.currentTarget.value, result: null })} />
    </div>
    <p><span class="chip" id="live-key-chip" data-status=${f.key}>${KEY_TEXT[f.key] || 'Stream key …'}</span>
      <span class="muted"> from KESTROVA_STREAM_KEY</span></p>
    <div class="row">
      <button type="button" id="live-test" disabled=${busy || !f.url.trim()} onClick=${runTest}>Test</button>
    </div>
    ${f.result ? html`<p id="live-test-result" class=${f.result.passed ? 'passed' : 'error'}
        role=${f.result.passed ? 'status' : 'alert'} data-passed=${f.result.passed ? 'true' : 'false'}>${f.result.text}</p>`
      : null}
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

function GoLive({ busy }) {
  const l = useStore(live);
  const url = useStore(form, (f) => f.url);
  const picture = useStore(studio, (s) => s.picture);
  const recording = useStore(record, (r) => r.state) !== 'idle';
  useTicking(l.state === 'live');
  const s = l.stats;
  const text = { idle: '', starting: 'Starting…', live: 'Live', stopping: 'Stopping…' }[l.state];
  return html`<section class="go-live" id="live-panel" data-state=${l.state} aria-label="Go live">
    <div class="row">
      <button type="button" id="live-go" class="primary"
        disabled=${l.state !== 'idle' || busy || recording || !url.trim()}
        onClick=${quietly(() => startStream(url.trim(), outputOf(picture)))}>Go live</button>
      <button type="button" id="live-stop" disabled=${l.state !== 'starting' && l.state !== 'live'}
        onClick=${quietly(stopStream)}>Stop</button>
      <span id="live-state-text">${text}</span>
    </div>
    ${l.sentence ? html`<p class="error" role="alert" id="live-failure">${l.sentence}</p>` : null}
    ${l.state === 'live' ? html`<dl class="live-stats" id="live-stats">
      <dt>Bitrate</dt><dd id="live-bitrate">${s ? `${s.bitrateKbps} kbps` : '…'}</dd>
      <dt>Dropped frames</dt><dd id="live-dropped">${s ? s.droppedFrames : '…'}</dd>
      <dt>Retries</dt><dd id="live-retries">${s ? s.retries : '…'}</dd>
      <dt>Reconnecting</dt><dd id="live-reconnecting">${s ? (s.reconnecting ? 'yes' : 'no') : '…'}</dd>
      <dt>Elapsed</dt><dd id="live-elapsed">${l.since ? clock(Date.now() - l.since) : ''}</dd>
    </dl>` : null}
  </section>`;
}

export function LiveScreen() {
  const blocked = useBlocked();
  useEffect(() => {
    loadStudio().catch(() => undefined);
    loadDestinations().catch(() => undefined);
    keyStatus().then((key) => form.patch({ key }), () => undefined);
  }, []);
  return html`<div class="live" id="live">
    <h1 tabindex="-1" class="screen-title">Live</h1>
    <div class="live-columns">
      <div>
        <${DestinationForm} busy=${blocked} />
        <${SavedDestinations} busy=${blocked} />
      </div>
      <div>
        <${GoLive} busy=${blocked} />
        <${OutputSection} />
      </div>
    </div>
  </div>`;
}
