import { useEffect, useState } from 'preact/hooks';
import { html } from '../../ui/html.js';
import { call } from '../../core/ipc.js';
import { baseName } from '../../core/format.js';
import { ErrorLine } from '../../ui/controls.js';
import { CaptionsPanel } from './captions.js';
import { PublishPanel } from './publish.js';

// A take played back from the loopback media server.
export function TakeScreen({ path }) {
  const [url, setUrl] = useState('');
  const [failed, setFailed] = useState('');
  useEffect(() => {
    setUrl('');
    if (path) call('take_media_url', { path }, 'take').then(setUrl, () => undefined);
  }, [path]);
  return html`<div class="take">
    <h1 tabindex="-1" class="screen-title" id="take-title">${baseName(path) || 'Take'}</h1>
    <p class="muted" id="take-path">${path}</p>
    <${ErrorLine} where="take" />
    ${url ? html`<video id="take-player" controls src=${url}
        onError=${() => setFailed('This take cannot be played here.')}></video>` : null}
    ${failed ? html`<p class="error" role="alert">${failed}</p>` : null}
    ${path ? html`<${CaptionsPanel} path=${path} />` : null}
    ${path ? html`<${PublishPanel} path=${path} />` : null}
  </div>`;
}
