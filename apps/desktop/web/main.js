import { render } from 'preact';
import { collectFaults } from './core/errors.js';
import { html } from './ui/html.js';
import { reportRendered, status } from './core/ipc.js';
import { startEvents } from './core/events.js';
import { answerQuitRequests } from './core/quit.js';
import { watchBuildErrors } from './core/build-error.js';
import { App } from './app.js';
import { startUpdates } from './state/updates.js';
import { watchTakes } from './state/take.js';

collectFaults();

// Resolves once the browser has painted what is in the document now.
function afterPaint() {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}

function showFailure(root, reason) {
  const title = document.createElement('h1');
  title.textContent = 'Kestrova could not start its window';
  const detail = document.createElement('pre');
  detail.textContent = reason;
  root.className = 'failure';
  root.replaceChildren(title, detail);
  root.removeAttribute('aria-busy');
}

async function start() {
  const root = document.getElementById('app');
  await reportRendered(false, '');
  answerQuitRequests().catch((sentence) => status(`Quitting will wait: ${sentence}`));
  watchBuildErrors();
  try {
    await startEvents();
    watchTakes();
    render(html`<${App} />`, root);
    root.removeAttribute('aria-busy');
    startUpdates().catch(() => undefined);
    await afterPaint();
    await reportRendered(true, '');
  } catch (err) {
    const reason = err instanceof Error ? err.message : String(err);
    showFailure(root, reason);
    await afterPaint();
    await reportRendered(true, reason);
  }
}

start();
