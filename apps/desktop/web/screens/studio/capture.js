import { html } from '../../ui/html.js';
import { useStore } from '../../core/store.js';
import { ErrorLine, Field, Section, Select, Switch, quietly } from '../../ui/controls.js';
import { setCapture, setHideSelf, studio } from '../../state/studio.js';
import { LOCKED_REASON } from './source.js';

export function CaptureSection({ locked }) {
  const picture = useStore(studio, (s) => s.picture);
  const support = useStore(studio, (s) => s.support);
  const hideSelf = useStore(studio, (s) => s.hideSelf);
  const apps = picture ? picture.exclude_apps.join(', ') : '';
  return html`<${Section} id="section-capture" title="Capture">
    <${Switch} id="show-cursor" label="Show the cursor" checked=${Boolean(picture && picture.show_cursor)}
      disabled=${locked} reason=${LOCKED_REASON}
      onChange=${quietly((on) => setCapture({ showCursor: on }, 'cursor'))} />
    <${ErrorLine} where="cursor" />
    <${Switch} id="hide-self" label="Hide Kestrova from the take" checked=${hideSelf}
      onChange=${quietly(setHideSelf)} />
    <${Field} id="exclude-apps" label="Hidden apps (names, separated by commas)" value=${apps} disabled=${locked}
      onSave=${quietly((text) => setCapture({ excludeApps: text.split(',') }, 'exclude-apps'))} />
    <${ErrorLine} where="exclude-apps" />
    ${support.hevc ? html`<${Select} id="codec" label="Codec" value=${picture ? picture.codec : 'h264'}
        options=${[['h264', 'H.264'], ['hevc', 'HEVC']]} onChange=${quietly((codec) => setCapture({ codec }, 'capture'))} />`
      : null}
    <${ErrorLine} where="capture" />
  </${Section}>`;
}
