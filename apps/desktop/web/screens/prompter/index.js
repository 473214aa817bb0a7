import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../../ui/html.js';
import { useStore } from '../../core/store.js';
import { ErrorLine, Field, Select, Switch, quietly } from '../../ui/controls.js';
import { createProject, loadPrompter, prompter, savePrompter, togglePaused } from '../../state/prompter.js';

const SAVE_PAUSE_MS = 800;
const ALIGNS = [['left', 'Left'], ['center', 'Center'], ['right', 'Right']];

// A rehearsal view: the script scrolls at its speed (words per minute) unless paused.
function Rehearsal({ script }) {
  const box = useRef(null);
  useEffect(() => {
    if (script.paused || !box.current) return undefined;
    const words = Math.max(1, script.text.split(/\s+/).filter(Boolean).length);
    let last = performance.now();
    let frame = 0;
    const step = (now) => {
      const el = box.current;
      if (!el) return;
      const pxPerMs = (el.scrollHeight - el.clientHeight) / ((words / script.speed) * 60000);
      el.scrollTop += pxPerMs * (now - last);
      last = now;
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [script.paused, script.speed, script.text]);
  const style = {
    fontSize: `${script.font_size}px`, textAlign: script.align, color: script.color,
    padding: `0 ${script.margin}px`, fontFamily: script.font || '', transform: script.mirror ? 'scaleX(-1)' : '',
  };
  return html`<div class="rehearsal" ref=${box} id="prompter-view" aria-label="Rehearsal view">
    <p style=${style}>${script.text}</p></div>`;
}

export function PrompterScreen() {
  const { script, loaded, projectId } = useStore(prompter);
  const [draft, setDraft] = useState(null);
  const timer = useRef(0);
  useEffect(() => { loadPrompter().catch(() => undefined); }, []);
  useEffect(() => { if (script && !draft) setDraft(script); }, [script]);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const change = (fields, pause = SAVE_PAUSE_MS) => {
    const next = { ...(draft || script), ...fields };
    setDraft(next);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => quietly(savePrompter)(next), pause);
  };
  const saveNow = () => {
    window.clearTimeout(timer.current);
    quietly(savePrompter)(draft || script);
  };
  const s = draft || script;
  return html`<div class="prompter">
    <h1 tabindex="-1" class="screen-title">Prompter</h1>
    <p class="muted">The script scrolls here for rehearsal; the prompter window stays closed on Linux.</p>
    ${loaded && !projectId ? html`<p id="prompter-no-project">No project is open. The script is kept with a project.</p>
      <button type="button" id="prompter-create-project" onClick=${quietly(() => createProject('Studio'))}>Create a project</button>` : null}
    <${ErrorLine} where="prompter" />
    ${s ? html`<div class="prompter-grid">
      <div class="prompter-edit">
        <div class="field"><label for="prompter-text">Script</label>
          <textarea id="prompter-text" rows="12" value=${s.text}
            onInput=${(e) => change({ text: e.currentTarget.value })}></textarea></div>
        <div class="row">
          <div class="field"><label for="prompter-speed">Speed (words per minute)</label>
            <input id="prompter-speed" type="number" min="1" value=${s.speed}
              onInput=${(e) => change({ speed: Number(e.currentTarget.value) || 0 })} /></div>
          <div class="field"><label for="prompter-size">Text size</label>
            <input id="prompter-size" type="number" min="12" max="160" value=${s.font_size}
              onInput=${(e) => change({ font_size: Number(e.currentTarget.value) || 0 })} /></div>
          <div class="field"><label for="prompter-margin">Margin</label>
            <input id="prompter-margin" type="number" min="0" max="240" value=${s.margin}
              onInput=${(e) => change({ margin: Number(e.currentTarget.value) || 0 })} /></div>
        </div>
        <div class="row">
          <${Field} id="prompter-font" label="Font" value=${s.font} placeholder="System"
            onSave=${(font) => change({ font }, 0)} />
          <${Select} id="prompter-align" label="Alignment" value=${s.align} options=${ALIGNS}
            onChange=${(align) => change({ align }, 0)} />
          <div class="field"><label for="prompter-color">Colour</label>
            <input id="prompter-color" type="color" value=${s.color} onInput=${(e) => change({ color: e.currentTarget.value })} /></div>
        </div>
        <${Switch} id="prompter-mirror" label="Mirror" checked=${s.mirror} onChange=${(mirror) => change({ mirror }, 0)} />
        <div class="row">
          <button type="button" id="prompter-save" onClick=${saveNow}>Save</button>
          <button type="button" id="prompter-pause" aria-pressed=${Boolean(script && script.paused)}
            onClick=${quietly(togglePaused)}>${script && script.paused ? 'Resume' : 'Pause'}</button>
          <span id="prompter-state" class="muted">${script && script.paused ? 'Paused' : 'Scrolling'}</span>
        </div>
        <${ErrorLine} where="prompter-pause" />
      </div>
      <${Rehearsal} script=${{ ...s, paused: Boolean(script && script.paused) }} />
    </div>` : null}
  </div>`;
}
