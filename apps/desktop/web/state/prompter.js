import { createStore } from '../core/store.js';
import { call, invoke } from '../core/ipc.js';
import { onEvent } from '../core/events.js';

// The current project's prompter script, as the catalog keeps it.
export const prompter = createStore({ projectId: '', script: null, loaded: false });

export async function loadPrompter() {
  const view = await invoke('studio_catalog', { action: 'get' });
  const projectId = view.currentProject || '';
  const project = (view.projectRecords || []).find((p) => p.id === projectId);
  prompter.set({ projectId, script: project ? project.prompter : null, loaded: true });
}

// Sends the whole script and look; answers the stored script.
export async function savePrompter(script) {
  const { projectId } = prompter.get();
  const answer = await call('studio_catalog', {
    action: 'set_prompter',
    payload: {
      projectId, text: script.text, speed: script.speed, fontSize: script.font_size, font: script.font,
      align: script.align, color: script.color, margin: script.margin, mirror: script.mirror,
    },
  }, 'prompter');
  prompter.patch({ script: answer.prompter });
  return answer.prompter;
}

export async function togglePaused() {
  const answer = await call('studio_catalog', { action: 'toggle_prompter' }, 'prompter-pause');
  setPaused(answer.paused);
}

function setPaused(paused) {
  const { script } = prompter.get();
  if (script) prompter.patch({ script: { ...script, paused } });
}

export async function createProject(name) {
  await call('studio_catalog', { action: 'create_project', payload: { name } }, 'prompter');
  await loadPrompter();
}

onEvent('prompter-paused', (payload) => setPaused(Boolean(payload)));
