// The settings screen: the sound switch, the streak field, the version and update state, backup
// and restore, sync, and the reset of all data. The settings record itself belongs to the store.
import { __ } from '../platform/i18n.js';
import { loadSettings, loadStreak, setMuted } from '../platform/device-records.js';
import { resetAllProgress } from '../platform/learner-data.js';
import { checkForUpdate, getAppVersion, getUpdateInfo, startUpdate } from '../platform/updater.js';
import { getSyncView } from '../platform/sync.js';
import { renderStreak, setStreak } from '../ui/streak.js';
import { element } from '../ui/element.js';
import { showConfirm } from '../ui/dialog.js';
import { navigate, showPageContainer } from '../ui/router.js';
import { buildBackupSection, saveBackup } from './settings-backup.js';
import { buildSyncSection } from './settings-sync.js';

const STREAK_FIELD_MAX = 999;
const RESET_ERROR_PREFIX = 'Fehler: ';

// --- Drawing ---------------------------------------------------------------------------------

// A row: label and description on the left, the control (if any) on the right.
function settingsRow(id, label, description, control) {
  const row = element('div', 'settings-item');
  const text = element('div', 'settings-item-text');
  const labelElement = element('div', 'settings-item-label', label);
  labelElement.id = id + '-label';
  const descElement = element('div', 'settings-item-desc', description);
  descElement.id = id + '-desc';
  text.append(labelElement, descElement);
  row.append(text);
  if (control) row.append(control);
  return row;
}

function settingsSection(name, ...children) {
  const section = element('section', 'settings-section settings-section-' + name);
  section.append(...children);
  return section;
}

function buildSettingsHeader() {
  const header = element('div', 'settings-header');
  const back = element('button', 'back-btn', '\u2039');
  back.type = 'button';
  back.id = 'settings-back';
  back.setAttribute('aria-label', __('common.back'));
  back.addEventListener('click', () => navigate(''));
  const title = element('h1', 'settings-title', __('page.settings.title'));
  header.append(back, title);
  return header;
}

function buildSoundSection(settings) {
  const toggle = element('label', 'toggle-switch');
  const input = element('input');
  input.type = 'checkbox';
  input.id = 'settings-sound-toggle';
  input.checked = settings.muted !== true;
  input.setAttribute('role', 'switch');
  input.setAttribute('aria-labelledby', 'settings-sound-label');
  input.setAttribute('aria-describedby', 'settings-sound-desc');
  input.addEventListener('change', () => setMuted(!input.checked));
  const slider = element('span', 'toggle-slider');
  slider.setAttribute('aria-hidden', 'true');
  toggle.append(input, slider);
  return settingsSection('sound', settingsRow('settings-sound', __('page.settings.sound'), __('page.settings.sound_desc'), toggle));
}

function buildStreakSection() {
  const field = element('input', 'settings-select');
  field.type = 'number';
  field.id = 'settings-streak-input';
  field.min = '0';
  field.max = String(STREAK_FIELD_MAX);
  field.step = '1';
  const streak = loadStreak();
  field.value = String(streak && Number.isFinite(streak.count) ? streak.count : 0);
  field.setAttribute('aria-labelledby', 'settings-streak-label');
  field.setAttribute('aria-describedby', 'settings-streak-desc');
  field.addEventListener('change', () => {
    setStreak(field.value);
  });
  // Fixed texts: this control is for testing and is not translated.
  return settingsSection('streak', settingsRow('settings-streak', 'Streak (Test)', 'Streak-Zähler zum Testen setzen', field));
}

function buildVersionSection() {
  const row = settingsRow('settings-version', __('page.settings.version'), __('page.settings.version_loading'));
  const check = element('button', 'session-btn settings-check-btn', __('page.settings.check_updates'));
  check.type = 'button';
  check.id = 'settings-check-updates';
  check.addEventListener('click', () => checkForUpdatesSettings());
  const result = element('div', 'settings-update-result');
  result.id = 'settings-update-result';
  result.setAttribute('aria-live', 'polite');
  return settingsSection('version', row, check, result);
}

// What a reset deletes and what it keeps, a backup offered before it, and the button itself.
function buildResetSection() {
  const desc = element('p', 'settings-item-desc settings-reset-desc', __('page.settings.reset_desc'));
  desc.id = 'settings-reset-desc';
  const backUp = element('button', 'session-btn settings-reset-backup', __('page.settings.reset_backup_btn'));
  backUp.type = 'button';
  backUp.id = 'settings-reset-backup';
  const status = element('div', 'backup-status settings-reset-status');
  status.setAttribute('role', 'status');
  backUp.addEventListener('click', () => saveBackup((text, failed) => {
    status.textContent = text;
    status.classList.toggle('backup-status-error', Boolean(failed));
  }));
  const reset = element('button', 'reset-link', __('page.settings.reset_btn'));
  reset.type = 'button';
  reset.id = 'settings-reset';
  reset.setAttribute('aria-describedby', desc.id);
  reset.addEventListener('click', () => confirmResetAll());
  const buttons = element('div', 'settings-reset-buttons');
  buttons.append(backUp, reset);
  return settingsSection('reset', desc, buttons, status);
}

function showVersionInSettings(descElement) {
  Promise.resolve()
    .then(() => getAppVersion())
    .then((version) => {
      descElement.textContent = __('page.settings.version_current').replace('{version}', () => String(version));
    })
    .catch((error) => console.error('getAppVersion failed:', error));
}

export function showSettings() {
  const content = document.getElementById('settings-content');
  showPageContainer('page-settings');
  if (!content) return;
  try {
    const settings = loadSettings();
    const container = element('div', 'settings-container');
    container.append(
      buildSettingsHeader(),
      buildSoundSection(settings),
      buildStreakSection(),
      buildVersionSection(),
    );
    container.append(buildBackupSection());
    const sync = buildSyncSection();
    if (sync) container.append(sync);
    container.append(buildResetSection());
    content.replaceChildren(container);
    showVersionInSettings(document.getElementById('settings-version-desc'));
    showUpdateInSettings();
  } catch (error) {
    console.error('[settings] render error:', error);
    const message = error && typeof error === 'object' && 'message' in error ? error.message : String(error);
    content.replaceChildren(element('div', 'no-decks settings-render-error', RESET_ERROR_PREFIX + message));
  }
}

// --- The update line -------------------------------------------------------------------------

function updateStatusLine(kind, text) {
  return element('div', 'settings-update-status settings-update-' + kind, text);
}

// Why the check failed, in words, with the system's own text in brackets.
function updateFailureText(info, fallback) {
  const cause = info.cause;
  if (!cause || typeof cause !== 'object') return String(info.details || info.message || fallback);
  const words = __('update.cause.' + cause.kind);
  return cause.text ? words + ' (' + cause.text + ')' : words;
}

// The result on view is one the learner asked for on this screen (the check button), not the
// check made at start; only such a failure is shown as an error, so a computer that is offline
// at start is not greeted in red on every visit.
let checkedOnScreen = null;

function showUpdateInSettings() {
  const line = document.getElementById('settings-update-result');
  if (!line) return;
  const info = getUpdateInfo();
  if (!info) {
    line.replaceChildren(updateStatusLine('muted', __('page.settings.no_update_check')));
    return;
  }
  if (info.error) {
    const failed = __('page.settings.update_check_error');
    const details = element('div', 'settings-update-details', updateFailureText(info, failed));
    line.replaceChildren(updateStatusLine(info === checkedOnScreen ? 'error' : 'failed', failed), details);
    return;
  }
  if (!info.available) {
    line.replaceChildren(updateStatusLine('ok', __('page.settings.update_up_to_date')));
    return;
  }
  const version = info.version === undefined || info.version === null ? '' : String(info.version);
  const text = __('page.settings.update_available').replace('{version}', () => version);
  const download = element('button', 'session-btn settings-download-btn', __('update.download_btn'));
  download.type = 'button';
  download.id = 'settings-download';
  download.addEventListener('click', () => {
    startUpdate();
  });
  line.replaceChildren(updateStatusLine('available', text), download);
}

async function checkForUpdatesSettings() {
  const button = document.getElementById('settings-check-updates');
  const line = document.getElementById('settings-update-result');
  if (button) button.disabled = true;
  if (line) line.replaceChildren(updateStatusLine('muted', __('page.settings.update_checking')));
  try {
    await checkForUpdate();
    checkedOnScreen = getUpdateInfo();
  } finally {
    // The screen may have been redrawn meanwhile: look the button up again.
    const current = document.getElementById('settings-check-updates');
    if (current) current.disabled = false;
    showUpdateInSettings();
  }
}

// --- Reset -----------------------------------------------------------------------------------

function showResetError(error) {
  const message = error && typeof error === 'object' && error.message ? error.message : error;
  const line = element('div', 'settings-reset-error', RESET_ERROR_PREFIX + message);
  line.setAttribute('role', 'alert');
  const container = document.querySelector('#settings-content .settings-container');
  const parent = container || document.getElementById('settings-content');
  if (parent) parent.append(line);
}

async function confirmResetAll() {
  // With sync on, a reset reaches the other devices too, and the question says so.
  const confirmed = await showConfirm(__(getSyncView() ? 'page.settings.reset_confirm_synced' : 'page.settings.reset_confirm'));
  if (!confirmed) return;
  try {
    await resetAllProgress();
  } catch (error) {
    console.error('confirmResetAll failed:', error);
    showResetError(error);
    return;
  }
  renderStreak();
  navigate('');
}
