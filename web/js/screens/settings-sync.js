// Sync in the settings screen: the folder, this device's name, the other devices seen and the
// state line, drawn from platform/sync.js and drawn again whenever its view changes.
import { failureCode } from '../platform/commands.js';
import { __, getLang } from '../platform/i18n.js';
import { canCallHost } from '../platform/host.js';
import {
  OWN_FILES_GONE, chooseSyncFolder, getSyncView, onSyncViewChange, setSyncDeviceName, syncOffReason, turnSyncOff,
} from '../platform/sync.js';
import { element } from '../ui/element.js';
import { showConfirm } from '../ui/dialog.js';

// The problems a learner can fix, by the code of the host's failure, and the keys of their texts.
const PROBLEM_KEYS = new Map([
  ['not_found', 'sync.problem.missing'],
  ['disk_full', 'sync.problem.full'],
  ['read_only', 'sync.problem.read_only_disk'],
  ['permission', 'sync.problem.read_only'],
  ['not_folder', 'sync.problem.not_folder'],
  ['link_loop', 'sync.problem.link'],
]);
// The problems the page finds itself, by their words.
const PAGE_PROBLEM_KEYS = new Map([[OWN_FILES_GONE, 'sync.problem.own_files_gone']]);

// The links named in the state line; the rest are counted.
const LINKS_NAMED = 3;

function filled(key, values) {
  let text = __(key);
  for (const [name, value] of Object.entries(values || {})) text = text.split('{' + name + '}').join(String(value));
  return text;
}

// A problem in the interface language when it is one the learner can fix ("<path>: the disk is
// full"); any other reason as the host gave it.
export function problemInWords(reason) {
  const key = PROBLEM_KEYS.get(failureCode(reason)) || PAGE_PROBLEM_KEYS.get(String(reason));
  if (key) return __(key);
  return String(reason && reason.message ? reason.message : reason).replace(/^sync [a-z]+: /, '');
}

function formatTime(ms) {
  try {
    return new Date(ms).toLocaleString(getLang(), { dateStyle: 'medium', timeStyle: 'short' });
  } catch (err) {
    return new Date(ms).toISOString();
  }
}

function showMessage(text, failed) {
  const line = document.getElementById('sync-message');
  if (!line) return;
  line.textContent = text;
  line.classList.toggle('sync-message-error', Boolean(failed));
}

function actionButton(id, key, action) {
  const button = element('button', 'session-btn', __(key));
  button.type = 'button';
  button.id = id;
  button.addEventListener('click', action);
  return button;
}

async function chooseFolder() {
  try {
    if (await chooseSyncFolder(__('sync.choose_dialog'))) showMessage('', false);
  } catch (err) {
    showMessage(filled('sync.choose_failed', { problem: problemInWords(err) }), true);
  }
}

async function confirmTurnOff() {
  if (!(await showConfirm(__('sync.off_confirm')))) return;
  try {
    await turnSyncOff();
    showMessage(__('sync.turned_off'), false);
  } catch (err) {
    showMessage(filled('sync.failed', { problem: problemInWords(err) }), true);
  }
}

async function saveName(field) {
  const name = field.value.trim();
  if (name === '') return;
  try {
    await setSyncDeviceName(name);
    showMessage(__('sync.name_saved'), false);
  } catch (err) {
    showMessage(filled('sync.failed', { problem: problemInWords(err) }), true);
  }
}

function nameRow(view) {
  const row = element('div', 'sync-name');
  const label = element('label', 'sync-name-label', __('sync.name_label'));
  label.htmlFor = 'sync-device-name';
  const field = element('input', 'settings-select sync-name-field');
  field.type = 'text';
  field.id = 'sync-device-name';
  field.maxLength = 100;
  field.value = view.name || '';
  field.addEventListener('change', () => saveName(field));
  row.append(label, field);
  if (view.device) row.append(element('span', 'sync-device-id', filled('sync.device_id', { id: view.device })));
  return row;
}

function devicesList(view) {
  const block = element('div', 'sync-devices');
  const heading = element('div', 'sync-devices-label', __('sync.devices'));
  heading.id = 'sync-devices-label';
  block.append(heading);
  if (view.devices.length === 0) {
    block.append(element('div', 'settings-item-desc sync-no-devices', __('sync.no_devices')));
    return block;
  }
  const list = element('ul', 'sync-device-list');
  list.setAttribute('aria-labelledby', 'sync-devices-label');
  for (const device of view.devices) {
    const item = element('li', 'sync-device');
    const named = element('span', 'sync-device-name', device.name || filled('sync.unnamed', { id: device.device }));
    // Two devices may have the same name: the id tells them apart.
    if (device.name) named.append(' ', element('span', 'sync-device-id', filled('sync.device_id', { id: device.device })));
    item.append(named);
    const when = device.lastChange ? filled('sync.last_change', { date: formatTime(device.lastChange) }) : __('sync.no_change');
    item.append(element('span', 'sync-device-change', when));
    list.append(item);
  }
  block.append(list);
  return block;
}

// Where lines were skipped: each device by its name (this one as itself), with how many.
function skippedLine(view) {
  const parts = view.skipped.map(({ device, count }) => {
    if (device === view.device) return filled('sync.skipped_own', { count });
    const known = view.devices.find((other) => other.device === device);
    const name = known && known.name ? known.name : filled('sync.unnamed', { id: device });
    return filled('sync.skipped_from', { count, device: name });
  });
  return filled('sync.skipped', { list: parts.join(', ') });
}

function linksLine(view) {
  const named = view.linked.slice(0, LINKS_NAMED).map((where) => 'vocanto-sync/' + where).join(', ');
  const more = view.links - Math.min(view.linked.length, LINKS_NAMED);
  return filled('sync.links', { list: more > 0 ? filled('sync.links_more', { list: named, count: more }) : named });
}

// The state line: the problems first, else what was merged, else up to date.
function stateLines(view) {
  const lines = [];
  for (const problem of view.problems) lines.push([filled('sync.problem', { problem: problemInWords(problem) }), true]);
  if (view.links > 0) lines.push([linksLine(view), true]);
  for (const { device, version } of view.newer) lines.push([filled('sync.newer', { device, format: version }), true]);
  if (view.temporary + view.conflicts + view.unknown > 0) {
    lines.push([filled('sync.ignored', { temporary: view.temporary, conflicts: view.conflicts, unknown: view.unknown }), false]);
  }
  if (view.skipped.length > 0) lines.push([skippedLine(view), false]);
  if (lines.some(([, failed]) => failed)) return lines;
  if (view.waiting) lines.unshift([__('sync.waiting'), false]);
  else if (view.merged === 1) lines.unshift([__('sync.merged_one'), false]);
  else if (view.merged > 1) lines.unshift([filled('sync.merged', { count: view.merged }), false]);
  else lines.unshift([__('sync.up_to_date'), false]);
  return lines;
}

function drawState(state, view) {
  state.replaceChildren(...stateLines(view).map(([text, failed]) =>
    element('div', failed ? 'sync-state-line sync-state-problem' : 'sync-state-line', text)));
}

function drawBody(body) {
  const view = getSyncView();
  body.replaceChildren();
  if (!view) {
    const off = element('div', 'settings-item-desc sync-off', __(syncOffReason() === 'restore' ? 'sync.off_restored' : 'sync.off'));
    off.id = 'sync-off-state';
    body.append(off);
    body.append(actionButton('sync-choose', 'sync.choose_btn', chooseFolder));
    return;
  }
  body.append(element('div', 'sync-folder', filled('sync.folder', { folder: view.folder })));
  // While the folder is away, neither this device's name there nor the others are known.
  if (!view.away) body.append(nameRow(view), devicesList(view));
  const state = element('div', 'sync-state');
  state.id = 'sync-state';
  state.setAttribute('aria-live', 'polite');
  drawState(state, view);
  const buttons = element('div', 'backup-buttons sync-buttons');
  buttons.append(actionButton('sync-choose', 'sync.change_btn', chooseFolder), actionButton('sync-off', 'sync.off_btn', confirmTurnOff));
  body.append(state, buttons);
}

// The section, or null outside the desktop host (a plain browser has no folder to sync through).
export function buildSyncSection() {
  if (!canCallHost()) return null;
  const section = element('section', 'settings-section settings-section-sync');
  const text = element('div', 'settings-item-text');
  const label = element('div', 'settings-item-label', __('sync.title'));
  label.id = 'settings-sync-label';
  text.append(label, element('div', 'settings-item-desc', __('sync.desc')));
  const body = element('div', 'sync-body');
  body.id = 'sync-body';
  const message = element('div', 'sync-message');
  message.id = 'sync-message';
  message.setAttribute('role', 'status');
  section.append(text, body, message);
  drawBody(body);
  // Drawn again while it is on the page; the field being typed in is left alone meanwhile.
  const stop = onSyncViewChange(() => {
    if (!body.isConnected) {
      stop();
      return;
    }
    const state = document.getElementById('sync-state');
    const view = getSyncView();
    if (state && view && document.activeElement && document.activeElement.id === 'sync-device-name') {
      drawState(state, view);
      return;
    }
    drawBody(body);
  });
  return section;
}
