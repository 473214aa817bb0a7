import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from './ui/html.js';
import { useStore } from './core/store.js';
import { busy, call, invoke } from './core/ipc.js';
import { messages } from './core/errors.js';
import { navigate, route } from './core/router.js';
import { clock, seconds } from './core/format.js';
import { ErrorLine, quietly } from './ui/controls.js';
import { record, stopRecording } from './state/recording.js';
import { editorTarget, lastTake, openTake } from './state/take.js';
import { installShortcuts } from './state/shortcuts.js';
import { libraryEntries } from './state/library.js';
import { dismiss, noticeVersion, updates } from './state/updates.js';
import { auth, signIn } from './state/auth.js';
import { useTakeSeconds } from './screens/studio/record-bar.js';
import { StudioScreen } from './screens/studio/index.js';
import { usePreviewSight } from './screens/studio/preview.js';
import { SettingsScreen } from './screens/settings/index.js';
import { PrompterScreen } from './screens/prompter/index.js';
import { TakeScreen } from './screens/take/index.js';
import { LiveScreen } from './screens/live/index.js';
import { live, readStats } from './state/live.js';
import { usePoller } from './core/poll.js';
import { ProjectsScreen } from './screens/projects/index.js';
import { LibraryScreen } from './screens/library/index.js';
import { baseName, folderOf } from './core/format.js';

// The rail: the screens of this build, each a hash route.
const RAIL = [
  { id: 'studio', label: 'Studio', icon: 'M4 6h16v10H4z M9 20h6 M12 16v4' },
  { id: 'live', label: 'Live', icon: 'M12 10a2 2 0 1 0 0 4a2 2 0 1 0 0-4z M7 7a7 7 0 0 0 0 10 M17 7a7 7 0 0 1 0 10' },
  { id: 'projects', label: 'Projects', icon: 'M3 7h7l2 2h9v10H3z' },
  { id: 'library', label: 'Library', icon: 'M4 5h6v14H4z M12 5h3v14h-3z M17 6l3 1-3 12-3-1z' },
  { id: 'prompter', label: 'Prompter', icon: 'M5 4h14v16H5z M8 8h8 M8 12h8 M8 16h5' },
  { id: 'settings', label: 'Settings', icon: 'M12 8a4 4 0 1 0 0 8a4 4 0 1 0 0-8z M12 2v3 M12 19v3 M2 12h3 M19 12h3' },
];

const TAKE_ICON = 'M4 6h12v12H4z M16 10l4-2v8l-4-2';

// The take the "editor" shortcut opens (see editorTarget), shown in Edit.
async function openInEditor() {
  const { parts } = route.get();
  const shown = parts[0] === 'take' ? parts[1] || '' : '';
  const card = document.activeElement && document.activeElement.closest
    ? document.activeElement.closest('.card[data-path]') : null;
  let newest = '';
  if (!shown && !card && !lastTake.get().path) {
    const rows = await libraryEntries().catch(() => []);
    newest = rows.length ? rows[0].path : '';
  }
  const path = editorTarget({ shown, selected: card ? card.dataset.path : '', last: lastTake.get().path, newest });
  if (path) navigate(`/take/${encodeURIComponent(path)}/edit`);
}

function Rail({ current }) {
  const token = useStore(auth, (a) => a.token);
  const take = useStore(openTake);
  const [version, setVersion] = useState('');
  useEffect(() => { invoke('plugin:app|version').then(setVersion, () => undefined); }, []);
  return html`<nav class="rail" aria-label="Screens">
    <img src="brand.svg" alt="Kestrova" class="brand" />
    ${RAIL.map((item) => html`<a href=${`#/${item.id}`} id=${`rail-${item.id}`} class="rail-item"
        aria-current=${current === item.id ? 'page' : undefined}>
        <svg viewBox="0 0 24 24" aria-hidden="true"><path d=${item.icon} /></svg><span>${item.label}</span></a>`)}
    ${take.path ? html`<a href=${`#/take/${encodeURIComponent(take.path)}/${take.mode}`} id="rail-take" class="rail-item"
        aria-current=${current === 'take' ? 'page' : undefined} title=${baseName(take.path)}>
        <svg viewBox="0 0 24 24" aria-hidden="true"><path d=${TAKE_ICON} /></svg><span>Take</span></a>` : null}
    <div class="rail-foot">
      ${token ? html`<span class="muted" id="signed-in">Signed in</span>`
        : html`<button type="button" id="sign-in" class="ghost" onClick=${quietly(signIn)}>Sign in</button>`}
      <span class="muted version" id="version">${version ? `v${version}` : ''}</span>
    </div>
  </nav>`;
}

function RecordIndicator() {
  const r = useStore(record);
  const elapsed = useTakeSeconds(r.state === 'recording' ? r.since : null);
  if (r.state === 'idle') return null;
  const time = elapsed == null ? '' : clock(elapsed * 1000);
  // The dot blinks with the clock's seconds: a small repaint once a second, never a running animation.
  const dim = elapsed != null && elapsed % 2 === 1;
  return html`<div class="strip-item recording" id="strip-recording">
    <span class=${`record-dot blink ${dim ? 'dim' : ''}`} aria-hidden="true"></span>
    <span>${r.state === 'recording' ? `Recording ${time}`.trim() : r.state === 'starting' ? 'Starting…' : 'Stopping…'}</span>
    ${r.state === 'starting' || r.state === 'recording'
      ? html`<button type="button" id="strip-stop" onClick=${quietly(stopRecording)}>Stop</button>` : null}
  </div>`;
}

// "Live" with the bitrate while streaming; the statistics are asked once a second while live.
function LiveIndicator() {
  const l = useStore(live);
  usePoller(1000, () => readStats().catch(() => undefined), l.state === 'live');
  if (l.state === 'idle') return null;
  const kbps = l.stats ? ` · ${l.stats.bitrateKbps} kbps` : '';
  return html`<div class="strip-item live-indicator" id="strip-live" data-state=${l.state}>
    <span class="record-dot" aria-hidden="true"></span>
    <span>${l.state === 'live' ? `Live${kbps}` : l.state === 'starting' ? 'Going live…' : 'Ending the stream…'}</span>
    ${l.state === 'live' ? html`<a href="#/live" id="strip-live-open">Open</a>` : null}
  </div>`;
}

function BusyLine() {
  const list = useStore(busy);
  const [, tick] = useState(0);
  useEffect(() => {
    if (!list.length) return undefined;
    const timer = window.setInterval(() => tick((n) => n + 1), 1000);
    return () => window.clearInterval(timer);
  }, [list.length]);
  if (!list.length) return null;
  const b = list[0];
  return html`<div class="strip-item busy" id="strip-busy" data-command=${b.name}>
    <span class="busy-bar" role="progressbar" aria-label=${b.label}></span>
    <span>${b.label} · ${seconds(Date.now() - b.since)}</span>
  </div>`;
}

function UpdateNotice() {
  const { prefs, status } = useStore(updates);
  const version = noticeVersion(prefs, status);
  if (!version) return null;
  return html`<div class="strip-item" id="strip-update">
    <span>Version ${version} is available</span>
    <button type="button" id="update-dismiss" onClick=${quietly(() => dismiss(version))}>Dismiss</button>
  </div>`;
}

function TakeOffer() {
  const { path } = useStore(lastTake);
  const state = useStore(record, (r) => r.state);
  if (!path || state !== 'idle') return null;
  return html`<div class="strip-item" id="strip-take">
    <span>Take saved: <span id="take-name">${baseName(path)}</span> in <code id="take-folder">${folderOf(path)}</code>
    </span>
    <button type="button" id="review-take" onClick=${() => navigate(`/take/${encodeURIComponent(path)}/review`)}>
      Review take</button>
    <button type="button" id="take-reveal" onClick=${quietly(() => call('reveal_take', { path }, 'take-offer'))}>
      Show in folder</button>
    <button type="button" class="ghost" aria-label="Close" onClick=${() => lastTake.set({ path: '' })}>×</button>
    <${ErrorLine} where="take-offer" />
  </div>`;
}

function RecoveryOffers() {
  const [offers, setOffers] = useState([]);
  useEffect(() => {
    invoke('studio_catalog', { action: 'get' }).then((view) => setOffers(view.recovery || []), () => undefined);
  }, []);
  const act = (action, offer) => quietly(async () => {
    const answer = await call('studio_catalog', { action, payload: { id: offer.id } }, 'recovery');
    setOffers(answer.recovery || []);
    if (action === 'accept_recovery' && answer.offer) {
      navigate(`/take/${encodeURIComponent(answer.offer.path)}/review`);
    }
  });
  return offers.map((offer) => html`<div class="strip-item" id=${`recovery-${offer.id}`}>
    <span>${offer.kind === 'edit' ? 'An edit was interrupted' : 'A take was interrupted'}: ${offer.path}</span>
    <button type="button" onClick=${act('accept_recovery', offer)}>Open</button>
    <button type="button" onClick=${act('dismiss_recovery', offer)}>Dismiss</button>
  </div>`);
}

function TopStrip() {
  return html`<div class="top-strip" id="top-strip">
    <${RecordIndicator} /><${LiveIndicator} /><${BusyLine} /><${TakeOffer} /><${UpdateNotice} /><${RecoveryOffers} />
    <${ErrorLine} where="sign-in" closable />
  </div>`;
}

function Drawer({ open, onClose }) {
  const list = useStore(messages);
  const ref = useRef(null);
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) dialog.showModal();
    if (!open && dialog.open) dialog.close();
  }, [open]);
  return html`<dialog class="drawer" id="messages" ref=${ref} onClose=${onClose} aria-labelledby="messages-title">
    <header><h2 id="messages-title">Messages</h2>
      <button type="button" id="messages-close" onClick=${onClose}>Close</button></header>
    ${list.length ? html`<ol class="messages">${list.slice().reverse().map((m) => html`<li>
        <time>${new Date(m.at).toLocaleTimeString()}</time> <code>${m.command}</code> <span>${m.sentence}</span></li>`)}</ol>`
      : html`<p class="muted">No messages.</p>`}
  </dialog>`;
}

// The screens by the route's first part; any other route shows the Studio.
const SCREENS = {
  settings: (parts) => html`<${SettingsScreen} tab=${parts[1]} />`,
  prompter: () => html`<${PrompterScreen} />`,
  live: () => html`<${LiveScreen} />`,
  take: (parts) => html`<${TakeScreen} path=${parts[1] || ''} mode=${parts[2] || 'review'} />`,
  projects: () => html`<${ProjectsScreen} />`,
  library: (parts) => html`<${LibraryScreen} view=${parts[1] || ''} />`,
};

function Screen({ parts }) {
  const screen = Object.hasOwn(SCREENS, parts[0]) ? SCREENS[parts[0]] : null;
  return screen ? screen(parts) : html`<${StudioScreen} />`;
}

export function App() {
  const { parts } = useStore(route);
  const [drawer, setDrawer] = useState(false);
  const count = useStore(messages, (m) => m.length);
  const screen = parts[0] || 'studio';
  const opener = useRef(null);
  useEffect(() => installShortcuts({ editor: () => quietly(openInEditor)() }), []);
  usePreviewSight(!Object.hasOwn(SCREENS, screen));
  // On a route change focus goes to the screen's heading.
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const heading = document.querySelector('main h1');
    if (heading) heading.focus();
  }, [parts.join('/')]);
  const close = () => {
    setDrawer(false);
    if (opener.current) opener.current.focus();
  };
  return html`<div class="frame">
    <${Rail} current=${screen} />
    <div class="content">
      <header class="top">
        <${TopStrip} />
        <button type="button" id="messages-open" class="ghost" ref=${opener} onClick=${() => setDrawer(true)}>
          Messages${count ? ` (${count})` : ''}</button>
      </header>
      <main id="screen" data-screen=${screen}><${Screen} key=${screen} parts=${parts} /></main>
    </div>
    <${Drawer} open=${drawer} onClose=${close} />
  </div>`;
}
