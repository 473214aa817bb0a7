import { useEffect } from 'preact/hooks';
import { html } from '../../ui/html.js';
import { useStore } from '../../core/store.js';
import { usePoller } from '../../core/poll.js';
import { pageVisible } from '../../core/visible.js';
import { invoke } from '../../core/ipc.js';
import { logOnce } from '../../core/errors.js';
import { ErrorLine, useBlocked } from '../../ui/controls.js';
import { loadStudio, readPicture, studio } from '../../state/studio.js';
import { record } from '../../state/recording.js';
import { PreviewPanel } from './preview.js';
import { RecordBar } from './record-bar.js';
import { SourceSection } from './source.js';
import { SceneSection } from './scene.js';
import { AudioSection } from './audio.js';
import { CameraSection } from './camera.js';
import { CaptureSection } from './capture.js';
import { OutputSection } from './output.js';

const SAVED_STUDIO_MS = 2000;

// A newer saved default layout (another window, a preset) reaches the studio through sync_saved_studio.
async function syncSaved() {
  try {
    const saved = await invoke('sync_saved_studio', {});
    logOnce('sync_saved_studio', 'sync_saved_studio', null);
    await readPicture().catch(() => undefined);
    return saved;
  } catch (sentence) {
    logOnce('sync_saved_studio', 'sync_saved_studio', sentence);
    return null;
  }
}

export function StudioScreen() {
  const state = useStore(record, (r) => r.state);
  const loaded = useStore(studio, (s) => s.loaded);
  const blocked = useBlocked();
  const locked = state !== 'idle' || blocked;
  useEffect(() => {
    loadStudio().catch(() => undefined);
    const onFocus = () => syncSaved();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, []);
  // A hidden page (a minimised window) looks again when it is shown.
  const visible = useStore(pageVisible);
  usePoller(SAVED_STUDIO_MS, syncSaved, state === 'idle' && visible);
  // The record bar comes before the preview and the side panel in the Tab order; the grid shows it below them.
  return html`<div class="studio" id="studio" data-loaded=${loaded ? 'true' : 'false'}>
    <h1 tabindex="-1" class="screen-title">Studio</h1>
    <${RecordBar} />
    <${PreviewPanel} />
    <aside class="studio-side" aria-label="Set-up">
      ${state !== 'idle' ? html`<p class="note" id="locked-note">Stop the recording to change the source, scene, layout and sound.</p>` : null}
      <${ErrorLine} where="studio" />
      <${SourceSection} locked=${locked} />
      <${SceneSection} locked=${locked} />
      <${AudioSection} locked=${locked} />
      <${CameraSection} locked=${locked} />
      <${CaptureSection} locked=${locked} />
      <${OutputSection} />
    </aside>
  </div>`;
}
