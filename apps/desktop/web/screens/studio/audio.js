import { html } from '../../ui/html.js';
import { useStore } from '../../core/store.js';
import { ErrorLine, Section, Switch, quietly } from '../../ui/controls.js';
import { setCapture, studio } from '../../state/studio.js';
import { LOCKED_REASON } from './source.js';

export function AudioSection({ locked }) {
  const microphones = useStore(studio, (s) => s.microphones);
  const picture = useStore(studio, (s) => s.picture);
  const chosen = picture && picture.microphone ? picture.microphone_ids : [];
  const toggle = (id, on) => {
    const ids = on ? [...chosen.filter((x) => x !== id), id] : chosen.filter((x) => x !== id);
    return setCapture({ microphoneIds: ids }, 'microphones');
  };
  return html`<${Section} id="section-audio" title="Audio">
    <fieldset class="mics">
      <legend>Microphones</legend>
      ${microphones.map((m, i) => html`<label for=${`mic-${i}`} title=${locked ? LOCKED_REASON : undefined}>
        <input type="checkbox" id=${`mic-${i}`} data-mic=${m.id} checked=${chosen.includes(m.id)} disabled=${locked}
          onChange=${(e) => quietly(toggle)(m.id, e.currentTarget.checked)} />
        ${m.label}${m.is_default ? ' (default)' : ''}</label>`)}
    </fieldset>
    <${ErrorLine} where="microphones" />
    <${Switch} id="system-audio" label="System sound" checked=${Boolean(picture && picture.system_audio)}
      disabled=${locked} reason=${LOCKED_REASON}
      onChange=${quietly((on) => setCapture({ systemAudio: on }, 'system-audio'))} />
    <${ErrorLine} where="system-audio" />
  </${Section}>`;
}
