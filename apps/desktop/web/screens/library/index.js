import { useEffect, useRef, useState } from 'preact/hooks';
import { html } from '../../ui/html.js';
import { useStore } from '../../core/store.js';
import { assetUrl, status } from '../../core/ipc.js';
import { navigate } from '../../core/router.js';
import { baseName, clock, dateTime } from '../../core/format.js';
import { ErrorLine, Field, Select, quietly } from '../../ui/controls.js';
import { addCategory, addFolder, addTag, applyFilter, copyTake, deleteProjectCategory, emptyTrash, fileTake,
  library, loadDuration, loadLibrary, loadProjectCategories, removeTag, renameTake, restoreTrash, revealTake,
  exportOf, saveProjectCategory, tagsOf, trashTake, visibleEntries } from '../../state/library.js';

// A stable element id for a take: its file name with everything but letters, digits, "-" and "_" as "-".
export function cardId(path) {
  return `card-${baseName(path).replace(/[^A-Za-z0-9_-]/g, '-')}`;
}

function nameOf(list, id) {
  const found = list.find((x) => x.id === id);
  return found ? found.name : '';
}

function Card({ entry, folders, categories, duration }) {
  const id = cardId(entry.path);
  const where = `card-${entry.path}`;
  const [done, setDone] = useState('');
  useEffect(() => { quietly(loadDuration)(entry.path); }, [entry.path]);
  const act = (action, text) => quietly(async () => {
    setDone('');
    await action();
    setDone(text);
    status(text);
  });
  const title = entry.title || baseName(entry.path);
  const review = `#/take/${encodeURIComponent(entry.path)}/review`;
  const exported = exportOf(entry.path);
  // The picture opens the take as its Review button does (which is the one in the Tab order).
  return html`<li class="card" id=${id} data-path=${entry.path} data-export=${exported ? 'true' : 'false'}>
    <a class="thumb-link" href=${review} tabindex="-1" aria-hidden="true" id=${`${id}-open`}>
    ${entry.thumbnail
      ? html`<img class="thumb" id=${`${id}-thumb`} alt="" src=${assetUrl(entry.thumbnail)} />`
      : html`<div class="thumb none" id=${`${id}-thumb`}></div>`}</a>
    <div class="card-body">
      <h2 class="card-title" id=${`${id}-title`}>${title}</h2>
      <p class="muted">
        <span id=${`${id}-length`}>${duration != null ? clock(duration) : ''}</span>
        ${duration != null && entry.created_unix_ms > 0 ? ' · ' : ''}${entry.created_unix_ms > 0
          ? html`<span id=${`${id}-date`}>${dateTime(entry.created_unix_ms)}</span>` : null}
      </p>
      <p class="meta">
        ${exported ? html`<span class="chip" id=${`${id}-export`}>Export of ${exported}</span>` : null}
        ${entry.project_id ? html`<span class="chip" id=${`${id}-project`}>Project ${entry.project_id}</span>` : null}
        ${entry.category_id ? html`<span class="chip" id=${`${id}-category-name`}>${nameOf(categories, entry.category_id)}</span>` : null}
        ${entry.folder_id ? html`<span class="chip" id=${`${id}-folder-name`}>${nameOf(folders, entry.folder_id)}</span>` : null}
      </p>
      <ul class="tags" id=${`${id}-tags`} aria-label="Tags">
        ${(entry.tags || []).map((t) => html`<li class="chip"><span>${t}</span>
          <button type="button" class="ghost" aria-label=${`Remove tag ${t}`} id=${`${id}-untag-${t}`}
            onClick=${quietly(() => removeTag(entry, t))}>×</button></li>`)}
      </ul>
      ${entry.transcript ? html`<p class="transcript" id=${`${id}-transcript`}>${entry.transcript}</p>` : null}
      <div class="row card-actions">
        <button type="button" id=${`${id}-review`}
          onClick=${() => navigate(`/take/${encodeURIComponent(entry.path)}/review`)}>Review</button>
        <button type="button" id=${`${id}-edit`}
          onClick=${() => navigate(`/take/${encodeURIComponent(entry.path)}/edit`)}>Edit</button>
        <details class="card-more" id=${`${id}-more`}>
          <summary id=${`${id}-more-toggle`}>More</summary>
          <div class="card-menu">
            <div class="card-fields">
              <${Field} id=${`${id}-rename`} label="Title" value=${entry.title} placeholder=${baseName(entry.path)}
                onSave=${quietly((t) => renameTake(entry.path, t))} />
              <${Field} key=${`tag-${(entry.tags || []).length}`} id=${`${id}-tag`} label="Add tag" value=""
                onSave=${quietly(async (t) => { if (t.trim()) await addTag(entry.path, t); })} />
              <${Select} id=${`${id}-folder`} label="Folder" value=${entry.folder_id}
                options=${[['', 'No folder'], ...folders.map((f) => [f.id, f.name])]}
                onChange=${quietly((v) => fileTake(entry.path, { folderId: v }))} />
              <${Select} id=${`${id}-category`} label="Category" value=${entry.category_id}
                options=${[['', 'No category'], ...categories.map((c) => [c.id, c.name])]}
                onChange=${quietly((v) => fileTake(entry.path, { categoryId: v }))} />
            </div>
            <div class="row">
              <button type="button" id=${`${id}-reveal`} onClick=${act(() => revealTake(entry.path), 'Shown in the file browser')}>Reveal</button>
              <button type="button" id=${`${id}-copy`} onClick=${act(() => copyTake(entry.path), 'Copied')}>Copy file</button>
              <button type="button" id=${`${id}-trash`} onClick=${quietly(() => trashTake(entry.path))}>Move to trash</button>
            </div>
          </div>
        </details>
      </div>
      <span class="muted" id=${`${id}-done`}>${done}</span>
      <${ErrorLine} where=${where} />
    </div>
  </li>`;
}

function Filters({ lib }) {
  const tags = tagsOf(lib.entries);
  const set = (fields) => quietly(applyFilter)({ ...lib.filter, ...fields });
  return html`<div class="library-filters">
    <${Field} id="library-search" label="Search" value=${lib.filter.query} pause=${300}
      onSave=${(query) => set({ query })} />
    <${Select} id="library-folder" label="Folder" value=${lib.filter.folderId}
      options=${[['', 'All folders'], ...lib.folders.map((f) => [f.id, f.name])]}
      onChange=${(folderId) => set({ folderId })} />
    <${Field} key=${`folder-${lib.folders.length}`} id="new-folder" label="New folder" value="" onSave=${quietly(async (name) => {
      if (name.trim()) await addFolder(name);
    })} />
    <${ErrorLine} where="library-folders" />
    <${Select} id="library-category" label="Category" value=${lib.filter.categoryId}
      options=${[['', 'All categories'], ...lib.categories.map((c) => [c.id, c.name])]}
      onChange=${(categoryId) => set({ categoryId })} />
    <${Field} key=${`category-${lib.categories.length}`} id="new-category" label="New category" value="" onSave=${quietly(async (name) => {
      if (name.trim()) await addCategory(name);
    })} />
    <${ErrorLine} where="library-categories" />
    <fieldset class="tag-filter"><legend>Tags</legend>
      <button type="button" id="library-tag-all" aria-pressed=${lib.filter.tag === ''} onClick=${() => set({ tag: '' })}>All</button>
      ${tags.map((t) => html`<button type="button" id=${`library-tag-${t}`} aria-pressed=${lib.filter.tag === t}
        onClick=${() => set({ tag: t })}>${t}</button>`)}
    </fieldset>
    <${ErrorLine} where="library-filter" />
  </div>`;
}

function ProjectCategories({ list }) {
  return html`<section class="project-categories" aria-labelledby="project-categories-title">
    <h2 id="project-categories-title">Project categories</h2>
    <ul id="project-category-list">
      ${list.map((c) => html`<li id=${`project-category-${c.id}`}>
        <${Field} id=${`project-category-${c.id}-name`} label="Name" value=${c.name}
          onSave=${quietly((name) => saveProjectCategory(c.id, name))} />
        <button type="button" id=${`project-category-${c.id}-delete`}
          onClick=${quietly(() => deleteProjectCategory(c.id))}>Delete</button>
        <${ErrorLine} where=${`project-category-${c.id}`} />
      </li>`)}
    </ul>
    <${Field} key=${`new-${list.length}`} id="new-project-category" label="New project category" value=""
      onSave=${quietly((name) => saveProjectCategory('', name))} />
    <${ErrorLine} where="project-categories" />
  </section>`;
}

function Trash({ trash }) {
  const dialog = useRef(null);
  const takes = trash.filter((t) => t.kind === 'take');
  return html`<section aria-labelledby="trash-title">
    <h2 id="trash-title">Trash</h2>
    ${takes.length ? html`<ul class="trash" id="trash-list">
      ${takes.map((t) => html`<li id=${`trash-${t.id}`} data-path=${t.path}>
        <span>${(t.row && t.row.title) || baseName(t.path)}</span>
        <button type="button" id=${`trash-${t.id}-restore`} onClick=${quietly(() => restoreTrash(t.id))}>Restore</button>
      </li>`)}
    </ul>` : html`<p class="muted" id="trash-empty">The trash is empty.</p>`}
    <button type="button" id="empty-trash" disabled=${!trash.length}
      onClick=${() => dialog.current && dialog.current.showModal()}>Empty trash</button>
    <${ErrorLine} where="trash" />
    <dialog id="empty-trash-dialog" ref=${dialog} aria-labelledby="empty-trash-question">
      <p id="empty-trash-question">Empty Trash? The files stay on disk.</p>
      <div class="row">
        <button type="button" id="empty-trash-confirm" onClick=${quietly(async () => {
          dialog.current.close();
          await emptyTrash();
        })}>Empty trash</button>
        <button type="button" id="empty-trash-cancel" onClick=${() => dialog.current.close()}>Cancel</button>
      </div>
    </dialog>
  </section>`;
}

export function LibraryScreen({ view }) {
  const lib = useStore(library);
  useEffect(() => {
    quietly(loadLibrary)();
    quietly(loadProjectCategories)();
  }, []);
  const entries = visibleEntries(lib.entries, lib.shown);
  const inTrash = view === 'trash';
  return html`<div class="library" id="library" data-loaded=${String(lib.loaded)}>
    <h1 tabindex="-1" class="screen-title" id="library-title">Library</h1>
    <nav class="tabs" aria-label="Library views">
      <a href="#/library" id="library-tab-takes" aria-current=${inTrash ? undefined : 'page'}>Takes</a>
      <a href="#/library/trash" id="library-tab-trash" aria-current=${inTrash ? 'page' : undefined}>
        Trash${lib.trash.length ? ` (${lib.trash.length})` : ''}</a>
    </nav>
    <${ErrorLine} where="library" />
    ${inTrash ? html`<${Trash} trash=${lib.trash} />` : html`<div class="library-grid">
      <aside class="library-side">
        <${Filters} lib=${lib} />
        <${ProjectCategories} list=${lib.projectCategories} />
      </aside>
      <div>
        <p class="muted" id="library-count">${entries.length} ${entries.length === 1 ? 'take' : 'takes'}</p>
        <ul class="cards" id="library-cards">
          ${entries.map((e) => html`<${Card} key=${e.path} entry=${e} folders=${lib.folders}
            categories=${lib.categories} duration=${lib.durations[e.path]} />`)}
        </ul>
      </div>
    </div>`}
  </div>`;
}
