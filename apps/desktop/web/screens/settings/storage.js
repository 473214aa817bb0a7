import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../../ui/html.js';
import { useStore } from '../../core/store.js';
import { usePoller } from '../../core/poll.js';
import { ErrorLine, Field, Switch, quietly } from '../../ui/controls.js';
import { chooseStorageFolder, refreshStorage, revealRecordingFolder, saveCloud, setStorageFolder,
  storage } from '../../state/sharing.js';

// Where takes are kept and the cloud copy settings. The status is read when shown and every 4 s; cloud
// fields save 800 ms after typing stops (all six at once); the key and secret are shown empty.
// `label` names the folder field; `onMoved()` follows every move of the folder.
export function StorageSection({ label = 'Library folder', onMoved = () => undefined }) {
  const status = useStore(storage, (s) => s.status);
  const [form, setForm] = useState(null);
  // The latest values of all six fields: each field's pending save sends them together.
  const latest = useRef(null);
  usePoller(4000, () => refreshStorage().catch(() => undefined));
  useEffect(() => {
    if (status && !form) {
      latest.current = { cloudEnabled: status.cloud_enabled, endpoint: status.endpoint, bucket: status.bucket,
        region: status.region, accessKeyId: '', secretAccessKey: '' };
      setForm(latest.current);
    }
  }, [status]);
  if (!status || !form) return html`<section id="storage"><p class="muted">Loading…</p></section>`;
  const save = (patch) => {
    latest.current = { ...latest.current, ...patch };
    setForm(latest.current);
    return saveCloud(latest.current);
  };
  const field = (key, label, type = 'text', placeholder = '') => html`<${Field} id=${`cloud-${key}`} label=${label}
    type=${type} value=${form[key]} pause=${800} placeholder=${placeholder}
    onSave=${quietly((v) => save({ [key]: v }))} />`;
  return html`<section id="storage" aria-labelledby="storage-title">
    <h3 id="storage-title">Storage</h3>
    <p>Takes are kept in <code id="storage-folder-path">${status.folder}</code></p>
    ${status.warning ? html`<p class="warning" id="storage-warning" role="alert">${status.warning}</p>` : null}
    <${Field} id="storage-folder" label=${label} value=${status.folder}
      onSave=${quietly(async (folder) => { await setStorageFolder(folder); onMoved(); })} />
    <div class="row">
      <button type="button" id="storage-choose"
        onClick=${quietly(async () => { await chooseStorageFolder(); onMoved(); })}>Choose…</button>
      <button type="button" id="storage-reveal" onClick=${quietly(revealRecordingFolder)}>Reveal</button>
    </div>
    <${ErrorLine} where="storage-folder" />
    <h3>Cloud copies (Cloudflare R2 or any S3-compatible store)</h3>
    <${Switch} id="cloud-enabled" label="Copy takes to cloud storage" checked=${Boolean(form.cloudEnabled)}
      onChange=${quietly((on) => save({ cloudEnabled: on }))} />
    ${field('endpoint', 'Endpoint', 'text', 'https://…')}
    ${field('bucket', 'Bucket')}
    ${field('region', 'Region', 'text', 'auto')}
    ${field('accessKeyId', status.access_key_set ? 'Access key id (saved)' : 'Access key id', 'password')}
    ${field('secretAccessKey', status.secret_set ? 'Secret access key (saved)' : 'Secret access key', 'password')}
    <button type="button" id="cloud-save" onClick=${quietly(() => saveCloud(latest.current))}>Save</button>
    <p id="cloud-detail" data-state=${status.cloud}>${status.cloud_detail}</p>
    <${ErrorLine} where="cloud" />
  </section>`;
}
