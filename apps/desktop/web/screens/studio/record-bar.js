import { useEffect, useState } from 'preact/hooks';
import { html } from '../../ui/html.js';
import { useStore } from '../../core/store.js';
import { call } from '../../core/ipc.js';
import { errorLines } from '../../core/errors.js';
import { clock } from '../../core/format.js';
import { ErrorLine, copyText, quietly, useBlocked } from '../../ui/controls.js';
import { record, startRecording, stopRecording } from '../../state/recording.js';
import { outputOf, studio } from '../../state/studio.js';
import { Presets } from './presets.js';

// The running clock of a take, redrawn each second (not announced).
export function useClock(since) {
  const [, tick] = useState(0);
  useEffect(() => {
    if (since == null) return undefined;
    const timer = window.setInterval(() => tick((n) => n + 1), 250);
    return () => window.clearInterval(timer);
  }, [since]);
  return since == null ? '' : clock(Date.now() - since);
}

const STATE_TEXT = { idle: 'Ready', starting: 'Starting…', recording: 'Recording', stopping: 'Stopping…' };

function Still() {
  const [path, setPath] = useState('');
  const [copied, setCopied] = useState('');
  const blocked = useBlocked();
  const save = quietly(async () => {
    setCopied('');
    setPath(await call('save_preview_still', undefined, 'still'));
  });
  return html`<div class="still">
    <button type="button" id="save-still" onClick=${save} disabled=${blocked}>Save still</button>
    ${path ? html`<span class="still-saved">
      <code id="still-path">${path}</code>
      <button type="button" id="still-copy" onClick=${quietly(async () => {
        await call('copy_still_image', { path }, 'still');
        setCopied('Still copied');
      })}>Copy to clipboard</button>
      <button type="button" id="still-copy-path" onClick=${quietly(async () => {
        setCopied((await copyText(path)) ? 'Path copied' : 'Could not copy the path');
      })}>Copy path</button>
      <button type="button" id="still-reveal" onClick=${quietly(() => call('reveal_still', { path }, 'still'))}>Reveal</button>
      <span role="status" class="muted">${copied}</span>
    </span>` : null}
    <${ErrorLine} where="still" />
  </div>`;
}

export function RecordBar() {
  const r = useStore(record);
  const picture = useStore(studio, (s) => s.picture);
  const time = useClock(r.state === 'recording' ? r.since : null);
  const idle = r.state === 'idle';
  const running = r.state === 'starting' || r.state === 'recording';
  const onClick = quietly(() => (idle ? startRecording(outputOf(picture)) : running ? stopRecording() : undefined));
  const label = idle ? 'Record' : running ? 'Stop' : 'Stopping…';
  // A take that failed by the record shortcut has no error line of its own: its sentence came with the
  // "recording-state" event. One that failed by the button shows it once, in the button's error line.
  const line = useStore(errorLines, (lines) => lines.record);
  const failure = idle && r.sentence && (!line || line.sentence !== r.sentence) ? r.sentence : '';
  return html`<section class="record-bar" aria-label="Record">
    <div class="record-main">
      <button type="button" id="record-button" class=${`record-button ${idle ? '' : 'live'}`} data-state=${r.state}
        disabled=${r.state === 'stopping'} onClick=${onClick} aria-describedby="record-state">
        <span class="record-dot" aria-hidden="true"></span><span>${label}</span>
      </button>
      <div class="record-text">
        <span id="record-state" data-state=${r.state}>${STATE_TEXT[r.state]}</span>
        <span id="record-clock" class="clock">${time}</span>
      </div>
      <${Still} />
    </div>
    <${ErrorLine} where="record" />
    ${failure ? html`<p class="error" role="alert" id="record-failure">${failure}</p>` : null}
    <${Presets} />
  </section>`;
}
