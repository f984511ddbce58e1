// The document engine under every learner verb: named JSON documents read and written whole
// through the document backend (platform/host.js), each in its own queue; the AppData document
// held in memory where the backend appends durably, each change to it one line of the redo log
// and the document written whole (a checkpoint) after a number of changes, when the learner
// pauses, and before the window closes (the host asks for it); and changes of several documents
// at once, all or nothing where the backend can, with this device's records travelling inside.
// It knows document names, never what a document means (rules/app-data.js and the verbs do).

import { documentBackend as backend, readRecord, removeRecord, writeRecord } from './host.js';
import { isPlainObject } from '../rules/plain-data.js';
import { applyChanges, encodeChanges, encodeCheckpoint, parseRedoLog, shouldCheckpoint, textNestsTooDeep } from '../rules/redo-log.js';

export const DATA_FILE = 'app_data.json';
// The redo log of the AppData document: the changes made since it was last written whole.
export const REDO_LOG_FILE = 'store_journal.jsonl';
// A checkpoint follows this long after the last change, so that the document on disk is current
// soon after the learner stops.
const IDLE_CHECKPOINT_MS = 1500;
const CHECKPOINT_PAUSE_FACTOR = 20;
let lastCheckpointMs = 0;

// --- Per-document queue -----------------------------------------------------------------------
// Every operation on a document waits for the previous one on the same document, so two
// overlapping read-modify-writes can never both start from the same old text and lose a change.

const documentQueues = new Map();

export function inQueue(filename, task) {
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
export function inQueues(filenames, task) {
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

// --- Reading and writing one document (callers hold its queue) ------------------------------

// Text of documents found unreadable, waiting to be copied aside before a save replaces them.
const corruptDocuments = new Map();

// Resolves with the stored text, or null when the document does not exist (or cannot be read).
export function readDocumentText(filename) {
  return backend.read(filename);
}

export function writeDocumentText(filename, text) {
  return backend.write(filename, text);
}

// A document must be of the same kind as its default: an object where an object is expected,
// an array where a list is expected.
function hasExpectedShape(value, defaultValue) {
  if (Array.isArray(defaultValue)) return Array.isArray(value);
  if (isPlainObject(defaultValue)) return isPlainObject(value);
  return true;
}

export async function readDocument(filename, defaultValue) {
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

// The name an unreadable document's text is kept under: "<name>.corrupt-<unix seconds>", so its
// content can still be recovered by hand.
const corruptCopyName = (filename) => filename + '.corrupt-' + Math.floor(Date.now() / 1000);

// An unreadable document is copied aside once, before the first save overwrites it.
async function backUpCorruptDocument(filename) {
  if (!corruptDocuments.has(filename)) return;
  await writeDocumentText(corruptCopyName(filename), corruptDocuments.get(filename));
  corruptDocuments.delete(filename);
}

export async function writeDocument(filename, value) {
  const text = JSON.stringify(value);
  await backUpCorruptDocument(filename);
  await writeDocumentText(filename, text);
}

// A copy for callers, so that nothing they do to a value they read changes the held document.
export function copyOf(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

// Never fails: a missing, unreadable or wrongly shaped document yields defaultValue.
export function readJSON(filename, defaultValue) {
  return inQueue(filename, () => readDocument(filename, defaultValue));
}

// Stores the whole document as compact JSON; a failure reaches the caller unchanged.
export function writeJSON(filename, value) {
  return inQueue(filename, () => writeDocument(filename, value));
}

// A document that is not JSON as its text, or null when there is none, in the document's queue.
export function readText(filename) {
  return inQueue(filename, () => readDocumentText(filename));
}

export function writeText(filename, text) {
  return inQueue(filename, () => writeDocumentText(filename, text));
}

// Whether the last read of a document found it unreadable and it has not been replaced since.
export function isDocumentUnreadable(filename) {
  return inQueue(filename, async () => corruptDocuments.has(filename));
}

// --- Log documents (callers hold the log's queue) ----------------------------------------------
// Lines are added, never rewritten.

export function appendLine(filename, line) {
  return backend.append(filename, line);
}

// The log's text for a rewrite of it: none yet reads as empty, but a log that cannot be read
// fails the rewrite rather than be replaced by the new lines alone.
export function readLogForRewrite(filename) {
  return backend.readLog(filename);
}

// The log's whole text; never fails: a missing or unreadable log reads as ''.
export async function readLogText(filename) {
  try {
    return await backend.readLog(filename);
  } catch (err) {
    return '';
  }
}

// --- Changes of several documents together -----------------------------------------------------

// Replaces, empties or removes several documents at once. documents: name -> new text, or null
// for a document that goes. A damaged document it replaces is kept aside within the same change.
// Callers hold every queue.
async function writeDocumentsTogether(kind, documents) {
  const change = { ...documents };
  const keptAside = Object.keys(documents).filter((name) => corruptDocuments.has(name));
  for (const name of keptAside) change[corruptCopyName(name)] = corruptDocuments.get(name);
  await backend.writeTogether(kind, change);
  for (const name of keptAside) corruptDocuments.delete(name);
}

// Records of this device that change with the documents (a restore, a reset) cannot take part in
// the host's change of several documents. So they travel inside that change as a document of
// their own, with an id; once the change is durable the page sets them and notes the id. A start
// that finds the document's id not noted (a crash came between the two, or before the web view
// stored them) sets them then: documents and records are both old or both new.
const RECORDS_FILE = 'device_records.json';
const RECORDS_CHANGE_KEY = 'vc_records_change';

function recordsChange(records) {
  const id = Date.now().toString(36) + '-' + Math.random().toString(36).slice(2, 10);
  return { id, text: JSON.stringify({ id, records }) };
}

function setRecords(id, records) {
  for (const [key, value] of Object.entries(records)) {
    if (value === null) removeRecord(key);
    else writeRecord(key, String(value));
  }
  writeRecord(RECORDS_CHANGE_KEY, id);
}

// The queue names a change of these records waits in.
export const RECORDS_QUEUE = RECORDS_FILE;

// One change of several documents, all or nothing where the backend can:
//   documents  name -> new text, or null for one that goes;
//   appData    the new AppData document as a value (held from then on), when it changes;
//              a text for it among `documents` instead is read afresh when next needed;
//   records    this device's records to set with it (key -> text, or null to remove one).
// A change that includes the AppData document starts its redo log anew. Callers hold the queue
// of every document named (and RECORDS_QUEUE when records are given).
export async function commitTogether(kind, { documents = {}, appData, records = null }) {
  const change = appData === undefined ? { ...documents } : { [DATA_FILE]: JSON.stringify(appData), ...documents };
  const restartsLog = backend.appendsDurably && Object.hasOwn(change, DATA_FILE);
  const log = restartsLog ? await openRedoLog() : null;
  if (log) Object.assign(change, redoLogReset(log));
  const recorded = records ? recordsChange(records) : null;
  if (recorded && backend.changesTogether) change[RECORDS_FILE] = recorded.text;
  await writeDocumentsTogether(kind, change);
  if (log) {
    if (appData !== undefined) heldDocuments.set(DATA_FILE, appData);
    else heldDocuments.delete(DATA_FILE);
    redoLogWasReset(log);
  }
  if (recorded) setRecords(recorded.id, records);
}

// At start: sets the records of a change whose documents were stored but whose records were not.
// Resolves true when it set any (the page then shows them), false otherwise; never fails.
export async function finishRecordsChange() {
  if (!backend.changesTogether) return false;
  const text = await inQueue(RECORDS_FILE, () => readDocumentText(RECORDS_FILE));
  let change;
  try {
    change = JSON.parse(text);
  } catch (err) {
    return false;
  }
  if (!isPlainObject(change) || typeof change.id !== 'string' || !isPlainObject(change.records)) return false;
  if (readRecord(RECORDS_CHANGE_KEY) === change.id) return false;
  const records = {};
  for (const [key, value] of Object.entries(change.records)) {
    if (value === null || typeof value === 'string') records[key] = value;
  }
  setRecords(change.id, records);
  return true;
}

// What the host did at this start about a change of several documents that a crash interrupted:
// { kind, outcome, detail? } once, then null; always null where changes are not kept together.
export async function takeStoreRecoveryNotice() {
  let notice = null;
  try {
    const text = await backend.takeRecoveryNotice();
    notice = typeof text === 'string' ? JSON.parse(text) : null;
  } catch (err) {
    console.error('takeStoreRecoveryNotice failed:', err);
    return null;
  }
  return isPlainObject(notice) && typeof notice.outcome === 'string' ? notice : null;
}

// --- The AppData document and its redo log -------------------------------------------------------
// Where the backend appends durably, the document as read and replayed is kept for the page's
// life, with the redo log's next number and the changes made since the document was last written
// whole. Both are used only inside the document's queue.
const heldDocuments = new Map();
let redoLog = null;
let idleCheckpoint = null;

// Reads the redo log once per page. One from a newer format is neither replayed nor written to: it
// is kept aside whole, as "store_journal.jsonl.newer-<unix seconds>", and a fresh one begins. Until
// that has been stored (a full disk may refuse it) nothing is appended to it: every change is
// written whole, in one change with the set-aside, so the newer log is never lost or mixed.
async function openRedoLog() {
  if (redoLog) return redoLog;
  const text = await readLogText(REDO_LOG_FILE);
  const parsed = parseRedoLog(text);
  if (parsed.skipped.length > 0) console.warn('[store] journal lines skipped:', JSON.stringify(parsed.skipped));
  redoLog = { nextSeq: parsed.nextSeq, sinceCheckpoint: parsed.changes.length, replay: parsed.changes, newer: null };
  if (parsed.refused) {
    console.warn('[store] ' + parsed.refused.message);
    redoLog.newer = { [REDO_LOG_FILE + '.newer-' + Math.floor(Date.now() / 1000)]: text };
    try {
      await backend.writeTogether('checkpoint', redoLogReset(redoLog));
      redoLog.newer = null;
    } catch (err) {
      console.error('[store] the newer journal could not be kept aside yet; changes are written whole:', err);
    }
  }
  return redoLog;
}

// The documents a change writes to start the redo log anew: its first line, and a newer log
// still waiting to be kept aside; redoLogWasReset follows once the change is durable.
function redoLogReset(current) {
  return { ...(current.newer || {}), [REDO_LOG_FILE]: encodeCheckpoint(current.nextSeq - 1) };
}

function redoLogWasReset(current) {
  current.sinceCheckpoint = 0;
  current.replay = [];
  current.newer = null;
}

// The held document, read and brought up to date by the redo log's changes on first use.
async function heldDocument(filename, defaultValue) {
  if (heldDocuments.has(filename)) return heldDocuments.get(filename);
  let value = await readDocument(filename, defaultValue);
  const changes = (await openRedoLog()).replay.filter((change) => change.doc === filename);
  if (changes.length > 0) {
    value = applyChanges(new Map([[filename, value]]), changes).get(filename);
    if (value === undefined || !hasExpectedShape(value, defaultValue)) value = defaultValue;
  }
  heldDocuments.set(filename, value);
  return value;
}

// Writes the document whole and starts the redo log anew, in one change; `data` becomes the held
// document once that is durable.
async function writeCheckpoint(data) {
  const started = Date.now();
  await commitTogether('checkpoint', { appData: data });
  lastCheckpointMs = Date.now() - started;
}

// Writes the held document whole when changes wait in the redo log; a failure is logged and the
// log keeps them.
export function checkpointStore() {
  clearTimeout(idleCheckpoint);
  idleCheckpoint = null;
  return inQueue(DATA_FILE, async () => {
    if (!redoLog || redoLog.sinceCheckpoint === 0 || !heldDocuments.has(DATA_FILE)) return;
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

function afterRedoLogChange() {
  redoLog.sinceCheckpoint += 1;
  clearTimeout(idleCheckpoint);
  idleCheckpoint = shouldCheckpoint(redoLog.sinceCheckpoint) ? null : setTimeout(checkpointStore, idleCheckpointDelay());
  if (!idleCheckpoint) checkpointStore();
}

function changeAt(data, parts) {
  applyChanges(new Map([[DATA_FILE, data]]), parts.map(({ path, value }) => (value === undefined
    ? { doc: DATA_FILE, path, remove: true }
    : { doc: DATA_FILE, path, value })));
}

// One change of the AppData document: parts is a list of { path, value } (value undefined
// removes what is at path), applied in order, all or nothing. Where the backend appends durably
// the change is durable once its one redo-log line is, and the held document changes only then;
// a change of several paths (say, an answer's progress and its session step, which must never be
// found one without the other) is one line too.
export function changeAppData(parts) {
  return inQueue(DATA_FILE, async () => {
    if (!backend.appendsDurably) {
      const data = await readDocument(DATA_FILE, {});
      changeAt(data, parts);
      await writeDocument(DATA_FILE, data);
      return;
    }
    const data = await heldDocument(DATA_FILE, {});
    if (redoLog.newer) {
      const changed = copyOf(data);
      changeAt(changed, parts);
      await writeCheckpoint(changed);
      return;
    }
    const line = encodeChanges({ seq: redoLog.nextSeq, doc: DATA_FILE, parts });
    redoLog.nextSeq += 1;
    await appendLine(REDO_LOG_FILE, line);
    changeAt(data, parts);
    afterRedoLogChange();
  });
}

// A copy of the AppData document for a change of any shape: the held one, else the stored one.
// Callers hold the document's queue.
export async function appDataForChange() {
  return backend.appendsDurably ? copyOf(await heldDocument(DATA_FILE, {})) : readDocument(DATA_FILE, {});
}

// The AppData document written whole as `data` (callers hold its queue).
export function writeAppData(data) {
  return backend.appendsDurably ? writeCheckpoint(data) : writeDocument(DATA_FILE, data);
}

// One read-modify-write of the AppData document for a change no path list can say, run as a
// single unit in its queue. change(data) edits a copy in place; its return value becomes the
// operation's result. The document is then written whole.
export function rewriteAppData(change) {
  return inQueue(DATA_FILE, async () => {
    const data = await appDataForChange();
    const result = change(data);
    await writeAppData(data);
    return result;
  });
}

// What pick takes from the AppData document, as a copy of its own.
export function readAppData(pick) {
  return inQueue(DATA_FILE, async () => {
    if (!backend.appendsDurably) return pick(await readDocument(DATA_FILE, {}));
    return copyOf(pick(await heldDocument(DATA_FILE, {})));
  });
}

// What look(data, held) returns, with no copy made: data is the held document when held is true
// (look must then change nothing of it), else a fresh read of the stored one.
export function lookAtAppData(look) {
  return inQueue(DATA_FILE, async () => {
    if (!backend.appendsDurably) return look(await readDocument(DATA_FILE, {}), false);
    return look(await heldDocument(DATA_FILE, {}), true);
  });
}
