import { useEffect, useState } from 'preact/hooks';
import { html } from '../../ui/html.js';
import { ErrorLine, quietly } from '../../ui/controls.js';
import { TIME_FORMAT, formatTime, parseTime } from '../../core/format.js';
import { navigate } from '../../core/router.js';
import { useStore } from '../../core/store.js';
import { NO_TRANSCRIBER, TRANSCRIBER_HINT, captionsBlocked, noteTranscription, transcriber } from '../../state/take.js';
import { captionsAction, storedCaptions } from '../../state/captions.js';

const POSITIONS = [['bottom', 'Bottom'], ['middle', 'Middle'], ['top', 'Top']];

// A whole number of 0 or more from a field, else null (the catalog then treats it as missing).
function count(text) {
  const n = Number(String(text).trim());
  return Number.isInteger(n) && n >= 0 ? n : null;
}

// One caption: its text and times (m:ss.mmm); a typed time that is none shows the form and saves nothing.
function CueRow({ index, cue, onSave, disabled }) {
  const [text, setText] = useState(cue.text);
  const [start, setStart] = useState(formatTime(cue.start_ms));
  const [end, setEnd] = useState(formatTime(cue.end_ms));
  const [bad, setBad] = useState(false);
  useEffect(() => {
    setText(cue.text);
    setStart(formatTime(cue.start_ms));
    setEnd(formatTime(cue.end_ms));
    setBad(false);
  }, [cue.text, cue.start_ms, cue.end_ms]);
  const save = () => {
    const startMs = parseTime(start);
    const endMs = parseTime(end);
    setBad(startMs === null || endMs === null);
    if (startMs !== null && endMs !== null) quietly(() => onSave(index, text, startMs, endMs))();
  };
  const id = `captions-cue-${index}`;
  return html`<li class="cue" id=${id}>
    <label class="sr-only" for=${`${id}-text`}>Caption ${index + 1} text</label>
    <input id=${`${id}-text`} value=${text} onInput=${(e) => setText(e.currentTarget.value)} />
    <label for=${`${id}-start`}>Start (m:ss.mmm)</label>
    <input id=${`${id}-start`} class="time" inputmode="decimal" spellcheck="false" value=${start}
      onInput=${(e) => setStart(e.currentTarget.value)} />
    <label for=${`${id}-end`}>End (m:ss.mmm)</label>
    <input id=${`${id}-end`} class="time" inputmode="decimal" spellcheck="false" value=${end}
      onInput=${(e) => setEnd(e.currentTarget.value)} />
    <button type="button" id=${`${id}-save`} disabled=${disabled} onClick=${save}>Save</button>
    ${bad ? html`<p class="error" role="alert" id=${`error-${id}-time`}>${TIME_FORMAT}</p>` : null}
  </li>`;
}

// Why a transcription cannot run: the back end's reason and what the program looks for.
export function TranscriberMissing({ id }) {
  return html`<div class="muted reason" id=${id}><p>${NO_TRANSCRIBER}</p>
    <p class="hint">${TRANSCRIBER_HINT}</p></div>`;
}

// The take's caption document: generate from the local transcriber, edit each caption, style, the SRT sidecar
// and the captioned copy. Every change goes through the catalog and the answer replaces what is shown.
export function CaptionsPanel({ path }) {
  const [doc, setDoc] = useState(null);
  const [style, setStyle] = useState(null);
  const [working, setWorking] = useState('');
  const [exported, setExported] = useState(null);

  const missing = useStore(transcriber, (t) => t.missing);
  const take = (answer) => {
    setDoc(answer.captions);
    setStyle({ ...answer.captions.style });
  };
  useEffect(() => {
    setDoc(null);
    setExported(null);
    storedCaptions(path).then((stored) => {
      if (stored) take({ captions: stored });
    }, () => undefined);
  }, [path]);

  const act = (label, action, payload, then) => quietly(async () => {
    setWorking(label);
    try {
      then(await captionsAction(action, path, payload));
    } finally {
      setWorking('');
    }
  });
  const saveCue = (index, text, startMs, endMs) => act('Saving the caption', 'captions_edit',
    { index, text, startMs, endMs }, take)();
  const saveStyle = act('Saving the style', 'captions_style', {
    ...style, size: count(style?.size ?? '') ?? undefined,
  }, take);
  const generate = act('Generating captions', 'captions_generate', {}, (answer) => {
    noteTranscription(answer.captions && answer.captions.status);
    take(answer);
  });
  const exportSrt = act('Writing the SRT', 'captions_export', { burn: false }, setExported);
  const burn = act('Burning captions in', 'captions_export', { burn: true }, setExported);
  const busy = working !== '';

  const status = doc?.status;
  const blocked = captionsBlocked(doc);
  return html`<section class="panel" id="captions" aria-labelledby="captions-title" data-busy=${busy}>
    <h2 id="captions-title">Captions</h2>
    <div class="row">
      <button type="button" id="captions-generate" disabled=${busy || missing} onClick=${generate}
        aria-describedby=${missing ? 'captions-no-transcriber' : undefined}>Generate</button>
      <button type="button" id="captions-export" disabled=${busy || !!blocked} onClick=${exportSrt}
        aria-describedby=${blocked ? 'captions-blocked' : undefined}>Export SRT</button>
      <button type="button" id="captions-burn" disabled=${busy || !!blocked} onClick=${burn}
        aria-describedby=${blocked ? 'captions-blocked' : undefined}>Burn in</button>
      ${blocked ? html`<span class="muted reason" id="captions-blocked">${blocked}</span>` : null}
    </div>
    ${missing ? html`<${TranscriberMissing} id="captions-no-transcriber" />` : null}
    ${busy ? html`<p class="busy-line" id="captions-working"><span class="busy-bar" role="progressbar"
        aria-label=${working}></span> ${working}</p>` : null}
    <${ErrorLine} where="captions" />
    ${status ? html`<p id="captions-state" data-state=${status.state}>${status.state === 'ready'
      ? `${status.cues.length} captions` : status.reason}</p>` : html`<p class="muted" id="captions-none">
      No captions yet.</p>`}
    ${status && status.cues.length ? html`<ol class="cues" id="captions-cues">${status.cues.map((cue, index) =>
      html`<${CueRow} key=${index} index=${index} cue=${cue} onSave=${saveCue} disabled=${busy} />`)}</ol>` : null}
    ${style ? html`<fieldset class="caption-style" id="captions-style">
      <legend>Style</legend>
      <label for="captions-font">Font</label>
      <input id="captions-font" value=${style.font} onInput=${(e) => setStyle({ ...style, font: e.currentTarget.value })} />
      <label for="captions-size">Size</label>
      <input id="captions-size" class="narrow" inputmode="numeric" value=${String(style.size)}
        onInput=${(e) => setStyle({ ...style, size: e.currentTarget.value })} />
      <label for="captions-color">Text colour</label>
      <input id="captions-color" type="color" value=${style.color}
        onInput=${(e) => setStyle({ ...style, color: e.currentTarget.value })} />
      <label for="captions-background">Background</label>
      <input id="captions-background" type="color" value=${style.background}
        onInput=${(e) => setStyle({ ...style, background: e.currentTarget.value })} />
      <label for="captions-position">Position</label>
      <select id="captions-position" value=${style.position}
        onChange=${(e) => setStyle({ ...style, position: e.currentTarget.value })}>
        ${POSITIONS.map(([v, text]) => html`<option value=${v} selected=${v === style.position}>${text}</option>`)}
      </select>
      <button type="button" id="captions-style-save" disabled=${busy} onClick=${saveStyle}>Save style</button>
    </fieldset>` : null}
    ${exported ? html`<div id="captions-exported">
      <p>SRT: <code id="captions-sidecar">${exported.sidecar}</code></p>
      ${exported.burned ? html`<p>Captioned copy: <code id="captions-output">${exported.output}</code>
        <button type="button" id="captions-open"
          onClick=${() => navigate(`/take/${encodeURIComponent(exported.output)}/review`)}>Open</button></p>` : null}
      ${exported.reason ? html`<p class="note" id="captions-reason">${exported.reason}</p>` : null}
    </div>` : null}
  </section>`;
}
