import { useState } from 'preact/hooks';
import { html } from '../../ui/html.js';
import { useStore } from '../../core/store.js';
import { ErrorLine, quietly, useBlocked } from '../../ui/controls.js';
import { applyPreset, deletePreset, renamePreset, savePreset, studio, updatePreset } from '../../state/studio.js';

// Up to five saved set-ups as chips; the active one is marked. The list and the active preset come from
// every answer.
export function Presets() {
  const presets = useStore(studio, (s) => s.presets);
  const active = useStore(studio, (s) => s.activePreset);
  const blocked = useBlocked();
  const [renaming, setRenaming] = useState(false);
  const current = presets.find((p) => p.id === active);
  return html`<div class="presets" role="group" aria-label="Presets">
    <span class="presets-label">Presets</span>
    ${presets.map((p) => html`<button type="button" class="chip" id=${`preset-${p.id}`} aria-pressed=${p.id === active}
        disabled=${blocked} onClick=${quietly(() => applyPreset(p.id))}>${p.name}</button>`)}
    <button type="button" id="preset-save" disabled=${blocked} onClick=${quietly(savePreset)}>Save as new</button>
    ${current ? html`
      <button type="button" id="preset-update" disabled=${blocked}
        onClick=${quietly(() => updatePreset(current.id, current.name))}>Update</button>
      ${renaming
        ? html`<form class="rename" onSubmit=${(e) => {
            e.preventDefault();
            const name = e.currentTarget.elements['preset-name'].value;
            quietly(async () => { await renamePreset(current.id, name); setRenaming(false); })();
          }}>
            <label for="preset-name">Name</label>
            <input id="preset-name" name="preset-name" defaultValue=${current.name} />
            <button type="submit" id="preset-rename-save">Save name</button>
          </form>`
        : html`<button type="button" id="preset-rename" onClick=${() => setRenaming(true)}>Rename</button>`}
      <button type="button" id="preset-delete" disabled=${blocked}
        onClick=${quietly(() => deletePreset(current.id))}>Delete</button>` : null}
    <${ErrorLine} where="presets" />
  </div>`;
}
