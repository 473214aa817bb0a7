import { html } from '../../ui/html.js';
import { useStore } from '../../core/store.js';
import { ErrorLine, Field, Section, Switch, quietly } from '../../ui/controls.js';
import { chooseSource, readSources, setNickname, setPin, studio } from '../../state/studio.js';
import { preview } from '../../state/preview.js';

export const LOCKED_REASON = 'Stop the recording to change this.';

// What the capture takes. The picture names a window or a non-zero display; display 0 (the one display of
// Linux) and "any" both leave it empty, so the page's own last choice tells them apart.
export function chosenSource(picture, choice) {
  if (!picture) return null;
  if (picture.window_id != null) return { kind: 'window', id: picture.window_id };
  if (picture.display_id != null) return { kind: 'display', id: picture.display_id };
  if (choice && choice.kind === 'display' && choice.id === 0) return choice;
  return { kind: 'any', id: 0 };
}

function DisplayCard({ source, current, locked }) {
  const key = `${source.kind}-${source.id}`;
  const selected = Boolean(current) && current.kind === source.kind && current.id === source.id;
  return html`<div class=${`source-card ${selected ? 'selected' : ''}`}>
    <button type="button" class="source-pick" id=${`source-${key}`} aria-pressed=${selected} disabled=${locked}
      title=${locked ? LOCKED_REASON : undefined} onClick=${quietly(() => chooseSource(source.kind, source.id))}>
      <span class="source-name">${source.alias || source.label}</span>
      <span class="muted">${[source.alias ? source.label : '', source.width ? `${source.width}×${source.height}` : '']
        .filter(Boolean).join(' · ')}</span>
    </button>
    <${Field} id=${`nickname-${key}`} label="Nickname" value=${source.alias || ''}
      onSave=${quietly((name) => setNickname(source.id, name))} />
    <${ErrorLine} where=${`nickname-${source.id}`} />
    <${Switch} id=${`pin-${key}`} label="Pin" checked=${Boolean(source.pinned)}
      onChange=${quietly((on) => setPin(source.kind, source.id, on))} />
    <${ErrorLine} where=${`pin-${key}`} />
  </div>`;
}

export function SourceSection({ locked }) {
  const sources = useStore(studio, (s) => s.sources);
  const auto = useStore(studio, (s) => s.auto);
  const picture = useStore(studio, (s) => s.picture);
  const choice = useStore(studio, (s) => s.chosen);
  const hidePrivate = useStore(preview, (p) => p.hidePrivate);
  const current = chosenSource(picture, choice);
  const anyChosen = Boolean(current) && current.kind === 'any';
  return html`<${Section} id="section-source" title="Source">
    ${auto ? html`<button type="button" id="source-any" class="source-auto" aria-pressed=${Boolean(anyChosen)}
        disabled=${locked} title=${locked ? LOCKED_REASON : undefined}
        onClick=${quietly(() => chooseSource('any', 0))}>${auto}</button>` : null}
    ${sources.map((s) => html`<${DisplayCard} key=${`${s.kind}-${s.id}`} source=${s} current=${current} locked=${locked} />`)}
    <${Switch} id="hide-private" label="Hide private windows" checked=${hidePrivate}
      onChange=${quietly(async (on) => { preview.patch({ hidePrivate: on }); await readSources(); })} />
    <${ErrorLine} where="source" />
  </${Section}>`;
}
