import { useEffect, useState } from 'preact/hooks';
import { html } from '../../ui/html.js';
import { call, invoke } from '../../core/ipc.js';
import { ErrorLine, quietly } from '../../ui/controls.js';
import { NO_PROJECT_RECORDING, OpenProject } from '../project/index.js';

// The people of the open project with their faces. Without an open project (always on Linux, where no project
// recording starts) the list is empty and the screen says so.
function People({ recordable }) {
  const [people, setPeople] = useState(null);
  useEffect(() => {
    call('session_people', undefined, 'people').then(setPeople, () => setPeople([]));
  }, []);
  const refresh = quietly(async () => setPeople(await call('refresh_session_face', undefined, 'people')));
  return html`<section class="panel" id="people" aria-labelledby="people-title" data-loaded=${people !== null}>
    <h2 id="people-title">People</h2>
    ${people && people.length ? html`<ul class="people" id="people-list">${people.map((p) => html`
      <li class="person" id=${`person-${p.id}`}>
        ${p.face_jpeg ? html`<img class="face" alt=${`Face of ${p.name}`} src=${`data:image/jpeg;base64,${p.face_jpeg}`} />`
          : html`<span class="face face-empty" aria-hidden="true"></span>`}
        <span class="person-name">${p.name}</span> <span class="muted">${p.role}</span>
      </li>`)}</ul>`
      : html`<p class="muted" id="project-empty">No project is open. A project recording opens its project here.</p>`}
    <div class="row">
      <button type="button" id="people-refresh" onClick=${refresh} disabled=${!recordable}
        aria-describedby=${recordable ? undefined : 'people-blocked'}>Take the face again</button>
      ${recordable ? null : html`<span class="muted reason" id="people-blocked">${NO_PROJECT_RECORDING}</span>`}
    </div>
    <${ErrorLine} where="people" />
  </section>`;
}

export function ProjectsScreen() {
  const [support, setSupport] = useState(null);
  useEffect(() => { invoke('capture_support').then(setSupport, () => setSupport({})); }, []);
  // Until the answer comes the actions wait; without project recording they wait for good.
  const recordable = Boolean(support && support.project);
  return html`<div class="projects" id="projects" data-loaded=${support !== null}>
    <h1 tabindex="-1" class="screen-title">Projects</h1>
    ${support && support.project ? html`<p id="project-recording">Project recording records every source to a file
      of its own.</p>` : null}
    <${People} recordable=${recordable} />
    <${OpenProject} recordable=${recordable} />
  </div>`;
}
