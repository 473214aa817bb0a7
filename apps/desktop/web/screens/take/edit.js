// The take's editor (route "#/take/<path>/edit"): the timeline of the editor's own document beside the take, with
// its own clips (the review's clip list is not touched), drawn from each answer of "editor_take".
//
// Stable ids for tests and for other screens' tests:
//   #edit                       the panel; data-state "loading" | "ready" | "failed", data-duration, data-playhead,
//                               data-undo (history depth), data-clips ("id:start-end,..." in order), data-hidden
//                               (ids of hidden tracks, comma-separated), data-selected (selected clip id)
//   #edit-timeline              the timeline; #edit-ruler (click = scrub there), #edit-playhead (drag = scrub,
//                               arrow keys = ±1 s, role="slider")
//   #edit-lane-<track id>       one lane per track, data-kind, data-hidden; #edit-hide-<track id> toggles it
//                               (aria-pressed="true" while hidden; text "Hide" / "Show")
//   #edit-waveform              the audio lane's waveform (one SVG path), when the take has sound
//   #edit-clip-<clip id>        a clip block (button; click selects; arrows move its end edge, Shift+arrows its
//                               start edge; Enter splits at the playhead); #edit-clip-<clip id>-start-edge and
//                               -end-edge are its draggable edges
//   #edit-split                 Split at the playhead
//   #edit-trash                 Move the selected clip to the trash
//   #edit-undo                  Undo ("Undo (n)", disabled at 0); also Ctrl+Z and Edit > Undo
//   #edit-redo                  Redo the last undone edit ("Redo (n)", disabled at 0); also Ctrl+Shift+Z, Ctrl+Y
//                               and Edit > Redo
//   #edit-trim-start, #edit-trim-end   the selected clip's times as m:ss.mmm; #edit-trim applies them;
//   #edit-trim-start-here, #edit-trim-end-here   set that edge to the playhead and apply
//   #edit-trash-tray            the clips moved to the trash
//   #edit-ask, #edit-ask-send   the typed instruction and its button
//   #edit-captions-put          Put the take's transcript on the timeline as captions; #edit-captions-count
//   #edit-export                Export the editor's clips; #edit-export-path the answered path
//   Error lines (the sentence alone): #error-edit (open, scrub and edits), #error-edit-time (a typed time that
//   is none), #error-edit-ask, #error-edit-captions, #error-edit-export.

import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../../ui/html.js';
import { status } from '../../core/ipc.js';
import { TIME_FORMAT, clock, formatTime, parseTime } from '../../core/format.js';
import { ErrorLine, quietly } from '../../ui/controls.js';
import { chordMatches, inTextField, parseChord } from '../../core/keys.js';
import { NO_HISTORY, createScrubber, editTake, exportEdit, msAt, nextHistory, percentAt, projectOfTake,
  rulerMarks, wavePath } from '../../state/editor.js';

const STEP_MS = 100;
const WAVE_W = 960;
const WAVE_H = 48;

function pct(ms, duration) {
  return `${percentAt(ms, duration)}%`;
}

// The x position of a pointer event as a time on the timeline, from the element that spans the whole take.
function timeOf(e, box, duration) {
  const rect = box.getBoundingClientRect();
  return msAt(rect.width > 0 ? (e.clientX - rect.left) / rect.width : 0, duration);
}

function capture(e) {
  try {
    e.currentTarget.setPointerCapture(e.pointerId);
  } catch (_) {
    // a synthetic pointer cannot be captured; its moves still reach the element
  }
}

const UNDO_CHORD = parseChord('CommandOrControl+Z');
const REDO_CHORDS = [parseChord('CommandOrControl+Shift+Z'), parseChord('CommandOrControl+Y')];

function TrashTray({ removed }) {
  return html`<div id="edit-trash-tray" class="trash-tray">
    <h3>Trash</h3>
    ${removed.length
      ? html`<ul>${removed.map((c) => html`<li key=${c.id} id=${`edit-removed-${c.id}`}>${c.id}
          <span class="muted">${clock(c.start_ms)}–${clock(c.end_ms)}</span></li>`)}</ul>`
      : html`<p class="muted" id="edit-trash-empty">The trash is empty.</p>`}
  </div>`;
}

// A typed instruction for the editor.
function AskForm({ busy, onAsk }) {
  const [text, setText] = useState('');
  const submit = (e) => {
    e.preventDefault();
    onAsk(text);
  };
  return html`<form class="row ask" id="edit-ask-form" onSubmit=${submit}>
      <div class="field"><label for="edit-ask">Ask for an edit</label>
        <input id="edit-ask" placeholder="split at 1:30" value=${text}
          onInput=${(e) => setText(e.currentTarget.value)} /></div>
      <button type="submit" id="edit-ask-send" disabled=${busy}>Ask</button>
    </form>
    <${ErrorLine} where="edit-ask" />`;
}

// The export of the editor's clips; `run` keeps the panel's busy label while it works.
function EditExport({ path, working, run }) {
  const [exported, setExported] = useState('');
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    setExported('');
    return () => { alive.current = false; };
  }, [path]);
  const doExport = quietly(() => run('Exporting', async () => {
    setExported('');
    const out = await exportEdit(path);
    if (alive.current) setExported(out);
    status('Export finished');
  }));
  return html`<div class="row actions">
      <button type="button" id="edit-export" disabled=${working !== ''} onClick=${doExport}
        aria-describedby="edit-export-what">${working === 'Exporting' ? 'Exporting…' : 'Export'}</button>
      <span class="muted reason" id="edit-export-what">Export joins the clips on the timeline above, in order (not
        the review's clip list).</span>
    </div>
    <${ErrorLine} where="edit-export" />
    ${exported ? html`<p id="edit-export-done">Exported to <span id="edit-export-path">${exported}</span></p>` : null}`;
}

export function EditPanel({ path, player, stage }) {
  const [view, setView] = useState(null);
  const [failed, setFailed] = useState(false);
  const [working, setWorking] = useState('');
  const [selected, setSelected] = useState('');
  const [drag, setDrag] = useState(null); // { kind: 'playhead', ms } | { kind: 'start'|'end', id, ms }
  const [settling, setSettling] = useState(null);
  const [trim, setTrim] = useState({ start: '', end: '' });
  const [badTime, setBadTime] = useState(false);
  const [history, setHistory] = useState(NO_HISTORY);
  const ruler = useRef(null);
  const alive = useRef(true);
  // The screen's project, named in every request so that the back end need not read the catalog for it.
  const project = useRef('No project');
  const request = (action, payload, where) => editTake(path, action, { ...payload, project: project.current }, where);

  const show = (v) => {
    if (!alive.current || !v) return v;
    setView(v);
    return v;
  };

  // Runs `work` under the busy label `label` (the tools wait while it runs).
  const run = async (label, work) => {
    setWorking(label);
    try {
      return await work();
    } finally {
      if (alive.current) setWorking('');
    }
  };

  // Each answer replaces the view; the sentence of a refusal goes to the error line of `where`. Every edit but
  // an undo is kept for Redo.
  const act = (label, action, payload, where = 'edit', kind = action === 'undo' ? 'undo' : 'edit') => quietly(
    () => run(label, async () => {
      const answer = show(await request(action, payload, where));
      if (alive.current && answer) setHistory((h) => nextHistory(h, { kind, request: { label, action, payload, where } }));
    }));

  const scrubber = useRef(null);
  useEffect(() => {
    alive.current = true;
    setView(null);
    setFailed(false);
    setSelected('');
    setSettling(null);
    setHistory(NO_HISTORY);
    scrubber.current = createScrubber(async (ms) => {
      try {
        show(await request('scrub', { atMs: ms }));
      } finally {
        if (alive.current) setSettling((s) => (s === ms ? null : s));
      }
    });
    (async () => {
      project.current = 'No project';
      try {
        project.current = await projectOfTake(path);
      } catch (_) {
        // no catalog yet: the take is a quick take
      }
      try {
        show(await request('open', {}));
      } catch (_) {
        if (alive.current) setFailed(true);
      }
    })();
    return () => { alive.current = false; };
  }, [path]);

  const duration = view ? view.durationMs : 0;
  const playhead = drag && drag.kind === 'playhead' ? drag.ms : settling ?? (view ? view.playheadMs : 0);

  // The player follows the playhead.
  useEffect(() => {
    const video = player && player.current;
    if (video && view && Math.abs(video.currentTime * 1000 - playhead) > 40) {
      try {
        video.currentTime = playhead / 1000;
      } catch (_) {
        // not seekable yet
      }
    }
  }, [playhead, Boolean(view)]);

  const clips = view ? view.clips : [];
  const chosen = clips.find((c) => c.id === selected) || null;
  // The trim fields hold the selected clip's times: set with the selection itself (so nothing typed right after
  // a click is overwritten), and again whenever an answer changes that clip.
  const synced = useRef('');
  const fill = (clip) => {
    synced.current = `${clip.id}:${clip.start_ms}-${clip.end_ms}`;
    setTrim({ start: formatTime(clip.start_ms), end: formatTime(clip.end_ms) });
    setBadTime(false);
  };
  const select = (clip) => {
    setSelected(clip.id);
    fill(clip);
  };
  useEffect(() => {
    if (chosen && synced.current !== `${chosen.id}:${chosen.start_ms}-${chosen.end_ms}`) fill(chosen);
  }, [chosen ? chosen.id : '', chosen ? chosen.start_ms : -1, chosen ? chosen.end_ms : -1]);
  useEffect(() => {
    if (selected && view && !clips.some((c) => c.id === selected)) setSelected('');
  }, [view]);

  // Ctrl+Z and the window's Edit → Undo undo the timeline's last change, Ctrl+Shift+Z, Ctrl+Y and Edit → Redo
  // redo the last undone one; in a text field they stay the field's.
  const undoNow = useRef(null);
  undoNow.current = view && view.undo > 0 && !working ? act('Undoing', 'undo', {}) : null;
  const redoing = history.undone[history.undone.length - 1];
  const redoNow = useRef(null);
  redoNow.current = redoing && !working
    ? act(redoing.label, redoing.action, redoing.payload, redoing.where, 'redo') : null;
  useEffect(() => {
    const take = (e, now) => {
      if (e.defaultPrevented || inTextField(document.activeElement)) return;
      e.preventDefault();
      if (now.current) now.current();
    };
    const onKey = (e) => {
      if (chordMatches(UNDO_CHORD, e)) take(e, undoNow);
      else if (REDO_CHORDS.some((chord) => chordMatches(chord, e))) take(e, redoNow);
    };
    const onEdit = (e) => {
      if (e.detail === 'undo') take(e, undoNow);
      else if (e.detail === 'redo') take(e, redoNow);
    };
    window.addEventListener('keydown', onKey);
    document.addEventListener('kestrova-edit', onEdit);
    return () => {
      window.removeEventListener('keydown', onKey);
      document.removeEventListener('kestrova-edit', onEdit);
    };
  }, []);

  if (!view) {
    return html`<section class="editor" id="edit" data-state=${failed ? 'failed' : 'loading'}>
      <div class="take-stage">${stage}
      <h2>Edit</h2>
      <${ErrorLine} where="edit" />
      ${failed ? null : html`<p class="muted" id="edit-loading">Opening the editor…</p>`}
      </div>
    </section>`;
  }

  const busy = working !== '';
  const scrubTo = (ms) => {
    setSettling(ms);
    scrubber.current.end(ms);
  };
  const trimClip = (clip, startMs, endMs) => act('Trimming', 'trim', { clipId: clip.id, startMs, endMs })();
  const split = act('Splitting', 'split', { atMs: playhead });
  // The typed times, once both are times; else the expected form shows and nothing is sent.
  const trimTyped = () => {
    const startMs = parseTime(trim.start);
    const endMs = parseTime(trim.end);
    setBadTime(startMs === null || endMs === null);
    if (startMs !== null && endMs !== null) trimClip(chosen, startMs, endMs);
  };

  // Dragging the playhead (from its handle or anywhere on the ruler).
  const playheadDown = (e) => {
    e.preventDefault();
    capture(e);
    const ms = timeOf(e, ruler.current, duration);
    setDrag({ kind: 'playhead', ms });
    scrubber.current.move(ms);
  };
  const playheadMove = (e) => {
    if (!drag || drag.kind !== 'playhead') return;
    const ms = timeOf(e, ruler.current, duration);
    setDrag({ kind: 'playhead', ms });
    scrubber.current.move(ms);
  };
  const playheadUp = (e) => {
    if (!drag || drag.kind !== 'playhead') return;
    const ms = e.type === 'pointercancel' ? drag.ms : timeOf(e, ruler.current, duration);
    setDrag(null);
    scrubTo(ms);
  };
  const playheadKey = (e) => {
    const to = { ArrowLeft: playhead - 1000, ArrowRight: playhead + 1000, Home: 0, End: duration }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    scrubTo(Math.min(duration, Math.max(0, to)));
  };

  // Dragging a clip's edge trims it when the pointer is let go.
  const edgeDown = (clip, kind) => (e) => {
    e.preventDefault();
    e.stopPropagation();
    capture(e);
    select(clip);
    setDrag({ kind, id: clip.id, ms: kind === 'start' ? clip.start_ms : clip.end_ms });
  };
  const edgeMove = (e) => {
    if (!drag || drag.kind === 'playhead') return;
    setDrag({ ...drag, ms: timeOf(e, ruler.current, duration) });
  };
  const edgeUp = (clip) => () => {
    if (!drag || drag.kind === 'playhead') return;
    const { kind, ms } = drag;
    setDrag(null);
    const startMs = kind === 'start' ? ms : clip.start_ms;
    const endMs = kind === 'end' ? ms : clip.end_ms;
    if (startMs !== clip.start_ms || endMs !== clip.end_ms) trimClip(clip, startMs, endMs);
  };
  const clipKey = (clip) => (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      split();
      return;
    }
    const by = { ArrowLeft: -STEP_MS, ArrowRight: STEP_MS }[e.key];
    if (by === undefined) return;
    e.preventDefault();
    select(clip);
    if (e.shiftKey) trimClip(clip, Math.max(0, clip.start_ms + by), clip.end_ms);
    else trimClip(clip, clip.start_ms, Math.min(duration || Infinity, Math.max(0, clip.end_ms + by)));
  };

  const shownClip = (clip) => (drag && drag.id === clip.id
    ? { ...clip, start_ms: drag.kind === 'start' ? drag.ms : clip.start_ms, end_ms: drag.kind === 'end' ? drag.ms : clip.end_ms }
    : clip);
  const hidden = view.tracks.filter((t) => t.hidden).map((t) => t.id);
  const marks = rulerMarks(duration, 10);

  const lane = (track) => {
    let body = null;
    if (track.kind === 'video') {
      body = clips.map((raw) => {
        const clip = shownClip(raw);
        const id = `edit-clip-${clip.id}`;
        return html`<div class="clip" key=${clip.id} style=${{ left: pct(clip.start_ms, duration),
          width: pct(Math.max(0, clip.end_ms - clip.start_ms), duration) }}>
          <button type="button" id=${id} class="clip-block" aria-pressed=${selected === clip.id ? 'true' : 'false'}
            aria-label=${`${clip.id}, ${clock(clip.start_ms)} to ${clock(clip.end_ms)}`}
            data-start=${clip.start_ms} data-end=${clip.end_ms}
            onClick=${() => select(raw)} onKeyDown=${clipKey(raw)}>${clip.id}</button>
          <span class="clip-edge start" id=${`${id}-start-edge`} aria-hidden="true"
            onPointerDown=${edgeDown(raw, 'start')} onPointerMove=${edgeMove} onPointerUp=${edgeUp(raw)}
            onPointerCancel=${() => setDrag(null)}></span>
          <span class="clip-edge end" id=${`${id}-end-edge`} aria-hidden="true"
            onPointerDown=${edgeDown(raw, 'end')} onPointerMove=${edgeMove} onPointerUp=${edgeUp(raw)}
            onPointerCancel=${() => setDrag(null)}></span>
        </div>`;
      });
    } else if (track.kind === 'audio') {
      body = view.hasAudio && view.waveform.length
        ? html`<svg id="edit-waveform" class="waveform" viewBox=${`0 0 ${WAVE_W} ${WAVE_H}`} preserveAspectRatio="none"
            aria-label="Waveform" role="img"><path d=${wavePath(view.waveform, WAVE_W, WAVE_H)} /></svg>`
        : html`<span class="muted lane-note">${view.hasAudio ? 'Reading the sound…' : 'This take has no sound.'}</span>`;
    } else {
      body = html`<span class="muted lane-note">No inputs were recorded.</span>`;
    }
    return html`<div class="lane" id=${`edit-lane-${track.id}`} key=${track.id} data-kind=${track.kind}
        data-hidden=${track.hidden ? 'true' : 'false'}>
      <div class="lane-head">
        <span class="lane-label">${track.label}</span>
        <button type="button" id=${`edit-hide-${track.id}`} class="ghost" aria-pressed=${track.hidden ? 'true' : 'false'}
          aria-label=${`${track.hidden ? 'Show' : 'Hide'} the ${track.label} track`} disabled=${busy}
          onClick=${act(track.hidden ? 'Showing the track' : 'Hiding the track', track.hidden ? 'show' : 'hide',
            { track: track.id })}>${track.hidden ? 'Show' : 'Hide'}</button>
      </div>
      <div class="lane-body">${body}
        <span class="playhead-line" aria-hidden="true" style=${{ left: pct(playhead, duration) }}></span></div>
    </div>`;
  };

  return html`<section class="editor" id="edit" data-state="ready" data-duration=${duration} data-playhead=${playhead}
      data-undo=${view.undo} data-clips=${clips.map((c) => `${c.id}:${c.start_ms}-${c.end_ms}`).join(',')}
      data-hidden=${hidden.join(',')} data-selected=${selected} data-busy=${busy ? 'true' : 'false'}>
    <div class="take-stage">${stage}
    <div class="take-controls">
    <div class="edit-head"><h2>Edit</h2>
    <p class="muted"><span>Project <span id="edit-project">${view.project}</span></span>${' · '}<span>Length <span
      id="edit-duration">${clock(duration)}</span></span>${' · '}<span>Playhead <span
      id="edit-playhead-time">${formatTime(playhead)}</span></span></p></div>
    <div class="row edit-tools">
      <button type="button" id="edit-split" disabled=${busy} onClick=${split}>Split at playhead</button>
      <button type="button" id="edit-trash" disabled=${busy || !chosen}
        onClick=${act('Moving to the trash', 'trash', { clipId: selected })}>Move to trash</button>
      <button type="button" id="edit-undo" disabled=${busy || view.undo === 0} onClick=${act('Undoing', 'undo', {})}>
        Undo (${view.undo})</button>
      <button type="button" id="edit-redo" disabled=${busy || !redoing} onClick=${() => redoNow.current?.()}>
        Redo (${history.undone.length})</button>
      ${busy ? html`<span class="busy-line" id="edit-working"><span class="busy-bar" role="progressbar"
        aria-label=${working}></span> ${working}…</span>` : null}
    </div>
    <${ErrorLine} where="edit" />
    <div class="timeline" id="edit-timeline">
      <div class="lane ruler-lane">
        <div class="lane-head"><span class="muted">Time</span></div>
        <div class="lane-body ruler" id="edit-ruler" ref=${ruler} onPointerDown=${playheadDown}
            onPointerMove=${playheadMove} onPointerUp=${playheadUp} onPointerCancel=${playheadUp}>
          ${marks.map((ms) => html`<span class="mark" key=${ms} style=${{ left: pct(ms, duration) }}>${clock(ms)}</span>`)}
          <span class="playhead" id="edit-playhead" role="slider" tabindex="0" aria-label="Playhead"
            aria-valuemin="0" aria-valuemax=${duration} aria-valuenow=${playhead} aria-valuetext=${clock(playhead)}
            style=${{ left: pct(playhead, duration) }} onKeyDown=${playheadKey}></span>
        </div>
      </div>
      ${view.tracks.map(lane)}
    </div>
    ${chosen ? html`<fieldset class="selected-clip" id="edit-selected">
      <legend>${chosen.id}</legend>
      <label for="edit-trim-start">Start (m:ss.mmm)</label>
      <input id="edit-trim-start" class="time" inputmode="decimal" spellcheck="false" value=${trim.start}
        onInput=${(e) => setTrim({ ...trim, start: e.currentTarget.value })} />
      <label for="edit-trim-end">End (m:ss.mmm)</label>
      <input id="edit-trim-end" class="time" inputmode="decimal" spellcheck="false" value=${trim.end}
        onInput=${(e) => setTrim({ ...trim, end: e.currentTarget.value })} />
      <button type="button" id="edit-trim" disabled=${busy} onClick=${trimTyped}>Trim</button>
      <button type="button" id="edit-trim-start-here" disabled=${busy}
        onClick=${() => trimClip(chosen, playhead, chosen.end_ms)}>Start at playhead</button>
      <button type="button" id="edit-trim-end-here" disabled=${busy}
        onClick=${() => trimClip(chosen, chosen.start_ms, playhead)}>End at playhead</button>
      ${badTime ? html`<p class="error" role="alert" id="error-edit-time">${TIME_FORMAT}</p>` : null}
    </fieldset>` : html`<p class="muted" id="edit-select-hint">Select a clip to trim it or move it to the trash.</p>`}
    <${EditExport} path=${path} working=${working} run=${run} />
    </div>
    </div>
    <${TrashTray} removed=${view.removed} />
    <${AskForm} busy=${busy} onAsk=${(instruction) => act('Asking', 'ask', { instruction }, 'edit-ask')()} />
    <div class="row">
      <button type="button" id="edit-captions-put" disabled=${busy}
        onClick=${act('Putting captions on the timeline', 'captions', {}, 'edit-captions')}>Put captions on timeline</button>
      <span id="edit-captions-count">${view.captions === 1 ? '1 caption' : `${view.captions} captions`} on the timeline</span>
    </div>
    ${view.captionNote ? html`<p class="note" id="edit-caption-note">${view.captionNote}</p>` : null}
    <${ErrorLine} where="edit-captions" />
  </section>`;
}
