// Backup and restore in the settings screen: gathering the learner's data from the store, saving it to a
// file the learner picks, and restoring one after the whole file has passed its check (rules/backup-file.js)
// and the current data has been kept as a backup in the data folder.
import { __, getLang, setLang } from '../platform/i18n.js';
import { pickTextFile, pickedFileErrorKey, pickedFileErrorText, saveTextFile } from '../platform/picked-files.js';
import { readOwnDeckRecordings, removeOwnDeckRecordings, restoreOwnDeckRecordings } from '../platform/anki-packages.js';
import { readBackupRecords } from '../platform/device-records.js';
import { readText } from '../platform/documents.js';
import { loadData, loadPersonalList, replaceDocuments } from '../platform/learner-data.js';
import { readOwnDecksDocument } from '../platform/own-decks-store.js';
import { BACKUP_JSON_DOCUMENTS, BACKUP_LOG_DOCUMENT, BACKUP_VERSION, backupFileName, backupRecordingNames, beforeRestoreFileName, checkBackup, makeBackup, restorePlan } from '../rules/backup-file.js';
import { renderStreak } from '../ui/streak.js';
import { getTheme, setTheme, updateThemeIcon } from '../ui/theme.js';
import { element } from '../ui/element.js';
import { showConfirm } from '../ui/dialog.js';
import { redrawInLanguage } from '../ui/header.js';

const BACKUP_ERROR_KEYS = Object.freeze({
  not_json: 'backup.error.not_json',
  not_backup: 'backup.error.not_backup',
  bad_version: 'backup.error.bad_version',
  newer_version: 'backup.error.newer_version',
  bad_part: 'backup.error.bad_part',
});

function backupText(key, values) {
  let text = __(key);
  for (const [name, value] of Object.entries(values || {})) text = text.split('{' + name + '}').join(String(value));
  return text;
}

// The settings section: what a backup is, its two buttons and the line that reports.
export function buildBackupSection() {
  const section = element('section', 'settings-section settings-section-backup');
  const text = element('div', 'settings-item-text');
  const label = element('div', 'settings-item-label', __('backup.title'));
  label.id = 'settings-backup-label';
  text.append(label, element('div', 'settings-item-desc', __('backup.desc')));
  const save = element('button', 'session-btn backup-save', __('backup.save_btn'));
  save.type = 'button';
  save.id = 'backup-save';
  save.addEventListener('click', () => saveBackup());
  const restore = element('button', 'session-btn backup-restore', __('backup.restore_btn'));
  restore.type = 'button';
  restore.id = 'backup-restore';
  restore.addEventListener('click', () => restoreFromBackup());
  const buttons = element('div', 'backup-buttons');
  buttons.append(save, restore);
  const status = element('div', 'backup-status');
  status.id = 'backup-status';
  status.setAttribute('role', 'status');
  section.append(text, buttons, status);
  return section;
}

function showBackupStatus(text, failed) {
  const status = document.getElementById('backup-status');
  if (!status) return;
  status.textContent = text;
  status.classList.toggle('backup-status-error', Boolean(failed));
}

// Everything the backup holds, as the store has it now, the own cards' recordings included.
async function currentBackup(now) {
  const [appData, personalList, ownDecks, log] = await Promise.all([
    loadData(), loadPersonalList(), readOwnDecksDocument(), readText(BACKUP_LOG_DOCUMENT),
  ]);
  const storage = readBackupRecords();
  const media = {};
  for (const [deckId, names] of Object.entries(backupRecordingNames(ownDecks))) {
    media[deckId] = await readOwnDeckRecordings(deckId, names);
  }
  return makeBackup({
    'app_data.json': appData, 'user_custom.json': personalList, 'user_decks.json': ownDecks, [BACKUP_LOG_DOCUMENT]: log,
  }, storage, now, media);
}

// Saves a backup where the learner picks; report(text, failed) says how it went where the learner
// asked for it (by default the backup section's line).
export async function saveBackup(report = showBackupStatus) {
  report('');
  try {
    const now = Date.now();
    const backup = await currentBackup(now);
    const name = await saveTextFile(__('backup.save_dialog'), 'backup', backupFileName(now), JSON.stringify(backup));
    if (name) report(backupText('backup.saved', { name }));
  } catch (error) {
    console.error('saveBackup failed:', error);
    report(pickedFileErrorText(error), true);
  }
}

function backupCheckMessage(checked) {
  return backupText(BACKUP_ERROR_KEYS[checked.error], { found: checked.version, part: checked.part, supported: BACKUP_VERSION });
}

async function restoreFromBackup() {
  showBackupStatus('');
  let text;
  try {
    text = await pickTextFile(__('backup.restore_dialog'));
  } catch (error) {
    console.error('restoreFromBackup failed:', error);
    showBackupStatus(pickedFileErrorText(error), true);
    return;
  }
  if (text === null) return;
  const checked = checkBackup(text);
  if (checked.error) {
    showBackupStatus(backupCheckMessage(checked), true);
    return;
  }
  const made = new Date(checked.backup.created).toLocaleString(getLang());
  if (!(await showConfirm(backupText('backup.restore_confirm', { date: made })))) return;
  let keptAs;
  try {
    keptAs = await replaceAllData(checked.backup, Date.now());
  } catch (error) {
    console.error('restoreFromBackup failed:', error);
    showBackupStatus(backupText('backup.restore_failed', { reason: restoreFailureText(error) }), true);
    return;
  }
  applyRestoredRecords();
  showBackupStatus(backupText('backup.restored', { date: made, name: keptAs }));
}

// Why a restore failed, in the learner's language when the system's error is one the app knows
// (a full disk needs no more words); otherwise the host's reason as it stands.
function restoreFailureText(error) {
  const reason = String(error && error.message !== undefined ? error.message : error).replace(/^deck media: /, '');
  const { key } = pickedFileErrorKey(error);
  if (key === 'files.error.disk_full') return __(key);
  return key === 'files.error.unreadable' ? reason : pickedFileErrorText(error);
}

// Keeps the current data as a backup in the data folder and writes every part of the backup, all
// in one change: after a crash at any moment the data is either all as it was or all restored,
// and the kept copy is there exactly when the restore happened. The recordings go first, each
// deck's folder replaced whole: a crash before the documents are written leaves files the cards
// do not name yet (a card whose file is not there is spoken), and the next restore writes them
// again. A restore that fails puts back the recordings it replaced. Returns the kept file's name.
export async function replaceAllData(backup, now) {
  const keptAs = await freeBeforeRestoreName(now);
  const current = await currentBackup(now);
  const documents = { [keptAs]: JSON.stringify(current) };
  const plan = restorePlan(backup);
  const replaced = [];
  try {
    for (const [deckId, files] of Object.entries(plan.media)) {
      await restoreOwnDeckRecordings(deckId, files);
      replaced.push(deckId);
    }
    for (const name of Object.keys(BACKUP_JSON_DOCUMENTS)) documents[name] = plan.documents[name];
    const log = plan.documents[BACKUP_LOG_DOCUMENT];
    if (log !== null || (await readText(BACKUP_LOG_DOCUMENT)) !== null) {
      documents[BACKUP_LOG_DOCUMENT] = log === null ? '' : log;
    }
    await replaceDocuments(documents, plan.storage);
  } catch (error) {
    // The documents are all as they were unless the failure came after they were written.
    if (replaced.length && (await readText('user_decks.json')) !== plan.documents['user_decks.json']) {
      await putBackRecordings(replaced, current.media || {});
    }
    throw error;
  }
  return keptAs;
}

// Each deck whose folder a failed restore replaced gets back the recordings its cards name (as
// read for the kept copy), and a deck that had none loses the folder the restore made. What
// cannot be put back is logged: its cards are spoken.
async function putBackRecordings(deckIds, before) {
  for (const deckId of deckIds) {
    try {
      if (before[deckId]) await restoreOwnDeckRecordings(deckId, before[deckId]);
      else await removeOwnDeckRecordings(deckId);
    } catch (failure) {
      console.error('putting back the recordings of', deckId, 'failed:', failure);
    }
  }
}

// The first name for the kept copy that no document of the data folder has yet.
async function freeBeforeRestoreName(now) {
  const taken = new Set();
  for (;;) {
    const name = beforeRestoreFileName(now, taken);
    if ((await readText(name)) === null) return name;
    taken.add(name);
  }
}

// The restored theme, language and streak take effect at once; the settings screen is drawn
// anew in the restored language.
function applyRestoredRecords() {
  setTheme(getTheme());
  updateThemeIcon();
  setLang(getLang());
  renderStreak();
  redrawInLanguage();
}
