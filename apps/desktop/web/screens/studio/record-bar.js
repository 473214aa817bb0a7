import { useEffect, useState } from 'preact/hooks';
import { html } from '../../ui/html.js';
import { createStore, useStore } from '../../core/store.js';
import { call } from '../../core/ipc.js';
import { splitDetails } from '../../core/errors.js';
import { clock } from '../../core/format.js';
import { ErrorLine, ErrorWithDetails, copyText, quietly, useBlocked } from '../../ui/controls.js';
import { record, startRecording, stopRecording } from '../../state/recording.js';
import { outputOf, studio } from '../../state/studio.js';
import { NO_CAMERA, camera, cameraMissing } from '../../state/camera.js';
import { Presets } from './presets.js';

// The seconds of the running take, shared by every clock that shows it: one timer, armed just after each
// whole second of the take, so the clocks change together and the page repaints once a second.
const takeSeconds = createStore({ since: null, seconds: 0 });
let holders = 0;
let secondTimer = 0;

function secondsOf(since) {
  return Math.max(0, Math.floor((Date.now() - since) / 1000));
}

function armSecond(since) {
  const elapsed = Math.max(0, Date.now() - since);
  secondTimer = window.setTimeout(() => {
    takeSeconds.set({ since, seconds: secondsOf(since) });
    armSecond(since);
  }, 1000 - (elapsed % 1000) + 5);
}

function holdSeconds(since) {
  if (takeSeconds.get().since !== since) {
    window.clearTimeout(secondTimer);
    takeSeconds.set({ since, seconds: secondsOf(since) });
    armSecond(since);
  }
  holders += 1;
  return () => {
    holders -= 1;
    if (holders === 0) {
      window.clearTimeout(secondTimer);
      takeSeconds.set({ since: null, seconds: 0 });
    }
  };
}

// Whole seconds since `since` (ms), redrawn each second (not announced); null when `since` is null.
export function useTakeSeconds(since) {
  const shared = useStore(takeSeconds);
  useEffect(() => (since == null ? undefined : holdSeconds(since)), [since]);
  if (since == null) return null;
  return shared.since === since ? shared.seconds : secondsOf(since);
}

// The running clock of a take, redrawn each second (not announced).
export function useClock(since) {
  const elapsed = useTakeSeconds(since);
  return elapsed == null ? '' : clock(elapsed * 1000);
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
  const cameras = useStore(camera, (c) => c.cameras);
  const time = useClock(r.state === 'recording' ? r.since : null);
  const idle = r.state === 'idle';
  const running = r.state === 'starting' || r.state === 'recording';
  const onClick = quietly(() => (idle ? startRecording(outputOf(picture)) : running ? stopRecording() : undefined));
  // While the take stops the button waits (aria-disabled, clicks do nothing) but stays focusable: a disabled
  // button would drop the focus that Record → Stop → Record keeps on it.
  const waiting = r.state === 'stopping';
  const label = idle ? 'Record' : running ? 'Stop' : 'Stopping…';
  // A failed start or stop, by the button or by the record shortcut (its sentence came with the "recording-state"
  // event): shown until the next take starts, the tool's lines folded.
  const failure = idle ? r.sentence : '';
  const noCamera = idle && cameraMissing(picture, cameras);
  return html`<section class="record-bar" aria-label="Record">
    <div class="record-main">
      <button type="button" id="record-button" class=${`record-button ${idle ? '' : 'live'}`} data-state=${r.state}
        aria-disabled=${waiting ? 'true' : undefined} onClick=${onClick} aria-describedby="record-state">
        <span class="record-dot" aria-hidden="true"></span><span>${label}</span>
      </button>
      <div class="record-text">
        <span id="record-state" data-state=${r.state}>${STATE_TEXT[r.state]}</span>
        <span id="record-clock" class="clock">${time}</span>
      </div>
      <${Still} />
    </div>
    ${noCamera ? html`<p class="note" id="record-no-camera">${NO_CAMERA}</p>` : null}
    ${failure ? html`<${ErrorWithDetails} id="error-record" ...${splitDetails(failure)} />` : null}
    <${Presets} />
  </section>`;
}
