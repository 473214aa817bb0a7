import { createStore } from '../core/store.js';
import { call, invoke } from '../core/ipc.js';
import { logMessage } from '../core/errors.js';

// The library: the listing (list_library, newest first), the catalog's folders, categories and trash, the
// filter the user set and the paths it lets through, and the categories of the projects tab.
export const library = createStore({
  entries: [],
  loaded: false,
  folders: [],
  categories: [],
  trash: [],
  filter: { query: '', folderId: '', categoryId: '', tag: '' },
  shown: null, // null: no filter; else the paths the catalog's filter answered
  projectCategories: [],
  durations: {},
});

// Pure: the tags of the listed entries, each once, in the order first met.
export function tagsOf(entries) {
  const seen = [];
  for (const e of entries) for (const t of e.tags || []) if (!seen.includes(t)) seen.push(t);
  return seen;
}

// Pure: whether any filter value is set.
export function filtering(filter) {
  return Boolean(filter.query.trim() || filter.folderId || filter.categoryId || filter.tag);
}

// Pure: the entries the filter lets through, in listing order.
export function visibleEntries(entries, shown) {
  if (!shown) return entries;
  const keep = new Set(shown);
  return entries.filter((e) => keep.has(e.path));
}

async function listOnce() {
  const entries = await call('list_library', {}, 'library');
  library.patch({ entries, loaded: true });
  return entries;
}

let thumbnailsAsked = false;

// Lists the library; when an entry has no thumbnail, asks for the missing ones once and lists again when the
// answer names any.
export async function loadLibrary() {
  const entries = await listOnce();
  await loadCatalog();
  if (!entries.some((e) => !e.thumbnail) || thumbnailsAsked) return;
  thumbnailsAsked = true;
  try {
    const made = await call('ensure_library_thumbnails', {}, 'library');
    if (made.length) await listOnce();
  } finally {
    thumbnailsAsked = false;
  }
}

// The catalog's folders, categories and trash, and the filter's answer.
export async function loadCatalog() {
  const view = await call('studio_catalog', { action: 'get' }, 'library');
  library.patch({ folders: view.folders || [], categories: view.categories || [], trash: view.trash || [] });
  await applyFilter(library.get().filter);
}

export async function applyFilter(filter) {
  library.patch({ filter });
  if (!filtering(filter)) {
    library.patch({ shown: null });
    return;
  }
  const answer = await call('studio_catalog', { action: 'filter', payload: filter }, 'library-filter');
  if (library.get().filter !== filter) return; // a newer filter was set meanwhile
  library.patch({ shown: (answer.rows || []).map((r) => r.path) });
}

async function catalogAction(action, payload, where) {
  const answer = await call('studio_catalog', { action, payload }, where);
  await loadLibrary();
  return answer;
}

export const renameTake = (path, title) => catalogAction('rename_take', { path, title }, `card-${path}`);
export const addTag = (path, tag) => catalogAction('add_tag', { path, tag }, `card-${path}`);
export function removeTag(entry, tag) {
  return catalogAction('file_take', { path: entry.path, tags: entry.tags.filter((t) => t !== tag) },
    `card-${entry.path}`);
}
export const fileTake = (path, fields) => catalogAction('file_take', { path, ...fields }, `card-${path}`);
export const trashTake = (path) => catalogAction('trash_take', { path }, `card-${path}`);
export const restoreTrash = (id) => catalogAction('restore', { id }, 'trash');
export const emptyTrash = () => catalogAction('empty_trash', { confirm: true }, 'trash');
export const addFolder = (name) => catalogAction('add_folder', { name, projectId: '' }, 'library-folders');
export const addCategory = (name) => catalogAction('add_category', { name }, 'library-categories');

export const revealTake = (path) => call('reveal_take', { path }, `card-${path}`);
export const copyTake = (path) => call('copy_take_file', { path }, `card-${path}`);

// The length of a take, asked once per path; nothing is shown when it cannot be read.
export async function loadDuration(path) {
  if (path in library.get().durations) return;
  library.patch({ durations: { ...library.get().durations, [path]: null } });
  const ms = await invoke('take_duration_ms', { path }).catch(() => null);
  library.patch({ durations: { ...library.get().durations, [path]: ms } });
}

// The categories of the projects tab.
export async function loadProjectCategories() {
  library.patch({ projectCategories: await call('list_categories', {}, 'project-categories') });
}
export async function saveProjectCategory(id, name) {
  const list = await call('save_category', { id, name }, id ? `project-category-${id}` : 'project-categories');
  library.patch({ projectCategories: list });
  return list;
}
export async function deleteProjectCategory(id) {
  library.patch({ projectCategories: await call('delete_category', { id }, `project-category-${id}`) });
}

// The library entries as the take offer reads them after a stop.
export async function libraryEntries() {
  return invoke('list_library', {}).catch((sentence) => {
    logMessage('list_library', sentence);
    return [];
  });
}

// Pure: the file name of the take an export was made from ("take-1-export.mp4" → "take-1.mp4"), '' for a file
// that is not an export.
export function exportOf(path) {
  const name = String(path || '').slice(String(path || '').lastIndexOf('/') + 1);
  return name.endsWith('-export.mp4') && name.length > '-export.mp4'.length
    ? `${name.slice(0, -'-export.mp4'.length)}.mp4` : '';
}
