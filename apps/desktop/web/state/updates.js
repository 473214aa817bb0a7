import { createStore } from '../core/store.js';
import { call, invoke } from '../core/ipc.js';
import { onEvent } from '../core/events.js';
import { logOnce } from '../core/errors.js';

export const FOUR_HOURS = 4 * 60 * 60 * 1000;
const AUTO_CHECK_DELAY = 8000;

export const updates = createStore({ prefs: null, status: null });

// Pure: whether the page checks by itself now: automatic checks are on and the last known check is
// missing, has no time, or is more than four hours old.
export function updateDue(prefs, status, now) {
  if (!prefs || !prefs.autoCheck) return false;
  const at = status && status.checkedAt;
  return !at || now - at > FOUR_HOURS;
}

// Pure: the version whose notice the top strip shows, or ''.
export function noticeVersion(prefs, status) {
  if (!status || status.status !== 'available' || !status.latest) return '';
  return prefs && prefs.dismissedVersion === status.latest ? '' : status.latest;
}

// Pure: a failed check as one plain sentence ('' when the last check did not fail). The check's own error names
// the feed's address and the network library's words; those stay for the details.
export function updateFailure(status) {
  if (!status || status.status !== 'unavailable') return '';
  const error = String(status.error || '');
  const code = /status code (\d+)/.exec(error);
  let reason = 'the update server sent nothing Kestrova can read';
  if (code) reason = `the update server answered with status ${code[1]}`;
  else if (/Timed Out/.test(error)) reason = 'the update server did not answer in time';
  else if (!error || /Dns Failed|Connection Failed|Network Error|not reachable/.test(error)) reason = 'no network';
  return `Could not check for updates: ${reason}`;
}

export async function checkNow(userAsked) {
  const { prefs } = updates.get();
  if (userAsked && prefs && prefs.dismissedVersion) {
    const cleared = await call('set_update_prefs', {
      autoCheck: prefs.autoCheck, autoDownload: prefs.autoDownload, dismissedVersion: '',
    }, 'updates').catch(() => null);
    if (cleared) updates.patch({ prefs: cleared });
  }
  const status = await call('update_feed', undefined, 'updates');
  updates.patch({ status });
  logOnce('update_feed', 'update_feed', updateFailure(status) || null);
  return status;
}

export async function setPrefs(changes) {
  const old = updates.get().prefs;
  const prefs = await call('set_update_prefs', {
    autoCheck: old.autoCheck, autoDownload: old.autoDownload, autoInstall: old.autoInstall, ...changes,
  }, 'updates');
  updates.patch({ prefs });
}

export async function dismiss(version) {
  await setPrefs({ dismissedVersion: version });
}

export async function startUpdates() {
  const prefs = await invoke('update_prefs').catch(() => null);
  const status = await invoke('update_status').catch(() => null);
  updates.patch({ prefs, status });
  if (updateDue(prefs, status, Date.now())) {
    window.setTimeout(() => checkNow(false).catch(() => undefined), AUTO_CHECK_DELAY);
  }
}

onEvent('check-update', () => checkNow(true).catch(() => undefined));
