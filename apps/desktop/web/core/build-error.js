import { invoke } from './ipc.js';

const POLL_MS = 1000;

// Shows the "UI build failed" banner while a failed build of the front end has left its report in
// the settings folder, asking once a second.
export function watchBuildErrors() {
  const banner = document.getElementById('build-error');
  const where = document.getElementById('build-error-where');
  const message = document.getElementById('build-error-message');
  let timer = 0;

  async function poll() {
    const report = await invoke('ui_build_error').catch(() => null);
    if (report) {
      where.textContent = `${report.file}:${report.line}`;
      message.textContent = report.message;
    }
    banner.hidden = !report;
    timer = window.setTimeout(poll, POLL_MS);
  }
  poll();
  return () => window.clearTimeout(timer);
}
