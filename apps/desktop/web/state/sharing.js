import { createStore } from '../core/store.js';
import { call, invoke } from '../core/ipc.js';

// Storage, cloud copies, publishing and sharing. Secrets typed here go to the back end once and are never
// kept, shown or read back: the answers say only whether a value is set.

// The answer of "storage_status": filled once when the screen opens, later polls refresh only the warning and
// the cloud text (a field being typed in is never overwritten).
export const storage = createStore({ status: null });

export async function refreshStorage() {
  const status = await invoke('storage_status');
  storage.set((s) => ({ status: s.status ? { ...s.status, folder: status.folder, folder_ok: status.folder_ok,
    warning: status.warning, cloud: status.cloud, cloud_detail: status.cloud_detail,
    access_key_set: status.access_key_set, secret_set: status.secret_set } : status }));
  return status;
}

async function adopt(promise) {
  const status = await promise;
  storage.set({ status });
  return status;
}

export function setStorageFolder(folder) {
  return adopt(call('set_storage_folder', { folder }, 'storage-folder'));
}

export function chooseStorageFolder() {
  return adopt(call('choose_storage_folder', undefined, 'storage-folder'));
}

export function revealRecordingFolder() {
  return call('reveal_recording_folder', undefined, 'storage-folder');
}

// All six cloud values at once; a blank key or secret keeps the stored one.
export function saveCloud(form) {
  return adopt(call('set_cloud_storage', {
    cloudEnabled: Boolean(form.cloudEnabled), endpoint: form.endpoint || '', bucket: form.bucket || '',
    region: form.region || '', accessKeyId: form.accessKeyId || '', secretAccessKey: form.secretAccessKey || '',
  }, 'cloud'));
}

export function copyToCloud(path) {
  return call('copy_to_cloud', { path }, 'copy-to-cloud');
}

// Publishing credentials: which destinations have a complete stored set.
export const credentials = createStore({ youtube: false, x: false });

export const CREDENTIAL_FIELDS = [
  ['youtubeClientId', 'YouTube client id', 'youtube-client-id', false],
  ['youtubeClientSecret', 'YouTube client secret', 'youtube-client-secret', true],
  ['youtubeRefreshToken', 'YouTube refresh token', 'youtube-refresh-token', true],
  ['xApiKey', 'X API key', 'x-api-key', true],
  ['xApiSecret', 'X API secret', 'x-api-secret', true],
  ['xAccessToken', 'X access token', 'x-access-token', true],
  ['xAccessTokenSecret', 'X access token secret', 'x-access-token-secret', true],
];

export async function loadCredentialStatus() {
  try {
    credentials.set(await call('publish_credential_status', undefined, 'credentials'));
  } catch (sentence) {
    credentials.set({ youtube: false, x: false });
    throw sentence;
  }
}

export async function saveCredentials(values) {
  const all = {};
  for (const [key] of CREDENTIAL_FIELDS) all[key] = values[key] || '';
  credentials.set(await call('save_publish_credentials', { credentials: all }, 'credentials'));
}

export async function clearCredential(name) {
  credentials.set(await call('clear_publish_credential', { field: name }, 'credentials'));
}

// "publish_take": the answer's detail is shown whatever its state ("posted" or "blocked").
export function publishTake(path, destination, clips = []) {
  return call('publish_take', { path, destination, clips }, 'publish');
}

// "share_last": the share link. The address field left empty uses the service's own base.
export const DEFAULT_SHARE_BASE = 'https://kestrova.io';

export function shareTake({ baseUrl, token, email, path }) {
  return call('share_last', { baseUrl: baseUrl || DEFAULT_SHARE_BASE, token: token || '', email: email || '',
    path: path || '' }, 'share');
}
