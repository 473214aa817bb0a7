import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from './html.js';
import { useStore } from '../core/store.js';
import { clearError, errorLines } from '../core/errors.js';
import { blockingBusy, busy } from '../core/ipc.js';

// The sentence of the last rejected call of `where`, alone in its own element.
export function ErrorLine({ where, closable = false }) {
  const record = useStore(errorLines, (lines) => lines[where]);
  if (!record) return null;
  const id = `error-${where}`;
  const line = html`<p class="error" role="alert" id=${id} data-command=${record.command}>${record.sentence}</p>`;
  // A line that no later success clears (one in the top strip) can be closed.
  return closable ? html`<div class="error-line closable">${line}<button type="button" class="ghost"
      id=${`${id}-close`} aria-label="Close" onClick=${() => clearError(where)}>×</button></div>` : line;
}

// An error's sentence alone in its element (`id`), and the tool's output after it folded under "Details".
export function ErrorWithDetails({ id, sentence, details, ...attributes }) {
  return html`<div class="error-box">
    <p class="error" role="alert" id=${id} ...${attributes}>${sentence}</p>
    ${details ? html`<details class="error-details" id=${`${id}-details`}><summary>Details</summary>
      <pre>${details}</pre></details>` : null}
  </div>`;
}

// True while a blocking long command holds the command thread.
export function useBlocked() {
  return useStore(busy, blockingBusy);
}

// Runs an async action; its rejection is already an error line, so it is not a page fault.
export function quietly(action) {
  return (...args) => {
    Promise.resolve().then(() => action(...args)).catch(() => undefined);
  };
}

export function Switch({ id, label, checked, disabled, onChange, reason }) {
  return html`<label class="switch" for=${id} title=${disabled && reason ? reason : undefined}>
    <input type="checkbox" role="switch" id=${id} checked=${checked} disabled=${disabled}
      onChange=${(e) => onChange(e.currentTarget.checked)} />
    <span class="switch-track" aria-hidden="true"></span>
    <span>${label}</span>
  </label>`;
}

// A text field that saves when it is left (or on Enter) and only when its text changed, or, with `pause`,
// also that many ms after typing stops.
export function Field({ id, label, value, onSave, disabled, pause, multiline, placeholder, type = 'text', extra }) {
  const [text, setText] = useState(value ?? '');
  const saved = useRef(value ?? '');
  const timer = useRef(0);
  const focused = useRef(false);
  useEffect(() => {
    if (!focused.current) setText(value ?? '');
    saved.current = value ?? '';
  }, [value]);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const save = (t) => {
    window.clearTimeout(timer.current);
    if (t === saved.current) return;
    saved.current = t;
    onSave(t);
  };
  const onInput = (e) => {
    const t = e.currentTarget.value;
    setText(t);
    if (pause) {
      window.clearTimeout(timer.current);
      timer.current = window.setTimeout(() => save(t), pause);
    }
  };
  const common = {
    id, value: text, disabled, placeholder, onInput,
    onFocus: () => { focused.current = true; },
    // The element's own value counts: a script may have changed it without an input event.
    onBlur: (e) => { focused.current = false; setText(e.currentTarget.value); save(e.currentTarget.value); },
  };
  return html`<div class="field">
    <label for=${id}>${label}</label>
    ${multiline
      ? html`<textarea ...${common} rows="10"></textarea>`
      : html`<input type=${type} ...${common} ...${extra || {}}
          onKeyDown=${(e) => {
            if (e.key !== 'Enter') return;
            setText(e.currentTarget.value);
            save(e.currentTarget.value);
          }} />`}
  </div>`;
}

export function Select({ id, label, value, options, onChange, disabled, reason }) {
  return html`<div class="field">
    <label for=${id}>${label}</label>
    <select id=${id} value=${String(value)} disabled=${disabled} title=${disabled && reason ? reason : undefined}
      onChange=${(e) => onChange(e.currentTarget.value)}>
      ${options.map(([v, text]) => html`<option value=${String(v)} selected=${String(v) === String(value)}>${text}</option>`)}
    </select>
  </div>`;
}

// A collapsible section of a side panel.
export function Section({ id, title, children }) {
  return html`<details class="section" id=${id} open>
    <summary><h2>${title}</h2></summary>
    <div class="section-body">${children}</div>
  </details>`;
}

// Copies text to the clipboard; answers whether it worked.
export async function copyText(text) {
  try {
    if (navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // fall through to the selection copy
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.append(area);
  area.select();
  let ok = false;
  try {
    ok = document.execCommand('copy');
  } finally {
    area.remove();
  }
  return ok;
}
