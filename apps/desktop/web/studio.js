import { invoke, listen, status } from './ipc.js';

const SCENES = { screen: 'Screen', camera: 'Camera', screen_and_camera: 'Screen and camera' };

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  Object.assign(node, props);
  node.append(...children);
  return node;
}

function onOff(value) {
  return value ? 'On' : 'Off';
}

function sourceText(picture) {
  if (picture.window_id != null) return `Window ${picture.window_id}`;
  if (picture.display_id != null) return `Display ${picture.display_id}`;
  return 'Any display';
}

function cameraText(picture) {
  if (picture.camera_index == null) return 'None';
  const second = picture.camera_b_index == null ? '' : ` and camera ${picture.camera_b_index}`;
  return `Camera ${picture.camera_index}${second}`;
}

// The rows of the studio panel, from the studio picture the back end answers.
function pictureRows(picture) {
  const mics = picture.microphone_ids.length ? picture.microphone_ids.join(', ') : 'default';
  return [
    ['Scene', SCENES[picture.scene] ?? picture.scene],
    ['Layout', picture.layout],
    ['Source', sourceText(picture)],
    ['Camera', cameraText(picture)],
    ['Camera overlay', onOff(picture.camera_overlay)],
    ['Microphone', picture.microphone ? `On (${mics})` : 'Off'],
    ['System sound', onOff(picture.system_audio)],
    ['Cursor', picture.show_cursor ? 'Shown' : 'Hidden'],
    ['Output', `${picture.output_long_edge} px, ${picture.fps} fps, ${picture.codec.toUpperCase()}`],
    ['High quality', onOff(picture.high_quality)],
  ];
}

function table(rows) {
  return el('dl', { className: 'facts' },
    ...rows.flatMap(([name, value]) => [el('dt', {}, name), el('dd', {}, String(value))]));
}

async function studioPanel() {
  const body = el('div', { className: 'panel-body' });
  const refresh = el('button', { type: 'button', className: 'ghost' }, 'Refresh');
  const panel = el('section', { className: 'panel', id: 'studio' },
    el('header', {}, el('h2', {}, 'Studio'), refresh), body);

  async function load() {
    refresh.disabled = true;
    try {
      const picture = await invoke('studio_picture');
      body.replaceChildren(table(pictureRows(picture)));
    } catch (sentence) {
      const layout = await invoke('default_layout').catch(() => null);
      body.replaceChildren(
        el('p', { className: 'muted' }, `The studio state is not available: ${sentence}`),
        ...(layout ? [table([['Default layout', layout]])] : []));
    } finally {
      refresh.disabled = false;
    }
  }
  refresh.addEventListener('click', load);
  await load();
  return panel;
}

// Runs the update check that the application menu asks for.
async function checkForUpdates() {
  status('Checking for updates…');
  try {
    const feed = await invoke('update_feed');
    status(feed && feed.status ? `Update check: ${feed.status}` : 'Update check finished.');
  } catch (sentence) {
    status(`Update check failed: ${sentence}`);
  }
}

// Builds the studio view into `root`. Throws when the view cannot be shown.
export async function mountStudio(root) {
  const version = await invoke('plugin:app|version').catch(() => '');
  await listen('check-update', checkForUpdates);
  const header = el('header', { className: 'top' },
    el('img', { src: 'brand.svg', alt: '', className: 'brand' }),
    el('h1', {}, 'Kestrova'),
    el('span', { className: 'version', id: 'version' }, version ? `v${version}` : ''));
  root.replaceChildren(header, await studioPanel());
  root.removeAttribute('aria-busy');
}
