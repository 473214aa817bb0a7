import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../../ui/html.js';
import { call, status } from '../../core/ipc.js';
import { navigate } from '../../core/router.js';
import { TIME_FORMAT, baseName, clock, formatTime, parseTime } from '../../core/format.js';
import { ErrorLine, Field, quietly } from '../../ui/controls.js';
import { finishReviewNote, noteReviewEdit, noteTranscription, openTake, transcriber,
  transcriberHint } from '../../state/take.js';
import { useStore } from '../../core/store.js';
import { CaptionsPanel, TranscriberMissing } from './captions.js';
import { EditPanel } from './edit.js';
import { PublishPanel } from './publish.js';

export const MODES = [['review', 'Review'], ['edit', 'Edit']];

// The take screen: the player from the loopback media server, then either the review (quick cut: the kept clips,
// the transcript, the recorded clicks with their zooms, the export and publishing) or the editor (the timeline
// of the editor's own document). The two keep separate clip sets. Each view puts the heading and the player
// (`stage`) with its clip controls and actions in one block as high as the screen's area, where the player
// takes what the controls leave; the rest of the view follows below it.
export function TakeScreen({ path, mode }) {
  const shown = mode === 'edit' ? 'edit' : 'review';
  const [url, setUrl] = useState('');
  const [failed, setFailed] = useState('');
  const player = useRef(null);
  // The clips the review last saved or exported: a publish sends these, so that it renders the same export.
  const [kept, setKept] = useState([]);
  useEffect(() => {
    setUrl('');
    setFailed('');
    setKept([]);
    if (path) call('take_media_url', { path }, 'take').then(setUrl, () => undefined);
  }, [path]);
  useEffect(() => {
    if (path) openTake.set({ path, mode: shown });
  }, [path, shown]);
  const route = (m) => `#/take/${encodeURIComponent(path)}/${m}`;
  const stage = html`<div class="take-head">
      <h1 tabindex="-1" class="screen-title" id="take-title">${baseName(path) || 'Take'}</h1>
      ${path ? html`<nav class="tabs" aria-label="Take views">${MODES.map(([m, label]) => html`<a href=${route(m)}
          id=${`take-tab-${m}`} aria-current=${m === shown ? 'page' : undefined}>${label}</a>`)}</nav>` : null}
    </div>
    <p class="muted take-path" id="take-path">${path}</p>
    <${ErrorLine} where="take" />
    ${url ? html`<video id="take-player" controls preload="metadata" src=${url} ref=${player}
        onError=${() => setFailed('This take cannot be played here.')}></video>` : null}
    ${failed ? html`<p class="error" role="alert">${failed}</p>` : null}`;
  return html`<div class="take" data-mode=${shown}>
    ${path ? null : html`<div class="take-stage">${stage}</div>`}
    ${path && shown === 'review' ? html`<${Review} key=${`review-${path}`} path=${path} onKept=${setKept}
        player=${player} stage=${stage} />` : null}
    ${path && shown === 'edit' ? html`<${EditPanel} key=${`edit-${path}`} path=${path} player=${player}
        stage=${stage} />` : null}
    ${path ? html`<${CaptionsPanel} path=${path} />` : null}
    ${path && shown === 'review' ? html`<${PublishPanel} key=${path} path=${path} clips=${kept} />` : null}
  </div>`;
}

// A refusal shown word for word in its own element, beside the control that sent it.
function Refusal({ where, errors }) {
  const sentence = errors[where];
  return sentence ? html`<p class="error" role="alert" id=${`error-${where}`}>${sentence}</p>` : null;
}

// The take screen of another file (the export, the captioned copy).
function showTake(path) {
  navigate(`/take/${encodeURIComponent(path)}/review`);
}

function Review({ path, onKept = () => undefined, player, stage }) {
  const [errors, setErrors] = useState({});
  // Runs one call of the review; its sentence (or nothing, after a success) becomes the error line of `where`.
  const attempt = async (where, name, args) => {
    try {
      const value = await call(name, args, where);
      setErrors((e) => ({ ...e, [where]: '' }));
      return value;
    } catch (sentence) {
      setErrors((e) => ({ ...e, [where]: String(sentence) }));
      throw sentence;
    }
  };
  const [review, setReview] = useState(null);
  const [clips, setClips] = useState([]);
  const [saved, setSaved] = useState(true);
  const [transcribing, setTranscribing] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [exported, setExported] = useState('');

  const load = async () => {
    const dto = await attempt('review', 'review_take', { path });
    noteTranscription(dto.transcript);
    setReview(dto);
    const kept = dto.clips.map((c) => ({ id: c.id, startMs: c.start_ms, endMs: c.end_ms }));
    setClips(kept);
    onKept(kept);
    setSaved(true);
    finishReviewNote(path);
  };
  // The first change not saved yet makes the review an edit under way.
  const unsaved = () => {
    if (saved) noteReviewEdit(path);
    setSaved(false);
  };
  useEffect(() => {
    setReview(null);
    setExported('');
    quietly(load)();
  }, [path]);

  const change = (index, key, value) => {
    setClips((list) => list.map((c, i) => (i === index ? { ...c, [key]: value } : c)));
    unsaved();
  };
  const add = () => {
    const end = review ? review.duration_ms : 0;
    let n = clips.length + 1;
    while (clips.some((c) => c.id === `clip-${n}`)) n += 1;
    setClips([...clips, { id: `clip-${n}`, startMs: 0, endMs: end }]);
    unsaved();
  };
  const remove = (index) => {
    setClips(clips.filter((_, i) => i !== index));
    unsaved();
  };
  const save = quietly(async () => {
    await attempt('review-clips', 'save_take_clips', { path, clips });
    await load();
    status('Clips saved');
  });
  const transcribe = quietly(async () => {
    setTranscribing(true);
    try {
      const transcript = await attempt('review-transcript', 'transcribe_take', { path });
      noteTranscription(transcript);
      setReview((r) => ({ ...r, transcript }));
    } finally {
      setTranscribing(false);
    }
  });
  const exportTake = quietly(async () => {
    setExporting(true);
    setExported('');
    try {
      setExported(await attempt('review-export', 'export_take', { path, clips }));
      // The export stored these clips as the take's own.
      onKept(clips);
      setSaved(true);
      finishReviewNote(path);
      status('Export finished');
    } finally {
      setExporting(false);
    }
  });

  if (!review) {
    return html`<section class="review" id="review"><div class="take-stage">${stage}
      <${Refusal} where="review" errors=${errors} />
      ${errors.review ? null : html`<p class="muted" id="review-loading">Reading the take…</p>`}</div></section>`;
  }
  // A typed time that is none leaves the clip as it was, with the expected form beside it.
  const typed = (index, key) => (text) => {
    const ms = parseTime(text);
    setErrors((e) => ({ ...e, 'review-time': ms === null ? TIME_FORMAT : '' }));
    if (ms !== null) change(index, key, ms);
  };
  const here = () => {
    const video = player && player.current;
    return video ? Math.round(video.currentTime * 1000) : 0;
  };
  return html`<section class="review" id="review" data-duration=${review.duration_ms}>
    <div class="take-stage">${stage}
    <div class="take-controls">
    <h2>Review <span class="muted">· Length <span id="review-duration">${clock(review.duration_ms)}</span></span></h2>
    <ol class="clip-list" id="clip-list" aria-label="Clips">
      ${clips.map((c, i) => html`<li key=${c.id} class="clip-row" id=${`clip-${i}`}>
        <span class="clip-id">${c.id}</span>
        <${Field} id=${`clip-start-${i}`} label="Start (m:ss.mmm)" value=${formatTime(c.startMs)}
          extra=${{ class: 'time', inputmode: 'decimal', spellcheck: false }} onSave=${typed(i, 'startMs')} />
        <button type="button" id=${`clip-start-here-${i}`} onClick=${() => change(i, 'startMs', here())}>
          Start at playhead</button>
        <${Field} id=${`clip-end-${i}`} label="End (m:ss.mmm)" value=${formatTime(c.endMs)}
          extra=${{ class: 'time', inputmode: 'decimal', spellcheck: false }} onSave=${typed(i, 'endMs')} />
        <button type="button" id=${`clip-end-here-${i}`} onClick=${() => change(i, 'endMs', here())}>
          End at playhead</button>
        <button type="button" id=${`clip-remove-${i}`} aria-label=${`Remove ${c.id}`} onClick=${() => remove(i)}>
          Remove</button>
      </li>`)}
    </ol>
    <div class="row actions">
      <button type="button" id="clip-add" onClick=${add}>Add clip</button>
      <button type="button" id="save-clips" disabled=${saved} onClick=${save}>Save clips</button>
      <button type="button" id="export-take" disabled=${exporting || clips.length === 0} onClick=${exportTake}
        aria-describedby=${clips.length === 0 ? 'export-no-clips' : 'export-what'}>
        ${exporting ? 'Exporting…' : 'Export'}</button>
      ${clips.length === 0 ? html`<span class="muted reason" id="export-no-clips">Add a clip to export.</span>`
        : html`<span class="muted reason" id="export-what">Export joins these clips in this order (not the editor's
          timeline).</span>`}
    </div>
    <${Refusal} where="review-time" errors=${errors} />
    <${Refusal} where="review-clips" errors=${errors} />
    <${Refusal} where="review-export" errors=${errors} />
    ${exported ? html`<p id="export-done">Exported to <span id="export-path">${exported}</span>
      <button type="button" id="export-open" onClick=${() => showTake(exported)}>Open</button></p>` : null}
    </div>
    </div>
    <${Transcript} transcript=${review.transcript} busy=${transcribing} onTranscribe=${transcribe} />
    <${Refusal} where="review-transcript" errors=${errors} />
    <${Clicks} path=${path} />
  </section>`;
}

function Transcript({ transcript, busy, onTranscribe }) {
  const ready = transcript.state === 'ready';
  const hint = transcriberHint(transcript);
  const missing = useStore(transcriber, (t) => t.missing);
  // The note above says why already when it is the missing transcriber; otherwise the reason comes beside.
  const said = hint !== '';
  return html`<div class="transcript" id="transcript" data-state=${transcript.state}>
    <h3>Transcript</h3>
    <p id="transcript-note">${ready ? 'Onboard transcript' : transcript.reason}</p>
    ${hint ? html`<p class="muted hint" id="transcript-hint">${hint}</p>` : null}
    ${ready ? html`<ol id="transcript-cues">${transcript.cues.map((c) => html`<li>
      <span class="muted">${clock(c.start_ms)}</span> ${c.text}</li>`)}</ol>` : null}
    <button type="button" id="transcribe" disabled=${busy || missing} onClick=${onTranscribe}
      aria-describedby=${!missing ? undefined : said ? 'transcript-note transcript-hint' : 'transcribe-blocked'}>
      ${busy ? 'Transcribing…' : 'Transcribe'}</button>
    ${missing && !said ? html`<${TranscriberMissing} id="transcribe-blocked" />` : null}
  </div>`;
}

// The recorded clicks with their zooms; every change keeps the list before it for Undo. The take's motion
// instances are read again after each change, since a zoom change re-places them.
function Clicks({ path }) {
  const [events, setEvents] = useState([]);
  const [undo, setUndo] = useState([]);
  const [motion, setMotion] = useState(null);  // the motion instances; null while unread
  const readMotion = () => call('take_motion_spec', { path })
    .then((spec) => setMotion(spec && Array.isArray(spec.instances) ? spec.instances : []), () => setMotion([]));
  useEffect(() => {
    setUndo([]);
    call('take_click_events', { path }).then((list) => setEvents(Array.isArray(list) ? list : []),
      () => setEvents([]));
    readMotion();
  }, [path]);
  const toggle = quietly(async (event) => {
    const before = events;
    const after = event.zoom_applied
      ? await call('remove_take_zoom', { path, id: event.id }, 'review-clicks')
      : await call('apply_take_zoom', { path, id: event.id }, 'review-clicks');
    setUndo((stack) => [...stack, before]);
    setEvents(after);
    await readMotion();
  });
  const back = quietly(async () => {
    const earlier = undo[undo.length - 1];
    setEvents(await call('save_take_events', { path, events: earlier }, 'review-clicks'));
    setUndo((stack) => stack.slice(0, -1));
    await readMotion();
  });
  return html`<div class="clicks" id="clicks">
    <h3>Clicks</h3>
    ${events.length === 0
      ? html`<p class="muted" id="clicks-empty">No clicks were recorded for this take.</p>`
      : html`<ol>${events.map((e) => html`<li key=${e.id}>${clock(e.time_ms)} ${e.kind}
          ${e.kind === 'key' ? null : html`<button type="button" id=${`zoom-${e.id}`} onClick=${() => toggle(e)}>
            ${e.zoom_applied ? 'Zoom off' : 'Zoom on'}</button>`}</li>`)}</ol>
        <button type="button" id="clicks-undo" disabled=${undo.length === 0} onClick=${back}>Undo</button>`}
    <${ErrorLine} where="review-clicks" />
    <h4>Motion</h4>
    ${motion === null ? null : motion.length === 0
      ? html`<p class="muted" id="motion-empty">No motion is placed on this take.</p>`
      : html`<ol id="motion-instances">${motion.map((m) => html`<li key=${m.id} id=${`motion-${m.id}`}
          data-preset=${m.preset} data-at=${m.at_ms}>${clock(m.at_ms)} ${m.preset}
          ${m.marker_id ? html`<span class="muted">(${m.marker_id})</span>` : null}</li>`)}</ol>`}
  </div>`;
}
