// A backup of all of the learner's data in one JSON file, and the check a file must pass before a
// restore may replace anything. Plain functions of data; the settings section that uses them is
// in the settings screen (screens/settings-backup.js).
//
// The file: { "format": "vocanto-backup", "version": 1, "created": ISO time,
//   "documents": { "app_data.json": {...}, "user_custom.json": [...], "user_decks.json": {...},
//                  "review_log.jsonl": text or null },
//   "storage": { "vc_theme": "dark" | "light" | null, "vc_lang": code or null,
//                "vc_settings": {...} or null, "vc_streak": {...} or null },
//   "media": { own deck id: { recording file name: its bytes in base64 } } }
// "media" is there only when own cards have recordings, and only then is the version 2: a backup
// without recordings is the same file as before, and every version-1 file still restores.

import { appDataProblem } from './app-data.js';
import { isPlainObject } from './plain-data.js';
import { ownRecordingName } from './own-decks.js';

const BACKUP_FORMAT = 'vocanto-backup';
export const BACKUP_VERSION = 2;
const BACKUP_VERSION_WITHOUT_MEDIA = 1;
export const BACKUP_JSON_DOCUMENTS = Object.freeze({
  'app_data.json': {},
  'user_custom.json': [],
  'user_decks.json': {},
});
export const BACKUP_LOG_DOCUMENT = 'review_log.jsonl';
const BACKUP_TEXT_RECORDS = Object.freeze({ vc_theme: ['dark', 'light'], vc_lang: ['en', 'de', 'fr', 'it'] });
const BACKUP_OBJECT_RECORDS = Object.freeze(['vc_settings', 'vc_streak']);
// Deck ids as the host accepts them for a deck's media folder, and the recordings' bytes.
const OWN_DECK_ID = /^[A-Za-z0-9_-]{1,64}$/;
const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

function isCount(value) {
  return Number.isInteger(value) && value >= 0;
}

// The recordings a backup carries: own deck id -> the file names its cards name, for the decks
// with any.
export function backupRecordingNames(userDecks) {
  const names = {};
  for (const [deckId, deck] of Object.entries(isPlainObject(userDecks) ? userDecks : {})) {
    if (!OWN_DECK_ID.test(deckId) || !isPlainObject(deck) || !isPlainObject(deck.items)) continue;
    const files = new Set();
    for (const card of Object.values(deck.items)) {
      const name = isPlainObject(card) ? ownRecordingName(card.recording) : null;
      if (name) files.add(name);
    }
    if (files.size) names[deckId] = [...files].sort();
  }
  return names;
}

function withoutEmptyDecks(media) {
  const kept = {};
  for (const [deckId, files] of Object.entries(isPlainObject(media) ? media : {})) {
    if (isPlainObject(files) && Object.keys(files).length) kept[deckId] = files;
  }
  return kept;
}

// The backup of what the store holds now. documents: file name -> parsed value (the log: its
// text, or null when there is none); storage: Web Storage key -> text or null; media: own deck id
// -> { file name: base64 } of the recordings read for it.
export function makeBackup(documents, storage, now, media = {}) {
  const backupDocuments = {};
  for (const [name, fallback] of Object.entries(BACKUP_JSON_DOCUMENTS)) {
    backupDocuments[name] = documents[name] === undefined ? fallback : documents[name];
  }
  const log = documents[BACKUP_LOG_DOCUMENT];
  backupDocuments[BACKUP_LOG_DOCUMENT] = typeof log === 'string' ? log : null;

  const records = {};
  for (const key of Object.keys(BACKUP_TEXT_RECORDS)) {
    records[key] = typeof storage[key] === 'string' ? storage[key] : null;
  }
  for (const key of BACKUP_OBJECT_RECORDS) {
    let value = null;
    try {
      value = typeof storage[key] === 'string' ? JSON.parse(storage[key]) : null;
    } catch (error) {
      value = null;
    }
    records[key] = isPlainObject(value) ? value : null;
  }
  const recordings = withoutEmptyDecks(media);
  const hasMedia = Object.keys(recordings).length > 0;
  const backup = {
    format: BACKUP_FORMAT,
    version: hasMedia ? BACKUP_VERSION : BACKUP_VERSION_WITHOUT_MEDIA,
    created: new Date(now).toISOString(),
    documents: backupDocuments,
    storage: records,
  };
  if (hasMedia) backup.media = recordings;
  return backup;
}

export function backupFileName(now) {
  return 'vocanto-backup-' + new Date(now).toISOString().slice(0, 10) + '.json';
}

// The name of the copy kept before a restore: the second of `now`, or the first later second whose
// name is not taken, so that a second restore within the same second never overwrites the copy
// the first one kept (and with it the data as it was before both).
export function beforeRestoreFileName(now, taken = new Set()) {
  for (let second = Math.floor(now / 1000); ; second++) {
    const name = 'backup-before-restore-' + second + '.json';
    if (!taken.has(name)) return name;
  }
}

// --- Checking a file ----------------------------------------------------------------------------

// The first own deck of the document whose shape is wrong, or null.
function userDecksProblem(decks) {
  if (!isPlainObject(decks)) return '';
  for (const [id, deck] of Object.entries(decks)) {
    if (!isPlainObject(deck)) return id;
    if ('_metadata' in deck && !isPlainObject(deck._metadata)) return id;
    if ('items' in deck && !(isPlainObject(deck.items) && Object.values(deck.items).every(isPlainObject))) return id;
  }
  return null;
}

// The first deck, or deck › file, of the media part whose shape is wrong, or null.
function mediaProblem(media) {
  if (!isPlainObject(media)) return '';
  for (const [deckId, files] of Object.entries(media)) {
    if (!OWN_DECK_ID.test(deckId) || !isPlainObject(files)) return deckId;
    for (const [name, bytes] of Object.entries(files)) {
      if (ownRecordingName(name) !== name || typeof bytes !== 'string' || !BASE64.test(bytes)) return deckId + ' › ' + name;
    }
  }
  return null;
}

function partProblem(name, value) {
  if (name === 'app_data.json') return appDataProblem(value);
  if (name === 'user_decks.json') return userDecksProblem(value);
  return Array.isArray(value) && value.every((key) => typeof key === 'string') ? null : '';
}

// The whole file checked before anything changes. Returns { backup } or { error } with one of
// "not_json", "not_backup", "bad_version", "newer_version" (with version) and "bad_part" (with
// part, naming the document or record and, where it helps, the key inside it).
export function checkBackup(text) {
  let value;
  try {
    value = JSON.parse(String(text).replace(/^\uFEFF/, ''));
  } catch (error) {
    return { error: 'not_json' };
  }
  if (!isPlainObject(value) || value.format !== BACKUP_FORMAT) return { error: 'not_backup' };
  if (!isCount(value.version) || value.version < 1) return { error: 'bad_version' };
  if (value.version > BACKUP_VERSION) return { error: 'newer_version', version: value.version };
  if (typeof value.created !== 'string' || Number.isNaN(Date.parse(value.created))) return { error: 'bad_part', part: 'created' };
  if (!isPlainObject(value.documents)) return { error: 'bad_part', part: 'documents' };
  for (const name of Object.keys(BACKUP_JSON_DOCUMENTS)) {
    if (!(name in value.documents)) return { error: 'bad_part', part: name };
    const problem = partProblem(name, value.documents[name]);
    if (problem !== null) return { error: 'bad_part', part: problem ? name + ' › ' + problem : name };
  }
  const log = value.documents[BACKUP_LOG_DOCUMENT];
  if (log !== undefined && log !== null && typeof log !== 'string') return { error: 'bad_part', part: BACKUP_LOG_DOCUMENT };
  if (!isPlainObject(value.storage)) return { error: 'bad_part', part: 'storage' };
  for (const [key, allowed] of Object.entries(BACKUP_TEXT_RECORDS)) {
    const record = value.storage[key];
    if (record !== undefined && record !== null && !allowed.includes(record)) return { error: 'bad_part', part: key };
  }
  for (const key of BACKUP_OBJECT_RECORDS) {
    const record = value.storage[key];
    if (record !== undefined && record !== null && !isPlainObject(record)) return { error: 'bad_part', part: key };
  }
  if (value.media !== undefined) {
    const problem = mediaProblem(value.media);
    if (problem !== null) return { error: 'bad_part', part: problem ? 'media › ' + problem : 'media' };
  }
  return { backup: value };
}

// What a restore writes: each document's text (null: leave that document out), each Web
// Storage record's text (null: remove it) and each own deck's recordings (deck id -> { file name:
// base64 }; a deck the backup holds none for keeps its folder as it is).
export function restorePlan(backup) {
  const documents = {};
  for (const name of Object.keys(BACKUP_JSON_DOCUMENTS)) documents[name] = JSON.stringify(backup.documents[name]);
  const log = backup.documents[BACKUP_LOG_DOCUMENT];
  documents[BACKUP_LOG_DOCUMENT] = typeof log === 'string' ? log : null;
  const storage = {};
  for (const key of Object.keys(BACKUP_TEXT_RECORDS)) {
    storage[key] = typeof backup.storage[key] === 'string' ? backup.storage[key] : null;
  }
  for (const key of BACKUP_OBJECT_RECORDS) {
    storage[key] = isPlainObject(backup.storage[key]) ? JSON.stringify(backup.storage[key]) : null;
  }
  const media = isPlainObject(backup.media) ? backup.media : {};
  return { documents, storage, media };
}