import { useEffect, useState } from 'preact/hooks';
import { html } from '../../ui/html.js';
import { useStore } from '../../core/store.js';
import { ErrorLine, copyText, quietly } from '../../ui/controls.js';
import { auth, signIn } from '../../state/auth.js';
import { CREDENTIAL_FIELDS, clearCredential, copyToCloud, credentials, loadCredentialStatus, publishTake,
  saveCredentials, shareTake } from '../../state/sharing.js';

function Chip({ id, name, saved }) {
  return html`<span class="chip" id=${id} data-saved=${saved ? 'true' : 'false'}>${name} ${saved ? 'Saved' : 'Missing'}</span>`;
}

// The credentials panel: the two chips, one masked input per value (the client id shown), Save and Clear.
function CredentialsPanel() {
  const status = useStore(credentials);
  const [values, setValues] = useState({});
  const [note, setNote] = useState('');
  useEffect(() => { loadCredentialStatus().catch(() => undefined); }, []);
  return html`<fieldset id="credentials" class="credentials">
    <legend>Credentials</legend>
    <p><${Chip} id="chip-youtube" name="YouTube" saved=${status.youtube} /> <${Chip} id="chip-x" name="X" saved=${status.x} /></p>
    ${CREDENTIAL_FIELDS.map(([key, label, name, masked]) => html`<div class="cred-row" key=${key}>
      <label for=${`credential-${name}`}>${label}</label>
      <input id=${`credential-${name}`} type=${masked ? 'password' : 'text'} autocomplete="off"
        value=${values[key] || ''} onInput=${(e) => setValues({ ...values, [key]: e.currentTarget.value })} />
      <button type="button" id=${`credential-clear-${name}`} aria-label=${`Clear ${label}`}
        onClick=${quietly(async () => { await clearCredential(name); setNote('Cleared. The value is not shown.'); })}>Clear</button>
    </div>`)}
    <button type="button" id="credentials-save"
      onClick=${quietly(async () => { await saveCredentials(values); setValues({}); setNote('Saved. The values are not shown again.'); })}>
      Save credentials</button>
    <p role="status" id="credentials-note">${note}</p>
    <${ErrorLine} where="credentials" />
  </fieldset>`;
}

// Publishing the take (YouTube, X), sharing it by e-mail, and copying it to the cloud.
export function PublishPanel({ path, clips = [] }) {
  const token = useStore(auth, (a) => a.token);
  const [published, setPublished] = useState(null);
  const [running, setRunning] = useState('');
  const [share, setShare] = useState({ baseUrl: '', email: '' });
  const [link, setLink] = useState('');
  const [cloud, setCloud] = useState('');
  const run = (what, action) => quietly(async () => {
    setRunning(what);
    try { await action(); } finally { setRunning(''); }
  });
  const publish = (destination) => run(destination, async () => {
    setPublished(null);
    setPublished(await publishTake(path, destination, clips));
  });
  return html`<section id="publish" aria-labelledby="publish-title" class="publish">
    <h2 id="publish-title">Publish and share</h2>
    <div class="row">
      <button type="button" id="publish-youtube" disabled=${Boolean(running)} onClick=${publish('youtube')}>YouTube</button>
      <button type="button" id="publish-x" disabled=${Boolean(running)} onClick=${publish('x')}>X</button>
    </div>
    ${running ? html`<p class="busy" id="publish-busy">Working: ${running}…</p>` : null}
    ${published ? html`<p id="publish-detail" data-state=${published.state}>${published.detail}</p>` : null}
    <${ErrorLine} where="publish" />
    <${CredentialsPanel} />
    <fieldset id="share">
      <legend>Share by e-mail</legend>
      <div class="field"><label for="share-base">Service address</label>
        <input id="share-base" placeholder="https://kestrova.io" value=${share.baseUrl}
          onInput=${(e) => setShare({ ...share, baseUrl: e.currentTarget.value })} /></div>
      <div class="field"><label for="share-email">E-mail</label>
        <input id="share-email" type="email" placeholder="name@example.org" value=${share.email}
          onInput=${(e) => setShare({ ...share, email: e.currentTarget.value })} /></div>
      <div class="row">
        <button type="button" id="share-sign-in" onClick=${quietly(signIn)}>${token ? 'Signed in' : 'Sign in'}</button>
        <button type="button" id="share-send" disabled=${Boolean(running)}
          onClick=${run('share', async () => { setLink(''); setLink(await shareTake({ ...share, token, path })); })}>Share</button>
      </div>
      ${link ? html`<p>Link: <code id="share-link">${link}</code>
        <button type="button" id="share-copy" onClick=${quietly(() => copyText(link))}>Copy link</button></p>` : null}
      <${ErrorLine} where="share" />
      <${ErrorLine} where="sign-in" />
    </fieldset>
    <div class="row">
      <button type="button" id="copy-to-cloud" disabled=${Boolean(running)}
        onClick=${run('cloud', async () => { setCloud(''); setCloud(await copyToCloud(path)); })}>Copy to cloud</button>
    </div>
    ${cloud ? html`<p id="copy-to-cloud-result">${cloud}</p>` : null}
    <${ErrorLine} where="copy-to-cloud" />
  </section>`;
}
