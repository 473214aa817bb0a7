import { useEffect, useState } from 'preact/hooks';
import { html } from '../../ui/html.js';
import { useStore } from '../../core/store.js';
import { dateTime } from '../../core/format.js';
import { ErrorLine, ErrorWithDetails, Field, Select, Switch, copyText, quietly } from '../../ui/controls.js';
import { GLOBAL_SHORTCUTS, SHORTCUT_ACTIONS, TABS, appVersion, defaultLayout, loadSettings, resetShortcuts, saveBrand,
  setDefaultLayout, permissionReport, previewToolsReport, separateRecordingFolder, setFolder, setShortcut,
  settings } from '../../state/settings.js';
import { checkNow, setPrefs, updateFailure, updates } from '../../state/updates.js';
import { LAYOUTS } from '../../state/studio.js';
import { chordOf, globalChordRefusal, shownChord } from '../../core/keys.js';
import { StorageSection } from './storage.js';
import { storage } from '../../state/sharing.js';

const TAB_LABELS = { updates: 'Updates', recording: 'Recording', permissions: 'Permissions', shortcuts: 'Shortcuts',
  brand: 'Brand' };

function Updates() {
  const { prefs, status } = useStore(updates);
  const [copied, setCopied] = useState('');
  const [version, setVersion] = useState('');
  useEffect(() => { appVersion().then(setVersion, () => undefined); }, []);
  if (!prefs) return html`<p class="muted">Loading…</p>`;
  const failure = updateFailure(status);
  const diagnostics = [
    `Kestrova ${version}`,
    ...(status ? [`commit ${status.commit}`, `built ${status.buildDate}`,
      `last check: ${status.status}${status.error ? ` (${status.error})` : ''}`] : ['no update check yet']),
  ].join('\n');
  const flag = (key, label) => html`<${Switch} id=${`pref-${key}`} label=${label} checked=${Boolean(prefs[key])}
    onChange=${quietly((on) => setPrefs({ [key]: on }))} />`;
  return html`<section aria-labelledby="tab-updates-title">
    <h2 id="tab-updates-title">Updates</h2>
    ${flag('autoCheck', 'Check for updates automatically')}
    ${flag('autoDownload', 'Download updates automatically')}
    ${flag('autoInstall', 'Install downloaded updates when Kestrova quits')}
    <p>Dismissed version: <span id="pref-dismissed">${prefs.dismissedVersion || 'none'}</span></p>
    <button type="button" id="check-now" onClick=${quietly(() => checkNow(true))}>Check now</button>
    <p id="last-check">Last check: ${status ? dateTime(status.checkedAt) : 'never'}${status ? ` · ${status.status}` : ''}</p>
    ${failure ? html`<${ErrorWithDetails} id="feed-unreachable" sentence=${failure} details=${status.error} />` : null}
    <${ErrorLine} where="updates" />
    <h3>Diagnostics</h3>
    <pre id="diagnostics">${diagnostics}</pre>
    <button type="button" id="diagnostics-copy" onClick=${quietly(async () => setCopied((await copyText(diagnostics)) ? 'Copied' : 'Could not copy'))}>Copy</button>
    <span role="status" class="muted">${copied}</span>
  </section>`;
}

// One folder setting while the catalog's recording folder is the library folder (or names none); the catalog's
// own field only while it names another folder. A move reads the new folder's catalog.
function Recording({ snapshot }) {
  const [layout, setLayout] = useState('');
  const libraryFolder = useStore(storage, (s) => (s.status ? s.status.folder : ''));
  useEffect(() => { defaultLayout().then(setLayout, () => undefined); }, []);
  const recorded = snapshot.recording.folder;
  const separate = separateRecordingFolder(recorded, libraryFolder);
  return html`<section aria-labelledby="tab-recording-title">
    <h2 id="tab-recording-title">Recording</h2>
    ${separate ? html`<${Field} id="library-folder" label="Recording folder" value=${recorded}
      placeholder="The default folder" onSave=${quietly((folder) => setFolder(folder))} />` : null}
    <${ErrorLine} where="folder" />
    <${Select} id="default-layout" label="Default layout" value=${layout} options=${LAYOUTS}
      onChange=${quietly(async (v) => setLayout(await setDefaultLayout(v)))} />
    <${ErrorLine} where="default-layout" />
    <${StorageSection} label=${separate ? 'Library folder' : 'Recording folder'} onMoved=${quietly(loadSettings)} />
  </section>`;
}

function Permissions() {
  const [report, setReport] = useState(null);
  const [tools, setTools] = useState(null);
  const [copied, setCopied] = useState('');
  useEffect(() => {
    permissionReport().then(setReport, () => undefined);
    previewToolsReport().then(setTools, () => undefined);
  }, []);
  return html`<section aria-labelledby="tab-permissions-title">
    <h2 id="tab-permissions-title">Permissions</h2>
    <p class="muted">Linux does not ask for these permissions; the desktop shares the screen when a take starts.</p>
    <table class="rows" id="permission-rows">
      <thead><tr><th scope="col">Permission</th><th scope="col">State</th></tr></thead>
      <tbody>${(report ? report.rows : []).map((row) => html`<tr id=${`permission-${row.id}`}>
        <td>${row.label}</td><td>${row.state}</td></tr>`)}</tbody>
    </table>
    <h3>Preview tools</h3>
    <p id="preview-tools-line">${tools ? tools.line : 'Checking…'}</p>
    ${tools ? html`<button type="button" id="preview-tools-copy"
        onClick=${quietly(async () => setCopied((await copyText(tools.json)) ? 'Copied' : 'Could not copy'))}>Copy details</button>
      <span role="status" class="muted">${copied}</span>` : null}
  </section>`;
}

// A key press that moves the focus on rather than naming a chord.
function isTab(e) {
  return (e.key === 'Tab' || e.code === 'Tab' || e.keyCode === 9) && !e.ctrlKey && !e.altKey && !e.metaKey;
}

// A field that captures a chord. Tab and Shift+Tab leave it; Escape puts back the stored chord and Backspace or
// Delete the action's default; a system-wide action refuses a chord without a modifier, with the reason beside
// the field. The chord is saved when the field is left.
function ShortcutField({ action, label, chord, fallback, global }) {
  const [text, setText] = useState(chord || '');
  const [refusal, setRefusal] = useState('');
  useEffect(() => {
    setText(chord || '');
    setRefusal('');
  }, [chord]);
  const id = `shortcut-${action}`;
  const take = (next, why = '') => {
    setRefusal(why);
    if (!why) setText(next);
  };
  const onKeyDown = (e) => {
    if (isTab(e)) return;
    e.preventDefault();
    const plain = !e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey;
    if (plain && e.key === 'Escape') {
      e.stopPropagation();
      take(chord || '');
    } else if (plain && (e.key === 'Backspace' || e.key === 'Delete')) {
      take(fallback);
    } else {
      const c = chordOf(e);
      if (c) take(c, global ? globalChordRefusal(c) : '');
    }
  };
  return html`<div class="field shortcut" data-chord-capture>
    <label for=${id}>${label}</label>
    <input id=${id} value=${shownChord(text)} data-chord=${text} readonly
      aria-describedby=${refusal ? `${id}-refusal shortcut-help` : 'shortcut-help'} onKeyDown=${onKeyDown}
      onBlur=${() => { if (text && text !== chord) quietly(setShortcut)(action, text); }} />
    ${refusal ? html`<p class="error" role="alert" id=${`${id}-refusal`}>${refusal}</p>` : null}
    <${ErrorLine} where=${id} />
  </div>`;
}

function Shortcuts({ snapshot }) {
  return html`<section aria-labelledby="tab-shortcuts-title">
    <h2 id="tab-shortcuts-title">Shortcuts</h2>
    <p class="muted" id="shortcut-help">Focus a field and press the keys; the shortcut is saved when you leave the
      field. Escape cancels, Backspace puts back the default.</p>
    <div class="shortcuts">${SHORTCUT_ACTIONS.map(([action, label, fallback]) => html`<${ShortcutField} key=${action}
      action=${action} label=${label} chord=${snapshot.shortcuts[action]} fallback=${fallback}
      global=${GLOBAL_SHORTCUTS.includes(action)} />`)}</div>
    <button type="button" id="shortcuts-reset" onClick=${quietly(resetShortcuts)}>Reset to defaults</button>
    <${ErrorLine} where="shortcuts" />
  </section>`;
}

const KIT_FIELDS = [
  ['name', 'Name'], ['primary', 'Primary colour'], ['accent', 'Accent colour'], ['background', 'Background colour'],
  ['text', 'Text colour'], ['opener_title', 'Opener title'], ['end_headline', 'End headline'],
  ['end_cta', 'End call to action'], ['typeface', 'Typeface'], ['logo_path', 'Logo file'],
  ['lower_third', 'Lower third'],
];

function Brand({ snapshot }) {
  return html`<section aria-labelledby="tab-brand-title">
    <h2 id="tab-brand-title">Brand</h2>
    ${snapshot.brand.length ? null : html`<p class="muted">No brand kits.</p>`}
    ${snapshot.brand.map((kit) => html`<fieldset class="kit" id=${`kit-${kit.id}`}>
      <legend>${kit.name}</legend>
      ${KIT_FIELDS.map(([key, label]) => html`<${Field} id=${`kit-${kit.id}-${key}`} label=${label}
          value=${kit[key] ?? ''} onSave=${quietly((v) => saveBrand({ ...kit, [key]: v }))} />`)}
      <${ErrorLine} where=${`brand-${kit.id}`} />
    </fieldset>`)}
  </section>`;
}

export function SettingsScreen({ tab }) {
  const snapshot = useStore(settings, (s) => s.snapshot);
  useEffect(() => { loadSettings().catch(() => undefined); }, []);
  const tabs = snapshot ? snapshot.tabs : TABS;
  const current = tabs.includes(tab) ? tab : tabs[0];
  let body = html`<p class="muted">Loading…</p>`;
  if (current === 'updates') body = html`<${Updates} />`;
  else if (current === 'permissions') body = html`<${Permissions} />`;
  else if (snapshot) {
    if (current === 'recording') body = html`<${Recording} snapshot=${snapshot} />`;
    if (current === 'shortcuts') body = html`<${Shortcuts} snapshot=${snapshot} />`;
    if (current === 'brand') body = html`<${Brand} snapshot=${snapshot} />`;
  }
  return html`<div class="settings">
    <h1 tabindex="-1" class="screen-title">Settings</h1>
    <nav class="tabs" aria-label="Settings">
      ${tabs.map((t) => html`<a href=${`#/settings/${t}`} id=${`tab-${t}`} aria-current=${t === current ? 'page' : undefined}>
        ${TAB_LABELS[t] || t}</a>`)}
    </nav>
    <${ErrorLine} where="settings" />
    <div class="tab-body">${body}</div>
  </div>`;
}
