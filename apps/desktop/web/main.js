import { reportRendered, status } from './ipc.js';
import { answerQuitRequests } from './quit.js';
import { watchBuildErrors } from './build-error.js';
import { mountStudio } from './studio.js';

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
    await mountStudio(root);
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
