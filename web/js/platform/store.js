// The Data store: the only code that touches the learner's persistent data.
// Two named JSON documents (progress/sessions/deck order and the personal word list) are read
// and written whole; in the desktop host they are files reached through the command bridge,
// in a plain browser they live in Web Storage. On the desktop the AppData document is read once
// and kept in memory: each change to it is one appended journal line, and the document is written
// whole again (a checkpoint) after a number of changes, when the learner pauses, and before the
// window closes (the host asks for it); a start replays the lines the document does not hold yet.
// The small records of this device (theme, language, settings, streak) sit in Web Storage under
// the keys kept here; no other module touches Web Storage.

import { isPlainObject } from '../rules/plain-data.js';
import { failureCode } from './commands.js';
import { applyChanges, encodeChange, encodeCheckpoint, parseJournal, shouldCheckpoint, textNestsTooDeep } from '../rules/store-journal.js';
import { STREAK_DATE_PATTERN, defaultStreak } from '../rules/streak-dates.js';

export const STORAGE_KEYS = Object.freeze({
  THEME: 'vc_theme',
  SESSION: 'vc_session',
  DECK_ORDER: 'vc_deck_order',
  CUSTOM_LIST: 'vc_user_custom',
});

export const DATA_FILE = 'app_data.json';
const CUSTOM_LIST_FILE = 'user_custom.json';
// The review log: one line of JSON per answer, only ever appended to (rules/review-log.js reads it).
const REVIEW_LOG_FILE = 'review_log.jsonl';
// The learner's own decks: one object, own deck id -> deck document in the shipped deck format.
export const USER_DECKS_FILE = 'user_decks.json';
// The journal of changes to the AppData document since it was last written whole (desktop only).
export const JOURNAL_FILE = 'store_journal.jsonl';
// A checkpoint follows this long after the last change, so that the document on disk is current
// soon after the learner stops.
const IDLE_CHECKPOINT_MS = 1500;
const CHECKPOINT_PAUSE_FACTOR = 20;
let lastCheckpointMs = 0;

// In a plain browser a named document is kept in Web Storage under this prefix + its name.
const BROWSER_DOCUMENT_PREFIX = 'vc_app_';

const WORD_PROGRESS_KEY = 'word_progress';
const WORD_PROGRESS_WRITE_KEY = 'word_progress_write';
const SESSION_KEY_PREFIX = STORAGE_KEYS.SESSION + ':';

// Web Storage records that a reset of all progress removes (theme and language stay).
const RESET_STORAGE_ITEMS = Object.freeze([STORAGE_KEYS.CUSTOM_LIST, 'vc_streak', 'vc_settings']);

// Detected on every call, never cached: the bridge is injected before the page's scripts run,
// but tests and embedders may add or remove it later.
// Whether the page runs inside the desktop host (its bridge is there), without the log line.
export function isDesktopHost() {
  return typeof window !== 'undefined' && Boolean(window.CommandBridge);
}

export function getRuntime() {
  const runtime = typeof window !== 'undefined' && window.CommandBridge ? 'desktop' : 'browser';
  console.log('[store] runtime: ' + runtime);
  return runtime;
}

// --- Per-document queue -----------------------------------------------------------------------
// Every operation on a document waits for the previous one on the same document, so two
// overlapping read-modify-writes can never both start from the same old text and lose a change.

const documentQueues = new Map();

function runQueued(filename, task) {
  const previous = documentQueues.get(filename) || Promise.resolve();
  const result = previous.then(() => task());
  const tail = result.catch(() => {});
  documentQueues.set(filename, tail);
  tail.then(() => {
    if (documentQueues.get(filename) === tail) documentQueues.delete(filename);
  });
  return result;
}

// Runs task once every earlier operation on each of the documents is done; operations on any of
// them that come later wait for it.
function runQueuedTogether(filenames, task) {
  const previous = Promise.all(filenames.map((filename) => documentQueues.get(filename)));
  const result = previous.then(() => task());
  const tail = result.catch(() => {});
  for (const filename of filenames) documentQueues.set(filename, tail);
  tail.then(() => {
    for (const filename of filenames) {
      if (documentQueues.get(filename) === tail) documentQueues.delete(filename);
    }
  });
  return result;
}

// --- Raw document access (callers hold the document's queue) --------------------------------

// Text of documents found unreadable, waiting to be copied aside before a save replaces them.
const corruptDocuments = new Map();

function browserDocumentKey(filename) {
  return BROWSER_DOCUMENT_PREFIX + filename;
}

// Resolves with the stored text, or null when the document does not exist (or cannot be read).
async function readDocumentText(filename) {
  try {
    if (getRuntime() === 'desktop') {
      const text = await window.CommandBridge.invoke('read_data_file', { filename });
      return typeof text === 'string' ? text : null;
    }
    return localStorage.getItem(browserDocumentKey(filename));
  } catch (err) {
    // A missing file is the normal state before the first write.
    return null;
  }
}

async function writeDocumentText(filename, text) {
  if (getRuntime() === 'desktop') {
    await window.CommandBridge.invoke('write_data_file', { filename, contents: text });
    return;
  }
  localStorage.setItem(browserDocumentKey(filename), text);
}

// A document must be of the same kind as its default: an object where an object is expected,
// an array where a list is expected.
function hasExpectedShape(value, defaultValue) {
  if (Array.isArray(defaultValue)) return Array.isArray(value);
  if (isPlainObject(defaultValue)) return isPlainObject(value);
  return true;
}

async function readDocument(filename, defaultValue) {
  const text = await readDocumentText(filename);
  if (text === null || text.trim() === '') return defaultValue;
  // A document nested too deeply to be written again is refused here, under the same rule as a
  // damaged one, rather than read and then failing every save that follows.
  let value;
  try {
    value = textNestsTooDeep(text) ? undefined : JSON.parse(text);
  } catch (err) {
    value = undefined;
  }
  if (value === undefined || !hasExpectedShape(value, defaultValue)) {
    console.warn('[store] ' + filename + ' is unreadable; using the default until the next save');
    corruptDocuments.set(filename, text);
    return defaultValue;
  }
  corruptDocuments.delete(filename);
  return value;
}

// An unreadable document is copied aside once, under "<name>.corrupt-<unix seconds>", before
// the first save overwrites it, so its content can still be recovered by hand.
async function backUpCorruptDocument(filename) {
  if (!corruptDocuments.has(filename)) return;
  const backupName = filename + '.corrupt-' + Math.floor(Date.now() / 1000);
  await writeDocumentText(backupName, corruptDocuments.get(filename));
  corruptDocuments.delete(filename);
}

async function writeDocument(filename, value) {
  const text = JSON.stringify(value);
  await backUpCorruptDocument(filename);
  await writeDocumentText(filename, text);
}

// Replaces, empties or removes several documents at once. documents: name -> new text, or null
// for a document that goes. On the desktop this is one write_data_files change, which the host
// makes all or nothing, also across a crash (the next start finishes or undoes it); a damaged
// document it replaces is kept aside within the same change. A plain browser's Web Storage has no
// such change: there the documents are written one after the other. Callers hold every queue.
async function writeDocumentsTogether(kind, documents) {
  const names = Object.keys(documents);
  if (getRuntime() !== 'desktop') {
    for (const name of names) {
      await backUpCorruptDocument(name);
      if (documents[name] === null) localStorage.removeItem(browserDocumentKey(name));
      else await writeDocumentText(name, documents[name]);
    }
    return;
  }
  const change = { ...documents };
  const keptAside = names.filter((name) => corruptDocuments.has(name));
  for (const name of keptAside) change[name + '.corrupt-' + Math.floor(Date.now() / 1000)] = corruptDocuments.get(name);
  await window.CommandBridge.invoke('write_data_files', { kind, documents: change });
  for (const name of keptAside) corruptDocuments.delete(name);
}

// --- The journal of the AppData document (desktop) ----------------------------------------------
// The document as read and replayed, kept for the page's life; the journal's next number and the
// changes made since the document was last written whole. Both are used only inside the
// document's queue.
const heldDocuments = new Map();
let journal = null;
let idleCheckpoint = null;

// A copy for callers, so that nothing they do to a value they read changes the held document.
function copyOf(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

// Reads the journal once per page. One from a newer format is neither replayed nor written to: it
// is kept aside whole, as "store_journal.jsonl.newer-<unix seconds>", and a fresh one begins. Until
// that has been stored (a full disk may refuse it) nothing is appended to it: every change is
// written whole, in one change with the set-aside, so the newer journal is never lost or mixed.
async function openJournal() {
  if (journal) return journal;
  let text = '';
  try {
    const read = await window.CommandBridge.invoke('read_log_file', { filename: JOURNAL_FILE });
    text = typeof read === 'string' ? read : '';
  } catch (err) {
    // No journal before the first change.
  }
  const parsed = parseJournal(text);
  if (parsed.skipped.length > 0) console.warn('[store] journal lines skipped:', JSON.stringify(parsed.skipped));
  journal = { nextSeq: parsed.nextSeq, sinceCheckpoint: parsed.changes.length, replay: parsed.changes, newer: null };
  if (parsed.refused) {
    console.warn('[store] ' + parsed.refused.message);
    journal.newer = { [JOURNAL_FILE + '.newer-' + Math.floor(Date.now() / 1000)]: text };
    try {
      await window.CommandBridge.invoke('write_data_files', { kind: 'checkpoint', documents: journalReset(journal) });
      journal.newer = null;
    } catch (err) {
      console.error('[store] the newer journal could not be kept aside yet; changes are written whole:', err);
    }
  }
  return journal;
}

// The documents a change writes to start the journal anew: its first line, and a newer journal
// still waiting to be kept aside; journalWasReset follows once the change is durable.
function journalReset(current) {
  return { ...(current.newer || {}), [JOURNAL_FILE]: encodeCheckpoint(current.nextSeq - 1) };
}

function journalWasReset(current) {
  current.sinceCheckpoint = 0;
  current.replay = [];
  current.newer = null;
}

// The held document, read and brought up to date by the journal's changes on first use.
async function heldDocument(filename, defaultValue) {
  if (heldDocuments.has(filename)) return heldDocuments.get(filename);
  let value = await readDocument(filename, defaultValue);
  const changes = (await openJournal()).replay.filter((change) => change.doc === filename);
  if (changes.length > 0) {
    value = applyChanges(new Map([[filename, value]]), changes).get(filename);
    if (value === undefined || !hasExpectedShape(value, defaultValue)) value = defaultValue;
  }
  heldDocuments.set(filename, value);
  return value;
}

// Writes the document whole and starts the journal anew, in one change; `data` becomes the held
// document once that is durable.
async function writeCheckpoint(data) {
  const current = await openJournal();
  const started = Date.now();
  await writeDocumentsTogether('checkpoint', { [DATA_FILE]: JSON.stringify(data), ...journalReset(current) });
  lastCheckpointMs = Date.now() - started;
  heldDocuments.set(DATA_FILE, data);
  journalWasReset(current);
}

// Writes the held document whole when changes wait in the journal; a failure is logged and the
// journal keeps them.
export function checkpointStore() {
  clearTimeout(idleCheckpoint);
  idleCheckpoint = null;
  return runQueued(DATA_FILE, async () => {
    if (!journal || journal.sinceCheckpoint === 0 || !heldDocuments.has(DATA_FILE)) return;
    await writeCheckpoint(heldDocuments.get(DATA_FILE));
  }).catch((err) => console.error('checkpointStore failed:', err));
}

// How long the learner must pause before the document is written whole: a checkpoint holds the
// document's queue while it runs, and with years of study (11 MB at 100,000 entries per mode) it
// takes a second or more, which an answer given meanwhile would wait for. So the pause asked for
// grows with what the last checkpoint took (twenty times as long), and a long write rarely meets
// the next answer; a small document is still written 1.5 s after the learner stops.
function idleCheckpointDelay() {
  return Math.max(IDLE_CHECKPOINT_MS, CHECKPOINT_PAUSE_FACTOR * lastCheckpointMs);
}

function afterJournalChange() {
  journal.sinceCheckpoint += 1;
  clearTimeout(idleCheckpoint);
  idleCheckpoint = shouldCheckpoint(journal.sinceCheckpoint) ? null : setTimeout(checkpointStore, idleCheckpointDelay());
  if (!idleCheckpoint) checkpointStore();
}

function changeAt(data, path, value) {
  const change = value === undefined ? { doc: DATA_FILE, path, remove: true } : { doc: DATA_FILE, path, value };
  applyChanges(new Map([[DATA_FILE, data]]), [change]);
}

// Sets (or with value undefined removes) what is at path in the AppData document. On the desktop
// the change is durable once its journal line is; the held document changes only then.
function changeData(path, value) {
  return runQueued(DATA_FILE, async () => {
    if (getRuntime() !== 'desktop') {
      const data = await readDocument(DATA_FILE, {});
      changeAt(data, path, value);
      await writeDocument(DATA_FILE, data);
      return;
    }
    const data = await heldDocument(DATA_FILE, {});
    if (journal.newer) {
      const changed = copyOf(data);
      changeAt(changed, path, value);
      await writeCheckpoint(changed);
      return;
    }
    const line = encodeChange({ seq: journal.nextSeq, doc: DATA_FILE, path, value });
    journal.nextSeq += 1;
    await window.CommandBridge.invoke('append_log_line', { filename: JOURNAL_FILE, line });
    changeAt(data, path, value);
    afterJournalChange();
  });
}

// --- Records that change together with the documents -------------------------------------------
// A restore and a reset also change records of this device in Web Storage (theme, language,
// settings, streak), which cannot take part in the host's change of several documents. So the
// records to set travel inside that change as a document of their own, with an id; once the
// change is durable the page sets them and notes the id in Web Storage. A start that finds the
// document's id not noted (a crash came between the two, or before the web view stored them)
// sets them then: documents and records are both old or both new.
const RECORDS_FILE = 'device_records.json';
const RECORDS_CHANGE_KEY = 'vc_records_change';

function recordsChange(records) {
  const id = Date.now().toString(36) + '-' + Math.random().toString(36).slice(2, 10);
  return { id, text: JSON.stringify({ id, records }) };
}

function setRecords(id, records) {
  for (const [key, value] of Object.entries(records)) {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, String(value));
  }
  localStorage.setItem(RECORDS_CHANGE_KEY, id);
}

// At start: sets the records of a change whose documents were stored but whose records were not.
// Resolves true when it set any (the page then shows them), false otherwise; never fails.
export async function finishRecordsChange() {
  if (getRuntime() !== 'desktop') return false;
  const text = await runQueued(RECORDS_FILE, () => readDocumentText(RECORDS_FILE));
  let change;
  try {
    change = JSON.parse(text);
  } catch (err) {
    return false;
  }
  if (!isPlainObject(change) || typeof change.id !== 'string' || !isPlainObject(change.records)) return false;
  if (localStorage.getItem(RECORDS_CHANGE_KEY) === change.id) return false;
  const records = {};
  for (const [key, value] of Object.entries(change.records)) {
    if (value === null || typeof value === 'string') records[key] = value;
  }
  setRecords(change.id, records);
  return true;
}

// A restore of a backup: every document replaced (or removed), all or none, and with them the
// records of this device the backup carries (key -> text, or null to remove one).
// On the desktop the journal starts anew with it, and the restored AppData document is read
// afresh when next needed.
export function replaceDocuments(documents, records = {}) {
  const change = recordsChange(records);
  const all = getRuntime() === 'desktop' ? { ...documents, [RECORDS_FILE]: change.text } : documents;
  const names = Object.keys(all);
  return runQueuedTogether([...new Set([...names, DATA_FILE])], async () => {
    if (getRuntime() !== 'desktop' || !Object.hasOwn(documents, DATA_FILE)) {
      await writeDocumentsTogether('restore', all);
    } else {
      const current = await openJournal();
      await writeDocumentsTogether('restore', { ...all, ...journalReset(current) });
      heldDocuments.delete(DATA_FILE);
      journalWasReset(current);
    }
    setRecords(change.id, records);
    reportLearnerChange({ kind: 'restore' });
  });
}

// What the host did at this start about a change of several documents that a crash interrupted:
// { kind, outcome, detail? } once, then null; always null outside the desktop host.
export async function takeStoreRecoveryNotice() {
  if (getRuntime() !== 'desktop') return null;
  let notice = null;
  try {
    const text = await window.CommandBridge.invoke('take_store_recovery_notice', {});
    notice = typeof text === 'string' ? JSON.parse(text) : null;
  } catch (err) {
    console.error('takeStoreRecoveryNotice failed:', err);
    return null;
  }
  return isPlainObject(notice) && typeof notice.outcome === 'string' ? notice : null;
}

// --- Named documents ------------------------------------------------------------------------

// Never fails: a missing, unreadable or wrongly shaped document yields defaultValue.
function fsReadJSON(filename, defaultValue) {
  return runQueued(filename, () => readDocument(filename, defaultValue));
}

// Stores the whole document as compact JSON; a failure reaches the caller unchanged.
export function fsWriteJSON(filename, value) {
  return runQueued(filename, () => writeDocument(filename, value));
}

export function loadData() {
  return readData((data) => data);
}

export function saveData(data) {
  return updateData((held) => {
    for (const key of Object.keys(held)) delete held[key];
    Object.assign(held, copyOf(data));
  });
}

// One read-modify-write of the AppData document, run as a single unit in its queue.
// change(data) edits the document in place; its return value becomes the operation's result.
// On the desktop the document is then written whole (a checkpoint), as a change of any shape
// cannot be one journal line.
export function updateData(change) {
  return runQueued(DATA_FILE, async () => {
    if (getRuntime() !== 'desktop') {
      const data = await readDocument(DATA_FILE, {});
      const result = change(data);
      await writeDocument(DATA_FILE, data);
      return result;
    }
    const data = copyOf(await heldDocument(DATA_FILE, {}));
    const result = change(data);
    await writeCheckpoint(data);
    return result;
  });
}

// What pick takes from the AppData document, as a copy of its own.
function readData(pick) {
  return runQueued(DATA_FILE, async () => {
    if (getRuntime() !== 'desktop') return pick(await readDocument(DATA_FILE, {}));
    return copyOf(pick(await heldDocument(DATA_FILE, {})));
  });
}

// A document that is not JSON (the review log) as its text, or null when there is none; it waits
// in the document's queue like every other operation on it.
export function readRawDocument(filename) {
  return runQueued(filename, () => readDocumentText(filename));
}

// --- Learner data ---------------------------------------------------------------------------

export function getSessionKey(deckId, limit, mode) {
  return SESSION_KEY_PREFIX + deckId + ':' + limit + ':' + (mode || 'flash');
}

function wordProgressKey(mode) {
  return mode === 'write' ? WORD_PROGRESS_WRITE_KEY : WORD_PROGRESS_KEY;
}

// One mode's progress, card key -> { lvl, next }. On the desktop this is a read-only view of the
// held map rather than a copy: with years of study the map holds 100,000 entries, and the deck
// list reads it at every drawing. Writing to the view, or to an entry read through it, throws, so
// that nothing a screen does can change learner data behind the journal's back; the view shows
// later answers as they are stored.
export function loadAllWordProgress(mode) {
  return runQueued(DATA_FILE, async () => {
    const desktop = getRuntime() === 'desktop';
    const data = desktop ? await heldDocument(DATA_FILE, {}) : await readDocument(DATA_FILE, {});
    const map = data[wordProgressKey(mode)];
    if (!isPlainObject(map)) return {};
    return desktop ? readOnlyView(map) : map;
  });
}

const refuseChange = () => false;  // a refused change throws in module (strict) code
const READ_ONLY = Object.freeze({
  get(target, key) {
    const value = Reflect.get(target, key);
    // Entries are replaced whole by every change, never edited in place, so freezing one the
    // store holds costs nothing later.
    return value !== null && typeof value === 'object' ? Object.freeze(value) : value;
  },
  set: refuseChange,
  deleteProperty: refuseChange,
  defineProperty: refuseChange,
  setPrototypeOf: refuseChange,
});

function readOnlyView(map) {
  return new Proxy(map, READ_ONLY);
}

export function saveWordProgress(cardKey, level, dueTime, mode) {
  return changeData([wordProgressKey(mode), cardKey], { lvl: level, next: dueTime });
}

export function saveSession(deckId, limit, record, mode) {
  return changeData([getSessionKey(deckId, limit, mode)], record);
}

// Resolves with the SessionRecord, or null when none is stored.
export function loadSession(deckId, limit, mode) {
  return readData((data) => {
    const key = getSessionKey(deckId, limit, mode);
    return Object.prototype.hasOwnProperty.call(data, key) ? data[key] : null;
  });
}

// Stores the change even when the session was not there.
export function clearSession(deckId, limit, mode) {
  return changeData([getSessionKey(deckId, limit, mode)], undefined);
}

export function loadDeckOrder() {
  return readData((data) => {
    const order = data[STORAGE_KEYS.DECK_ORDER];
    return isPlainObject(order) ? order : {};
  });
}

export function saveDeckOrder(order) {
  return changeData([STORAGE_KEYS.DECK_ORDER], order);
}

export function loadCustomList() {
  return fsReadJSON(CUSTOM_LIST_FILE, []);
}

export function saveCustomList(list) {
  if (!learnerChangeListener) return fsWriteJSON(CUSTOM_LIST_FILE, list);
  return runQueued(CUSTOM_LIST_FILE, async () => {
    const before = await readDocument(CUSTOM_LIST_FILE, []);
    await writeDocument(CUSTOM_LIST_FILE, list);
    reportLearnerChange({ kind: 'list', before, after: copyOf(list) });
  });
}

// --- Review log -------------------------------------------------------------------------------
// Lines are added, never rewritten: on the desktop append_log_line adds one synced line; in a
// plain browser the text grows in Web Storage. Appends wait for each other in the log's queue,
// so the lines land in the order the answers were given.

export function appendReviewLog(line) {
  return runQueued(REVIEW_LOG_FILE, async () => {
    await appendLogLine(line);
    reportLearnerChange({ kind: 'answer', line });
  });
}

async function appendLogLine(line) {
  if (getRuntime() === 'desktop') {
    await window.CommandBridge.invoke('append_log_line', { filename: REVIEW_LOG_FILE, line });
    return;
  }
  const key = browserDocumentKey(REVIEW_LOG_FILE);
  const text = localStorage.getItem(key) || '';
  // A last line without its break (an interrupted earlier write) stays as it is, on its own line.
  const separator = text === '' || text.endsWith('\n') ? '' : '\n';
  localStorage.setItem(key, text + separator + line + '\n');
}

// The log's whole text; never fails: a missing or unreadable log reads as ''. On the desktop,
// bytes that are not UTF-8 arrive as U+FFFD, and the reader skips the lines that hold them.
export function readReviewLogText() {
  return runQueued(REVIEW_LOG_FILE, async () => {
    try {
      if (getRuntime() === 'desktop') {
        const text = await window.CommandBridge.invoke('read_log_file', { filename: REVIEW_LOG_FILE });
        return typeof text === 'string' ? text : '';
      }
      return localStorage.getItem(browserDocumentKey(REVIEW_LOG_FILE)) || '';
    } catch (err) {
      // No log before the first answer.
      return '';
    }
  });
}

// Never fails: a missing or damaged document reads as no own decks (a damaged one is kept aside
// before the next save replaces it).
export function loadUserDecks() {
  return fsReadJSON(USER_DECKS_FILE, {});
}

export function saveUserDecks(decks) {
  if (!learnerChangeListener) return fsWriteJSON(USER_DECKS_FILE, decks);
  return runQueued(USER_DECKS_FILE, async () => {
    const before = await readDocument(USER_DECKS_FILE, {});
    await writeDocument(USER_DECKS_FILE, decks);
    reportLearnerChange({ kind: 'ownDecks', before, after: copyOf(decks) });
  });
}

// One read-modify-write of the own decks document, run as a single unit in its queue;
// change(decks) edits it in place and its return value becomes the operation's result.
export function updateUserDecks(change) {
  return runQueued(USER_DECKS_FILE, async () => {
    const decks = await readDocument(USER_DECKS_FILE, {});
    const before = learnerChangeListener ? copyOf(decks) : null;
    const result = change(decks);
    await writeDocument(USER_DECKS_FILE, decks);
    if (before) reportLearnerChange({ kind: 'ownDecks', before, after: copyOf(decks) });
    return result;
  });
}

// Whether the last read of a document found it unreadable and it has not been replaced since:
// the deck list says so instead of silently showing nothing.
export function isDocumentUnreadable(filename) {
  return runQueued(filename, async () => corruptDocuments.has(filename));
}

// A copy of the AppData document for a change of any shape: the held one on the desktop, else the
// stored one. Callers hold the document's queue.
async function dataToChange() {
  return getRuntime() === 'desktop' ? copyOf(await heldDocument(DATA_FILE, {})) : readDocument(DATA_FILE, {});
}

// Writes a reset: the AppData document as `data` (held from then on), the review log as `log`,
// and this device's records of `change`, in one all-or-nothing change with a fresh journal.
// Callers hold the queues of the AppData document, the review log and the records.
async function writeReset(data, log, change, records) {
  const desktop = getRuntime() === 'desktop';
  const documents = { [DATA_FILE]: JSON.stringify(data), [REVIEW_LOG_FILE]: log };
  if (desktop) Object.assign(documents, journalReset(journal), { [RECORDS_FILE]: change.text });
  await writeDocumentsTogether('reset', documents);
  if (desktop) {
    heldDocuments.set(DATA_FILE, data);
    journalWasReset(journal);
  }
  setRecords(change.id, records);
}

// Removes progress of both modes, every session (older key forms included) and the deck order,
// keeping any other key of the document, and empties the review log, both in one change together
// with the removal of the streak, settings and old personal-list records, so a failed reset
// leaves them all.
export async function resetAllProgress() {
  const records = Object.fromEntries(RESET_STORAGE_ITEMS.map((key) => [key, null]));
  const change = recordsChange(records);
  // After every answer still on its way to either document.
  await runQueuedTogether([DATA_FILE, REVIEW_LOG_FILE, RECORDS_FILE], async () => {
    const data = await dataToChange();
    delete data[WORD_PROGRESS_KEY];
    delete data[WORD_PROGRESS_WRITE_KEY];
    for (const key of Object.keys(data)) {
      if (key.startsWith(SESSION_KEY_PREFIX)) delete data[key];
    }
    delete data[STORAGE_KEYS.DECK_ORDER];
    await writeReset(data, '', change, records);
    reportLearnerChange({ kind: 'reset' });
  });
}

// The log's text for a rewrite of it: none yet reads as empty, but a log that cannot be read
// fails the rewrite rather than be replaced by the new lines alone.
async function currentReviewLog(desktop) {
  if (!desktop) return localStorage.getItem(browserDocumentKey(REVIEW_LOG_FILE)) || '';
  try {
    const text = await window.CommandBridge.request('read_log_file', { filename: REVIEW_LOG_FILE });
    return typeof text === 'string' ? text : '';
  } catch (refusal) {
    if (failureCode(refusal) === 'not_found') return '';
    throw refusal;
  }
}

// Answers brought from another trainer: their review-log lines added after the log's own and
// the flip-card progress set for the cards that have none yet, in one change of both documents
// (a text studied here already keeps its own progress). Resolves with the number of cards whose
// progress was set.
export function importReviewHistory(lines, progress) {
  return runQueuedTogether([DATA_FILE, REVIEW_LOG_FILE], async () => {
    const desktop = getRuntime() === 'desktop';
    const data = await dataToChange();
    if (!isPlainObject(data[WORD_PROGRESS_KEY])) data[WORD_PROGRESS_KEY] = {};
    const stored = data[WORD_PROGRESS_KEY];
    let set = 0;
    for (const key of Object.keys(progress)) {
      if (Object.hasOwn(stored, key)) continue;
      // Defined, not assigned: a card text may be "__proto__".
      Object.defineProperty(stored, key, { value: progress[key], enumerable: true, writable: true, configurable: true });
      set += 1;
    }
    let log = await currentReviewLog(desktop);
    if (log !== '' && !log.endsWith('\n')) log += '\n';
    log += lines.map((line) => line + '\n').join('');
    const documents = { [DATA_FILE]: JSON.stringify(data), [REVIEW_LOG_FILE]: log };
    if (desktop) Object.assign(documents, journalReset(journal));
    await writeDocumentsTogether('checkpoint', documents);
    if (desktop) {
      heldDocuments.set(DATA_FILE, data);
      journalWasReset(journal);
    }
    return set;
  });
}

// --- Sync's view of the learner's documents -----------------------------------------------------
// While sync is on, it hears of every change the learner makes to what syncs (an answer's log
// line, the own decks and the personal list before and after), once the change is stored; and it
// lays merged changes from other devices over the documents through the same queues and writes,
// without hearing of them again.

let learnerChangeListener = null;

export function onLearnerChange(listener) {
  learnerChangeListener = listener;
}

function reportLearnerChange(change) {
  if (!learnerChangeListener) return;
  try {
    learnerChangeListener(change);
  } catch (err) {
    console.error('onLearnerChange failed:', err);
  }
}

// Each part is optional: progress(appData) returns the progress maps to store (by their keys)
// or null; ownDecks(document) and personalList(list) return the new document or null; logLines()
// returns the review-log lines to append, asked once the documents before them are written;
// streak(record) returns the new streak record.
export async function applySyncedChanges({ progress, ownDecks, personalList, logLines = [], streak }) {
  if (progress) {
    await runQueued(DATA_FILE, async () => {
      const desktop = getRuntime() === 'desktop';
      const data = await dataToChange();
      const maps = progress(data);
      if (!maps) return;
      Object.assign(data, maps);
      if (desktop) await writeCheckpoint(data);
      else await writeDocument(DATA_FILE, data);
    });
  }
  if (ownDecks) {
    await runQueued(USER_DECKS_FILE, async () => {
      const decks = ownDecks(await readDocument(USER_DECKS_FILE, {}));
      if (decks) await writeDocument(USER_DECKS_FILE, decks);
    });
  }
  if (personalList) {
    await runQueued(CUSTOM_LIST_FILE, async () => {
      const list = personalList(await readDocument(CUSTOM_LIST_FILE, []));
      if (list) await writeDocument(CUSTOM_LIST_FILE, list);
    });
  }
  for (const line of typeof logLines === 'function' ? logLines() : logLines) {
    await runQueued(REVIEW_LOG_FILE, () => appendLogLine(line));
  }
  if (streak) saveStreak(streak(loadStreak()));
}

// Per other device, up to which of its sequence numbers its answers are in this device's review
// log, so that a later start does not log them twice.
const SYNC_LOGGED_KEY = 'vc_sync_logged';

export function loadSyncLogged() {
  try {
    const stored = JSON.parse(localStorage.getItem(SYNC_LOGGED_KEY) || '{}');
    return isPlainObject(stored) ? stored : {};
  } catch (err) {
    return {};
  }
}

export function saveSyncLogged(logged) {
  localStorage.setItem(SYNC_LOGGED_KEY, JSON.stringify(logged));
}

// What sync keeps between runs so that a start reads only what is new in the sync folder (its
// rules in rules/sync-cache.js): one document in the data folder, replaced whole and atomically,
// null when there is none.
const SYNC_CACHE_FILE = 'sync_cache.json';

export function loadSyncCache() {
  return runQueued(SYNC_CACHE_FILE, () => readDocumentText(SYNC_CACHE_FILE));
}

export function saveSyncCache(text) {
  return runQueued(SYNC_CACHE_FILE, () => writeDocumentText(SYNC_CACHE_FILE, text));
}

// This device's changes that are not in its journal yet, while the sync folder cannot take them
// (missing at start, its own files unreadable, a failed append): one line each, in order, so
// that a later run still writes them. Lines are appended while the folder is away; the whole
// text is replaced atomically when they are numbered, and emptied once they are written.
const SYNC_OUTBOX_FILE = 'sync_outbox.jsonl';

export function appendSyncOutbox(line) {
  return runQueued(SYNC_OUTBOX_FILE, () => window.CommandBridge.invoke('append_log_line', { filename: SYNC_OUTBOX_FILE, line }));
}

export function saveSyncOutbox(text) {
  return runQueued(SYNC_OUTBOX_FILE, () => writeDocumentText(SYNC_OUTBOX_FILE, text));
}

// The text, '' when there is none; a file that is there but cannot be read fails.
export function loadSyncOutbox() {
  return runQueued(SYNC_OUTBOX_FILE, async () => {
    try {
      const text = await window.CommandBridge.invoke('read_log_file', { filename: SYNC_OUTBOX_FILE });
      return typeof text === 'string' ? text : '';
    } catch (err) {
      if (/No such file|os error 2\)/.test(String(err && err.message ? err.message : err))) return '';
      throw err;
    }
  });
}

// A reset made on another device (or this one) reaching this device's documents: the progress
// of both modes, the review log and the streak replaced by what the merged state holds after
// it, in one change, together with how far each device's answers are now in the log and which
// reset this was, so that a crash leaves both old or both new. progress: the progress maps by
// their keys; reset: a text naming the reset.
export function replaceSyncedProgress({ progress, logLines, streak, logged, reset }) {
  const records = {
    [STREAK_KEY]: JSON.stringify({ count: streak.count, lastDate: streak.lastDate }),
    [SYNC_LOGGED_KEY]: JSON.stringify(logged),
    [SYNC_RESET_KEY]: reset,
  };
  const change = recordsChange(records);
  return runQueuedTogether([DATA_FILE, REVIEW_LOG_FILE, RECORDS_FILE], async () => {
    const data = await dataToChange();
    delete data[WORD_PROGRESS_KEY];
    delete data[WORD_PROGRESS_WRITE_KEY];
    Object.assign(data, progress);
    await writeReset(data, logLines.map((line) => line + '\n').join(''), change, records);
  });
}

// Many answers from other devices at once (a first merge, a long time offline): the review log
// written whole with them added, in one change together with how far each device's answers are
// now in it, instead of one synced append per line; a crash leaves both old or both new, so no
// line is logged twice.
export function appendSyncedLogLines(lines, logged) {
  const records = { [SYNC_LOGGED_KEY]: JSON.stringify(logged) };
  const change = recordsChange(records);
  return runQueuedTogether([REVIEW_LOG_FILE, RECORDS_FILE], async () => {
    const desktop = getRuntime() === 'desktop';
    let log = await currentReviewLog(desktop);
    if (log !== '' && !log.endsWith('\n')) log += '\n';
    log += lines.map((line) => line + '\n').join('');
    const documents = { [REVIEW_LOG_FILE]: log };
    if (desktop) documents[RECORDS_FILE] = change.text;
    await writeDocumentsTogether('checkpoint', documents);
    setRecords(change.id, records);
  });
}

// The reset whose effect this device's documents show last (null when none).
const SYNC_RESET_KEY = 'vc_sync_reset';

export function loadSyncReset() {
  return localStorage.getItem(SYNC_RESET_KEY);
}

// --- The settings record -----------------------------------------------------------------------

// The records of this device's choices: the theme and the interface language, each a bare text
// (null when none is stored).
export function loadTheme() {
  return localStorage.getItem(STORAGE_KEYS.THEME);
}

export function saveTheme(theme) {
  localStorage.setItem(STORAGE_KEYS.THEME, theme);
}

const LANG_KEY = 'vc_lang';

export function loadLanguage() {
  return localStorage.getItem(LANG_KEY);
}

export function saveLanguage(code) {
  localStorage.setItem(LANG_KEY, code);
}

// The small records a backup carries besides the documents, as their stored texts (null when
// absent); replaceDocuments restores them.
const BACKUP_RECORD_KEYS = Object.freeze([STORAGE_KEYS.THEME, LANG_KEY, 'vc_settings', 'vc_streak']);

export function readBackupRecords() {
  const records = {};
  for (const key of BACKUP_RECORD_KEYS) records[key] = localStorage.getItem(key);
  return records;
}


export const SETTINGS_KEY = 'vc_settings';
export const defaultSettings = Object.freeze({ muted: false });

// The stored record laid over the defaults; fields we do not know are kept, so the next save
// writes them back unchanged.
export function loadSettings() {
  let stored = null;
  try {
    const text = localStorage.getItem(SETTINGS_KEY);
    if (text) stored = JSON.parse(text);
  } catch (error) {
    stored = null;
  }
  return Object.assign({}, defaultSettings, isPlainObject(stored) ? stored : {});
}

export function saveSettings(settings) {
  localStorage.setItem(SETTINGS_KEY, JSON.stringify(settings));
}

// Read anew on every call, so a change applies to the very next sound effect.
export function isMuted() {
  return loadSettings().muted === true;
}

export function setMuted(muted) {
  saveSettings({ ...loadSettings(), muted });
}

export function toggleMute() {
  setMuted(!isMuted());
}
// The daily streak: consecutive UTC calendar days with at least one answer, kept in Web Storage
// and shown as the header badge. The date rules take the clock as an argument so they can be
// checked at any instant; callers leave it out and get the current time.

const STREAK_KEY = 'vc_streak';

// Any stored text the app did not write (not JSON, a negative or fractional count, a date that
// is no date) reads as far as it makes sense, the rest as the default.
export function loadStreak() {
  let stored;
  try {
    const text = localStorage.getItem(STREAK_KEY);
    if (!text) return defaultStreak();
    stored = JSON.parse(text);
  } catch (err) {
    return defaultStreak();
  }
  if (!stored || typeof stored !== 'object') return defaultStreak();
  const count = Number.isInteger(stored.count) && stored.count >= 0 ? stored.count : 0;
  const lastDate = typeof stored.lastDate === 'string' && STREAK_DATE_PATTERN.test(stored.lastDate)
    ? stored.lastDate
    : null;
  return { count, lastDate };
}

export function saveStreak(record) {
  localStorage.setItem(STREAK_KEY, JSON.stringify({ count: record.count, lastDate: record.lastDate }));
}

// --- One answer's step: the card's progress and the open session in one change -----------------
// An answer moves the card's progress and the session's lists together; stored apart, a crash
// between the two would leave a card climbed a level while its session still asks for it. Here
// both are one change: one journal line on the desktop, one write of the document in a plain
// browser. The review-log line stays apart (its own document, appended without waiting) and so
// does the streak (a record of this device).
//   deckId, limit, mode: the session's key (mode as the route gave it; it also picks the
//                        progress store: "write" the writing store, anything else the flash one);
//   key:                 the card;
//   level, due:          its new progress, or level null to remove the card's stored progress;
//   session:             the SessionRecord to store, or null to remove the session's record.
// Taking an answer back is the same call with the values from before it.
import { encodeChanges } from '../rules/store-journal.js';

export function saveAnswerStep({ deckId, limit, mode, key, level, due, session }) {
  const edits = [
    { path: [wordProgressKey(mode), key], value: level === null ? undefined : { lvl: level, next: due } },
    // A copy: the held document must not change when the caller's record does.
    { path: [getSessionKey(deckId, limit, mode)], value: session === null ? undefined : copyOf(session) },
  ];
  const laidOver = (data) => applyChanges(new Map([[DATA_FILE, data]]), [{ doc: DATA_FILE, changes: edits.map(asEdit) }]);
  return runQueued(DATA_FILE, async () => {
    if (getRuntime() !== 'desktop') {
      const data = await readDocument(DATA_FILE, {});
      laidOver(data);
      await writeDocument(DATA_FILE, data);
      return;
    }
    const data = await heldDocument(DATA_FILE, {});
    if (journal.newer) {
      const changed = copyOf(data);
      laidOver(changed);
      await writeCheckpoint(changed);
      return;
    }
    const line = encodeChanges({ seq: journal.nextSeq, doc: DATA_FILE, changes: edits });
    journal.nextSeq += 1;
    await window.CommandBridge.invoke('append_log_line', { filename: JOURNAL_FILE, line });
    laidOver(data);
    afterJournalChange();
  });
}

// An edit as replay reads it back from its line.
function asEdit({ path, value }) {
  return value === undefined ? { path, remove: true } : { path, value };
}
