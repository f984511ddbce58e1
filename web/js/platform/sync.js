// Sync through a folder that a sync engine keeps in step: the only code that calls the host's
// sync commands. While sync is on, every change the learner makes to what syncs becomes an entry
// in this device's journal; the other devices' journals are read from where the last read
// stopped, merged with this device's entries (rules/sync-merge.js), and the merged state is laid
// over the learner's documents (rules/sync-apply.js) through the store's own writes. With sync
// off none of this runs.

import { loadSyncLogged, loadSyncReset, saveSyncLogged } from './device-records.js';
import { callHost, canCallHost } from './host.js';
import { loadData, loadPersonalList, onLearnerChange, readReviewLogText } from './learner-data.js';
import { readOwnDecksDocument } from './own-decks-store.js';
import {
  appendSyncOutbox, appendSyncedLogLines, applySyncedChanges, loadSyncCache, loadSyncOutbox, replaceSyncedProgress, saveSyncCache,
  saveSyncOutbox,
} from './synced-changes.js';
import {
  compareEntries, emptySyncedState, encodeEntry, extendSyncedState, makeEntry, observeClock, orderEntries,
  parseJournalText, replaySyncedEntries, tickClock,
} from '../rules/sync-merge.js';
import {
  answerOperation, answersToLog, applyOwnDeckChanges, applyPersonalListChanges, applyProgressChanges,
  joiningOperations, ownDecksOperations, personalListOperations, progressChanges, streakWithDays,
} from '../rules/sync-apply.js';
import { decodeSyncCache, encodeSyncCache, entriesWrittenBefore } from '../rules/sync-cache.js';
import { followRecordings, removeGoneDeckRecordings } from './sync-recordings.js';
import { failureCode, hostFailure } from './commands.js';
import { parseReviewLogLine, reviewLogLine } from '../rules/review-log.js';
import { answerRule } from '../rules/scheduler.js';
import { todayStr } from '../rules/streak-dates.js';

// How often the folder is looked at while sync is on.
const POLL_MS = 1000;
// A long replay gives the page its turn after this much time, so that it never freezes, and
// looks at the clock after every MERGE_STEP entries.
const MERGE_SLICE_MS = 30;
const MERGE_STEP = 500;
// Review-log lines written out before the page gets its turn again.
const LOG_STEP = 5000;
// From this many answers at once, the review log is written whole with them instead of one
// synced append each.
const BULK_LOG_LINES = 50;
// The least time between two writes of the kept state while only this device's changes come in.
const KEEP_PAUSE_MS = 30000;
// Own answers the learner may have given after a killed run's last lines, before they are looked for.
const LOG_LOOK_BACK = 1000;
const SNAPSHOT_FILE = 'snapshot.json';
const SNAPSHOT_VERSION = 1;
// What the state line says when this device's own files are not in a folder it wrote to.
export const OWN_FILES_GONE = "this device's files are not in the folder (is it the right folder, and is its disk attached?)";

let rules = {
  answerRule,
  // Whether merged changes may reach the documents now (not while a study session is on screen).
  mayApply: () => true,
  // Called after merged changes reached the documents.
  afterApply: () => {},
};
const viewListeners = new Set();

// The page-long state while sync is on; null while it is off.
let sync = null;
// While the chosen folder could not be used at start: {problem}, the host's reason. Sync stays
// chosen, the folder is asked for again at every look, and the learner's changes meanwhile wait in
// the outbox (store.js) for their entries.
let away = null;
// Why sync went off without the learner turning it off ('restore'), until it is on again.
let offReason = null;
let pollTimer = null;
// One poll, merge or apply at a time; a request meanwhile waits for the running one.
let running = Promise.resolve();

// Fails with the host's failure, whose code says what happened.
function invoke(command, args = {}) {
  return callHost(command, args);
}

// A failed command's reason without its fixed prefix ("sync read: "), with the failure's code.
function reasonOf(error) {
  return hostFailure(failureCode(error), String(error && error.message ? error.message : error).replace(/^sync [a-z]+: /, ''));
}

function notify() {
  for (const listener of viewListeners) {
    try {
      listener();
    } catch (err) {
      console.error('sync view listener failed:', err);
    }
  }
}

export function configureSync(options) {
  rules = { ...rules, ...options };
}

// Called with no argument whenever what the Settings section shows may have changed.
export function onSyncViewChange(listener) {
  viewListeners.add(listener);
  return () => viewListeners.delete(listener);
}

function newSyncState(status) {
  return {
    device: status.device,
    status,
    clock: null,
    seq: 0,
    offsets: new Map(), // "device/file" -> bytes read
    sizes: new Map(), // "device/file" -> the file's length at the last read
    snapshotsRead: new Set(),
    entries: [], // every entry known, this device's and the others'
    ordered: null, // {count, entries}: the first `count` of them in merge order
    unmerged: [],
    unsent: [], // this device's entries still to append, in order
    seedPending: null, // this device's first entries, for its snapshot
    early: null, // learner changes waiting for this device's numbering, while it is read
    merged: null,
    applied: null,
    mergedFromOthers: 0,
    lastChange: new Map(), // device -> time (ms) of its latest entry read
    problems: new Map(), // where -> the problem in words
    newer: new Map(), // device -> format version of a journal refused
    skipped: 0,
    skippedIn: new Map(), // device -> lines of its files skipped since the page started
    // The state kept from the last run, when this run began from it; entries from before it are
    // not in `entries`. Null when every file was read from its start.
    base: null,
    kept: null, // the merged state last kept for the next start
    keptAt: 0, // when (ms), and with how many changes from other devices merged
    keptMerged: 0,
    bytesRead: 0, // journal bytes read since the page started
    ready: false, // the first look at the folder is done
    readyAt: null, // when it was done (ms since the epoch)
    resets: 0, // resets made on this device in this run: an apply begun before one lays nothing
    logChecked: false, // whether the review log was looked at for lines a killed run left
    numbered: false, // this device's own files were read: its entries can be numbered and merged
    continued: false, // sync was on when the last run ended
    writtenBefore: 0, // how many entries the kept copy says this device wrote to the folder
    outboxHeld: false, // the outbox holds entries of this device
    outboxStale: false, // `unsent` changed since the outbox was last written
  };
}

// --- Turning sync on and off ---------------------------------------------------------------------

// At page start: picks up sync when a folder was chosen before. Never fails.
export async function startSync() {
  if (!canCallHost()) return;
  let status;
  try {
    status = JSON.parse(await invoke('sync_status'));
  } catch (err) {
    // The folder is chosen (with none chosen the host answers with no folder) but cannot be used.
    waitForFolder(err);
    return;
  }
  if (status && status.folder) await begin(status, { continued: true });
}

// Sync stays chosen while its folder is away: the state line names the problem, the learner's
// changes go to the outbox, and the folder is asked for at every look until it is back.
function waitForFolder(err) {
  away = { problem: reasonOf(err), asking: false };
  onLearnerChange(holdChange);
  clearInterval(pollTimer);
  pollTimer = setInterval(() => { syncNow(); }, POLL_MS);
  notify();
}

async function askForFolder() {
  const waiting = away;
  if (!waiting || waiting.asking) return;
  waiting.asking = true;
  let status;
  try {
    status = JSON.parse(await invoke('sync_status'));
  } catch (err) {
    waiting.asking = false;
    if (away === waiting && reasonOf(err) !== waiting.problem) {
      waiting.problem = reasonOf(err);
      notify();
    }
    return;
  }
  if (away !== waiting) return;
  halt();
  // Turned off elsewhere meanwhile: then the held changes stay on this machine, as with sync off.
  if (status && status.folder) await begin(status, { continued: true });
  else notify();
}

// The folder dialog; resolves with true once sync is on, false when the learner cancelled.
// A folder that cannot be used fails with the host's words.
export async function chooseSyncFolder(title) {
  const reply = await invoke('sync_choose_folder', { title });
  if (reply === null || reply === undefined) return false;
  await stopSync();
  await begin(JSON.parse(reply));
  return true;
}

// Stops syncing; this device's files in the folder and all local data stay.
export async function turnSyncOff() {
  await invoke('sync_turn_off');
  await stopSync();
  // Changes made while sync is off stay on this machine: so do those still held.
  await saveSyncOutbox('').catch((err) => console.error('the sync outbox could not be emptied:', err));
  notify();
}

export async function setSyncDeviceName(name) {
  await invoke('sync_set_device_name', { name });
  if (sync) sync.status = { ...sync.status, name };
  notify();
}

// Stops at once; what is running notices and ends without touching anything.
function halt() {
  clearInterval(pollTimer);
  pollTimer = null;
  onLearnerChange(null);
  sync = null;
  away = null;
}

async function stopSync() {
  halt();
  await running.catch(() => {});
}

// Changes the learner makes while this device's own files are being read wait here: their
// entries need the sequence number and clock that reading finds.
// continued: sync was on when the last run ended, so the documents still show what it kept.
async function begin(status, { continued = false } = {}) {
  offReason = null;
  sync = newSyncState(status);
  const current = sync;
  current.early = [];
  current.continued = continued;
  onLearnerChange(recordLearnerChange);
  await serially(async () => {
    await takeKeptState(current, continued);
    await numberOwnChanges(current);
  });
  if (sync !== current) return;
  pollTimer = setInterval(() => { syncNow(); }, POLL_MS);
  notify();
  await lookAtFolder(status);
  current.ready = true;
  current.readyAt = Date.now();
  notify();
}

function serially(task) {
  const result = running.then(task);
  running = result.catch((err) => console.error('sync failed:', err));
  return result;
}

// What the last run kept, when it still describes the folder: reading then starts where it
// stopped, from the state it had merged.
async function takeKeptState(current, continued) {
  let kept;
  try {
    const text = await loadSyncCache();
    current.writtenBefore = entriesWrittenBefore(text, current.device);
    kept = decodeSyncCache(text, current.status);
  } catch (err) {
    return;
  }
  if (kept.dropped) {
    if (kept.dropped !== 'none kept') console.log('[sync] reading every file again: the kept state is ' + kept.dropped);
    return;
  }
  for (const [key, { offset, size }] of kept.files) {
    current.offsets.set(key, offset);
    current.sizes.set(key, size);
  }
  current.snapshotsRead = kept.snapshots;
  current.clock = kept.clock;
  current.seq = kept.seq;
  current.lastChange = kept.lastChange;
  current.merged = kept.state;
  current.base = kept.state;
  current.kept = kept.state;
  // Only a state the documents showed was kept, and while sync stays on every change since is an
  // entry still to be read: what is new is then laid over the documents as a change from it, and
  // nothing new, nothing. Sync turned on again (after a restore, or time off) lays all of it.
  if (continued) current.applied = kept.state;
}

// Forgets what the last run kept and reads every file from its start: the new entries belong
// before ones the kept state holds, so it must be built again from all of them. Entries of this
// run stay; those read again count once.
async function readEverythingAgain(current) {
  current.base = null;
  current.merged = null;
  current.offsets = new Map();
  current.sizes = new Map();
  current.snapshotsRead = new Set();
  try {
    await readOwnFiles(current);
  } catch (err) {
    // Read again at the next look; what was read before is known already.
    current.problems.set('own', reasonOf(err));
  }
  if (sync === current) await readFolder(current);
}

// Keeps the merged state for the next start, once all of it is in the folder and in the
// documents: nothing of this device waits to be written, and the state was applied (so every
// answer in it is in the review log, and the kept state needs no history). While only this
// device's own changes come in (the learner studying), at most once in KEEP_PAUSE_MS: the write
// would otherwise share the learner's queue with every answer, and a next start reads the few
// own lines since just as well.
async function keepState(current) {
  const state = current.merged;
  if (!state || state === current.kept || state !== current.applied) return;
  if (current.unsent.length > 0 || current.seedPending || current.unmerged.length > 0) return;
  const fromOthers = current.mergedFromOthers > current.keptMerged;
  if (current.kept && !fromOthers && Date.now() - current.keptAt < KEEP_PAUSE_MS) return;
  const files = new Map([...current.offsets].map(([key, offset]) => [key, { offset, size: Math.max(offset, current.sizes.get(key) || 0) }]));
  const text = encodeSyncCache({
    folder: current.status.folder, device: current.device, files, snapshots: current.snapshotsRead,
    clock: current.clock, seq: current.seq, lastChange: current.lastChange, state,
  });
  try {
    await saveSyncCache(text);
    current.kept = state;
    current.keptAt = Date.now();
    current.keptMerged = current.mergedFromOthers;
  } catch (err) {
    console.error('the sync state could not be kept for the next start:', err);
  }
}

// A file that is not there.
const isMissing = (err) => failureCode(err) === 'not_found';

// This device's own entries from an earlier run (its snapshot and journals), so that its
// numbering and clock go on from there; false when it has written nothing to this folder yet.
// Only a file that is not there ends the search: one that cannot be read fails, for the caller to
// name and try again, since taking it for none would start the numbering again.
async function readOwnFiles(current) {
  let found = false;
  await readSnapshot(current, current.device, { failing: true });
  // Read now or by an earlier run whose state was kept.
  if (current.snapshotsRead.has(current.device)) found = true;
  for (let number = 1; ; number += 1) {
    const file = `journal-${number}.jsonl`;
    try {
      await readJournal(current, current.device, file, Number.MAX_SAFE_INTEGER);
    } catch (err) {
      if (isMissing(err)) break;
      if (!/shorter than what was read before/.test(reasonOf(err))) throw err;
      // Replaced by a shorter copy since it was read (a folder restored): read it from its start.
      current.offsets.delete(current.device + '/' + file);
      await readJournal(current, current.device, file, Number.MAX_SAFE_INTEGER);
    }
    found = true;
  }
  return found;
}

// Reads this device's own files and then numbers the changes waiting for it: those held in the
// outbox by an earlier run or while the folder was away, then those made while reading. Until its
// files are read (one cannot be, or a folder it wrote to holds none of them), nothing is merged
// or laid over the documents, and the learner's changes go to the outbox; each look tries again.
async function numberOwnChanges(current) {
  let known;
  try {
    known = await readOwnFiles(current);
    if (!known && current.continued && current.writtenBefore > 0) throw new Error(OWN_FILES_GONE);
  } catch (err) {
    current.problems.set('own', reasonOf(err));
    const early = current.early || [];
    current.early = null;
    for (const change of early) holdChange(change);
    return;
  }
  if (sync !== current) return;
  current.problems.delete('own');
  // Numbers go on after any this device is known to have used.
  current.seq = Math.max(current.seq, current.writtenBefore);
  if (!known) await join(current);
  if (sync !== current) return;
  if (!(await takeOutbox(current, { joined: !known }))) {
    const early = current.early || [];
    current.early = null;
    for (const change of early) holdChange(change);
    return;
  }
  current.numbered = true;
  const early = current.early || [];
  current.early = null;
  for (const change of early) recordLearnerChange(change);
}

// The changes the outbox holds become this device's entries, in order: entries numbered before
// (by a run that could not write them) unless its journal has them already, then the changes held
// without a number. The outbox is written again with them all, numbered, before any is sent, so
// that a run killed meanwhile neither loses one nor numbers one twice. A device that joins now
// brings its documents as they are in its snapshot, so their held changes are in it already.
async function takeOutbox(current, { joined }) {
  let text;
  try {
    text = await loadSyncOutbox();
  } catch (err) {
    current.problems.set('outbox', reasonOf(err));
    return false;
  }
  current.problems.delete('outbox');
  if (text === '') return true;
  for (const line of text.split('\n')) {
    let value = null;
    try {
      value = line === '' ? null : JSON.parse(line);
    } catch (err) {
      value = null;
    }
    if (!value || typeof value !== 'object') continue;
    if (Number.isSafeInteger(value.wall) && typeof value.op === 'string') {
      const operation = Object.fromEntries(Object.entries(value).filter(([key]) => !['wall', 'clock', 'device', 'seq'].includes(key)));
      const { wall } = value;
      // Only an operation that makes a readable entry gets a number (a hand-edited line does not).
      const probe = makeEntry({ clock: { t: 0, c: 0 }, device: current.device, seq: 1, ...operation });
      if (joined || parseJournalText(encodeEntry(probe) + '\n', current.device).entries.length === 0) continue;
      current.unsent.push(newEntry(current, operation, wall));
      continue;
    }
    const [entry] = parseJournalText(encodeEntry(value) + '\n', current.device).entries;
    if (!entry || entry.seq <= current.seq) continue;
    takeEntries(current, current.device, [entry]);
    current.unsent.push(entry);
  }
  current.outboxHeld = true;
  current.outboxStale = true;
  return true;
}

// A change that cannot be numbered now is kept in the outbox, as its operations and the time.
function holdChange(change) {
  if (change.kind === 'restore') {
    recordLearnerChange(change);
    return;
  }
  const wall = Date.now();
  for (const operation of operationsOf(change)) {
    appendSyncOutbox(JSON.stringify({ wall, ...operation }))
      .catch((err) => console.error('a change could not be kept for sync:', err));
  }
}

// Writes the outbox again with this device's entries still to append (emptied when there are
// none); false when it cannot be written.
async function keepOutbox(current) {
  const text = current.unsent.map((entry) => encodeEntry(entry) + '\n').join('');
  try {
    await saveSyncOutbox(text);
  } catch (err) {
    current.problems.set('outbox', reasonOf(err));
    return false;
  }
  current.problems.delete('outbox');
  current.outboxHeld = text !== '';
  current.outboxStale = false;
  return true;
}

// A device that syncs for the first time brings what it has: its progress, own decks and
// personal list, written as its snapshot (one file, however much it is) before its journal.
async function join(current) {
  // What the documents held before now is in them as read below.
  current.early = [];
  const [appData, ownDecks, personalList] = await Promise.all([loadData(), readOwnDecksDocument(), loadPersonalList()]);
  const entries = joiningOperations({ appData, ownDecks, personalList }).map((operation) => newEntry(current, operation));
  // Written even when empty: it marks the device as joined, so that a later start does not join
  // again and bring what it has merged from the others as its own.
  current.seedPending = entries;
  await writeSeed(current);
}

async function writeSeed(current) {
  if (!current.seedPending) return true;
  const contents = JSON.stringify({ v: SNAPSHOT_VERSION, dev: current.device, entries: current.seedPending });
  try {
    await invoke('sync_write_snapshot', { contents });
  } catch (err) {
    current.problems.set('write', reasonOf(err));
    return false;
  }
  current.problems.delete('write');
  current.seedPending = null;
  return true;
}

// --- This device's changes -------------------------------------------------------------------------

function newEntry(current, operation, wall = Date.now()) {
  current.clock = tickClock(current.clock, wall);
  current.seq += 1;
  const entry = makeEntry({ clock: current.clock, device: current.device, seq: current.seq, ...operation });
  current.entries.push(entry);
  current.unmerged.push(entry);
  return entry;
}

function operationsOf(change) {
  if (change.kind === 'answer') {
    const record = parseReviewLogLine(change.line);
    return record ? [answerOperation(record)] : [];
  }
  if (change.kind === 'ownDecks') return ownDecksOperations(change.before, change.after);
  if (change.kind === 'personalList') return personalListOperations(change.before, change.after);
  if (change.kind === 'reset') return [{ op: 'reset' }];
  return [];
}

function recordLearnerChange(change) {
  const current = sync;
  if (!current && !away) return;
  if (change.kind === 'restore') {
    // A restored backup is this device's data as it was then; the synced state would be laid
    // over it again at once. So sync goes off here, and the Settings section says why.
    halt();
    offReason = 'restore';
    invoke('sync_turn_off').catch((err) => console.error('sync could not be turned off after a restore:', err))
      .then(() => saveSyncOutbox('')).catch((err) => console.error('the sync outbox could not be emptied:', err))
      .then(notify);
    return;
  }
  if (!current) return;
  if (change.kind === 'reset') current.resets += 1;
  if (current.early) {
    current.early.push(change);
    return;
  }
  if (!current.numbered) {
    holdChange(change);
    return;
  }
  for (const operation of operationsOf(change)) current.unsent.push(newEntry(current, operation));
  current.outboxStale = true;
  sendUnsent(current);
}

let sending = false;

// Appends this device's entries in order; one that fails waits, with those after it, for the
// next try, and the state line names the problem while learning goes on.
// Entries that cannot be appended now are kept in the outbox, so that a later run writes them;
// while appends succeed the outbox is not touched.
async function sendUnsent(current) {
  if (sending || !current.numbered) return;
  sending = true;
  try {
    if (!(await writeSeed(current))) return;
    if (current.outboxHeld && current.outboxStale && !(await keepOutbox(current))) return;
    while (current.unsent.length > 0 && sync === current) {
      try {
        await invoke('sync_append', { line: encodeEntry(current.unsent[0]) });
      } catch (err) {
        current.problems.set('append', reasonOf(err));
        if (current.outboxStale || !current.outboxHeld) await keepOutbox(current);
        return;
      }
      current.unsent.shift();
      current.outboxStale = true;
      current.problems.delete('append');
    }
    if (current.outboxHeld && sync === current) await keepOutbox(current);
  } finally {
    sending = false;
    notify();
  }
}

// --- Reading the folder -------------------------------------------------------------------------

// Lines of a device's files that hold no entry for it (cut short, not JSON, too long for one read,
// naming another device), counted per device for the Settings section.
function countSkipped(current, device, count) {
  if (count <= 0) return;
  current.skipped += count;
  current.skippedIn.set(device, (current.skippedIn.get(device) || 0) + count);
}

function takeEntries(current, device, entries) {
  for (const entry of entries) {
    current.clock = observeClock(current.clock, entry);
    if (device === current.device) current.seq = Math.max(current.seq, entry.seq);
    else current.lastChange.set(device, Math.max(current.lastChange.get(device) || 0, entry.t));
  }
  current.entries.push(...entries);
  current.unmerged.push(...entries);
}

// Reads a journal from where the last read stopped, up to `size` bytes; whole lines only. The
// next piece is asked for before this one is parsed, so that the host reads it meanwhile.
async function readJournal(current, device, file, size) {
  const key = device + '/' + file;
  let offset = current.offsets.get(key) || 0;
  // Settles with the piece at `at` or with why it could not be read, so that a piece read ahead
  // and then not needed fails unseen.
  const readAt = (at) => invoke('sync_read', { device, file, offset: at })
    .then((text) => ({ at, reply: JSON.parse(text) }))
    .catch((error) => ({ at, error }));
  let ahead = offset < size ? readAt(offset) : null;
  while (offset < size) {
    const piece = ahead && (await ahead);
    if (piece && piece.at === offset && piece.error !== undefined) throw piece.error;
    // A piece read ahead at another offset (the text held bytes that were not UTF-8) is asked for again.
    const reply = piece && piece.at === offset ? piece.reply : JSON.parse(await invoke('sync_read', { device, file, offset }));
    ahead = reply.offset > offset && reply.offset < Math.min(size, reply.size) ? readAt(reply.offset) : null;
    const parsed = parseJournalText(reply.text, device);
    takeEntries(current, device, parsed.entries);
    // A line too long for one read comes back as no text and the offset after it.
    const longLines = reply.skipped || 0;
    countSkipped(current, device, parsed.skipped + longLines);
    const consumed = longLines > 0 ? reply.offset - offset : parsed.consumedBytes;
    offset += consumed;
    current.bytesRead += consumed;
    current.offsets.set(key, offset);
    current.sizes.set(key, reply.size);
    if (parsed.newerVersion !== null) {
      current.newer.set(device, parsed.newerVersion);
      return;
    }
    if (consumed === 0) return; // a last line still on its way
    size = Math.min(size, reply.size);
  }
}

// A device's snapshot, read whole once; null when it has none. failing: a snapshot that is there
// but cannot be read fails instead (this device's own, which must not be taken for none).
async function readSnapshot(current, device, { failing = false } = {}) {
  if (current.snapshotsRead.has(device)) return null;
  let text = '';
  try {
    for (let offset = 0; ;) {
      const reply = JSON.parse(await invoke('sync_read', { device, file: SNAPSHOT_FILE, offset }));
      text += reply.text;
      if (reply.offset <= offset || reply.offset >= reply.size) break;
      offset = reply.offset;
    }
  } catch (err) {
    if (failing && !isMissing(err)) throw err;
    return null;
  }
  current.snapshotsRead.add(device);
  let value = null;
  try {
    value = JSON.parse(text);
  } catch (err) {
    countSkipped(current, device, 1);
    return null;
  }
  if (value && Number.isSafeInteger(value.v) && value.v > SNAPSHOT_VERSION) {
    current.newer.set(device, value.v);
    return null;
  }
  const lines = Array.isArray(value && value.entries) ? value.entries.map((entry) => JSON.stringify(entry) + '\n') : [];
  const parsed = parseJournalText(lines.join(''), device);
  takeEntries(current, device, parsed.entries);
  countSkipped(current, device, parsed.skipped);
  return parsed;
}

// listed: the folder as sync_status listed it a moment ago, or null to ask for it now.
async function readFolder(current, listed = null) {
  let status = listed;
  try {
    if (!status) status = JSON.parse(await invoke('sync_status'));
    current.problems.delete('status');
  } catch (err) {
    current.problems.set('status', reasonOf(err));
    return;
  }
  if (!status.folder) {
    // Turned off elsewhere (another window, a hand-edited setting).
    halt();
    return;
  }
  current.status = status;
  // A file that cannot be read is named in the state line; the others are read all the same.
  let problem = null;
  for (const device of status.devices) {
    if (current.newer.has(device.device)) continue;
    if (device.snapshot) await readSnapshot(current, device.device);
    for (const { file, size } of device.journals) {
      if ((current.offsets.get(device.device + '/' + file) || 0) >= size) continue;
      try {
        await readJournal(current, device.device, file, size);
      } catch (err) {
        problem = problem || reasonOf(err);
      }
      if (current.newer.has(device.device)) break;
    }
  }
  if (problem) current.problems.set('read', problem);
  else current.problems.delete('read');
}

// --- Merging and applying -----------------------------------------------------------------------

// The page's turn: a message the page sends itself runs after whatever waits (input, a frame),
// and unlike a timer it is not held back by the browser's minimum delay for repeated timers,
// which over a long replay would add up to more than the replay itself.
function nextTurn() {
  if (typeof MessageChannel !== 'function') return new Promise((resolve) => setTimeout(resolve, 0));
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

// Every entry known in merge order, sorted once for as many entries as the list had then.
function orderedEntries(current) {
  if (!current.ordered || current.ordered.count !== current.entries.length) {
    current.ordered = { count: current.entries.length, entries: orderEntries(current.entries).entries };
  }
  return current.ordered.entries;
}

// The state of every entry, built in slices of at most MERGE_SLICE_MS between which the page goes on.
async function rebuild(current) {
  const ordered = orderedEntries(current);
  const state = emptySyncedState();
  const now = Date.now();
  let start = 0;
  while (start < ordered.length) {
    const until = performance.now() + MERGE_SLICE_MS;
    do {
      replaySyncedEntries(state, ordered.slice(start, start + MERGE_STEP), { answerRule: rules.answerRule, now });
      start += MERGE_STEP;
    } while (start < ordered.length && performance.now() < until);
    await nextTurn();
  }
  return state;
}

async function merge(current) {
  if (current.unmerged.length === 0) return;
  const fresh = current.unmerged;
  current.unmerged = [];
  const extended = current.merged
    ? extendSyncedState(current.merged, fresh, { answerRule: rules.answerRule, now: Date.now() })
    : null;
  if (!extended && current.base) {
    await readEverythingAgain(current);
    if (sync !== current) return;
    current.unmerged = [];
  }
  const state = extended || (await rebuild(current));
  if (sync !== current) return;
  current.merged = state;
  current.mergedFromOthers += fresh.filter((entry) => entry.dev !== current.device).length;
}

// The other devices' answers not in this device's review log yet, as its lines.
async function answerLines(current, state) {
  const logged = loadSyncLogged();
  const waiting = current.entries.some((entry) => entry.op === 'answer' && entry.dev !== current.device &&
    entry.seq > (logged[entry.dev] || 0));
  if (!waiting) return { lines: [], logged };
  // From a kept state, the history holds the answers merged since, and only those.
  const base = current.base ? current.base.devices : null;
  const before = (entry) => base !== null && Object.hasOwn(base, entry.dev) && entry.seq <= base[entry.dev].through;
  const afterReset = (entry) => !state.reset || compareEntries(entry, state.reset) > 0;
  const answers = orderedEntries(current)
    .filter((entry) => entry.op === 'answer' && !before(entry) && afterReset(entry));
  if (answers.length !== state.history.length) return { lines: [], logged };
  const { records, logged: through } = answersToLog(answers, state.history, current.device, logged);
  // Written out in steps: a first start may bring a hundred thousand of them.
  const lines = [];
  for (let start = 0; start < records.length; start += LOG_STEP) {
    if (start > 0) await nextTurn();
    for (const record of records.slice(start, start + LOG_STEP)) lines.push(reviewLogLine(record));
  }
  return { lines, logged: through };
}

const resetName = (reset) => (reset ? `${reset.dev}/${reset.seq}` : null);

// The lines not in the review log yet. A run killed after it appended some of the other devices'
// answers but before it noted how far they reach left them at the end of the log; the first lines
// to log in a run are therefore compared with the log's last lines once, so that none is logged
// twice.
async function notLoggedYet(current, lines) {
  if (lines.length === 0 || current.logChecked) return lines;
  current.logChecked = true;
  const logged = (await readReviewLogText()).split('\n');
  const recent = new Set(logged.slice(-(lines.length + LOG_LOOK_BACK)));
  return lines.filter((line) => !recent.has(line));
}

// A reset this device's documents do not show yet: its progress, review log and streak become
// those of the merged state, which holds only what came after the reset.
async function applyReset(after) {
  const logged = {};
  for (const [device, { through }] of Object.entries(after.devices)) logged[device] = through;
  await replaceSyncedProgress({
    progress: applyProgressChanges({}, progressChanges(null, after)) || {},
    logLines: after.history.map(reviewLogLine),
    streak: streakWithDays({ count: 0, lastDate: null }, after.streakDays, todayStr()),
    logged,
    reset: resetName(after.reset),
  });
}

async function apply(current) {
  const after = current.merged;
  if (!after || after === current.applied) return;
  if (!rules.mayApply()) return;
  const before = current.applied;
  const resets = current.resets;
  // A change of the documents waits for the store's queue: a reset or a restore made meanwhile
  // is not undone by a state merged before it.
  const still = () => sync === current && current.resets === resets;
  const newReset = after.reset !== null && resetName(after.reset) !== loadSyncReset();
  if (newReset) await applyReset(after);
  const progress = newReset ? null : progressChanges(before, after);
  const found = newReset ? { lines: [], logged: loadSyncLogged() } : await answerLines(current, after);
  const { logged } = found;
  const lines = await notLoggedYet(current, found.lines);
  const bulk = lines.length >= BULK_LOG_LINES;
  await applySyncedChanges({
    progress: progress && ((appData) => (still() ? applyProgressChanges(appData, progress) : null)),
    ownDecks: (documentValue) => (still() ? applyOwnDeckChanges(documentValue, before, after) : null),
    personalList: (list) => (still() ? applyPersonalListChanges(list, before, after) : null),
    logLines: () => (still() && !bulk ? lines : []),
    streak: newReset ? null : (record) => (still() ? streakWithDays(record, after.streakDays, todayStr()) : record),
  });
  if (!still()) return;
  if (bulk) await appendSyncedLogLines(lines, logged);
  else saveSyncLogged(logged);
  current.applied = after;
  await removeGoneDeckRecordings(invoke, current, before, after);
  if (before !== null || current.mergedFromOthers > 0) rules.afterApply();
}

// Looks at the folder once: reads what is new, merges it and lays it over the documents when a
// study session is not on screen (else at the next change of screen). Never fails.
export function syncNow() {
  if (away) return askForFolder();
  return lookAtFolder(null);
}

// The first look takes the listing sync began with, which spares a start one more request.
function lookAtFolder(listed) {
  const current = sync;
  if (!current) return Promise.resolve();
  return serially(async () => {
    if (sync !== current) return;
    if (!current.numbered) {
      current.early = [];
      await numberOwnChanges(current);
      if (!current.numbered) {
        notify();
        return;
      }
    }
    await readFolder(current, listed);
    if (sync !== current) return;
    sendUnsent(current);
    await merge(current);
    if (sync === current) await apply(current);
    if (sync === current) await followRecordings(invoke, current, current.merged, current.device);
    if (sync === current) await keepState(current);
    notify();
  }).catch((err) => console.error('syncNow failed:', err));
}

// --- What the Settings section shows -------------------------------------------------------------

// Why sync is off when the learner did not turn it off: 'restore' after a backup was restored
// while it was on; null otherwise (also once it is on again).
export function syncOffReason() {
  return sync ? null : offReason;
}

// null while sync is off; else the folder, this device, the other devices seen (with the time of
// their latest change read, ms, or null) and the state: `problems` as the host's failures (each
// reads as the host's words and carries its code), `newer` journals refused, the counts of files
// that are not ours, the links not followed (`linked`: the first few, by their paths below
// vocanto-sync), the lines skipped per device, how many changes from other devices were merged
// since the page started (new since the last run: what it merged is kept), the journal bytes read
// since then, and whether (and when) the first look at the folder is done.
export function getSyncView() {
  if (away) return awayView(away.problem);
  if (!sync) return null;
  const { status } = sync;
  // Another device's clock may run ahead: its last change is never shown as later than now.
  const now = Date.now();
  return {
    folder: status.folder,
    device: status.device,
    name: status.name,
    devices: status.devices.map((device) => ({
      device: device.device,
      name: device.name,
      lastChange: sync.lastChange.has(device.device) ? Math.min(sync.lastChange.get(device.device), now) : null,
    })),
    problems: [...new Map([...sync.problems.values()].map((problem) => [String(problem), problem])).values()],
    newer: [...sync.newer.entries()].map(([device, version]) => ({ device, version })),
    temporary: status.temporary || 0,
    conflicts: status.conflicts || 0,
    unknown: status.unknown || 0,
    links: status.links || 0,
    linked: status.linked || [],
    skipped: [...sync.skippedIn].map(([device, count]) => ({ device, count })),
    merged: sync.mergedFromOthers,
    waiting: sync.merged !== sync.applied,
    bytesRead: sync.bytesRead,
    ready: sync.ready,
    readyAt: sync.readyAt,
    away: false,
  };
}

// The folder named in a problem the host describes ("\"/media/usb/Sync\": the folder is missing …").
function folderOfProblem(problem) {
  const quoted = /^("(?:[^"\\]|\\.)*"): /.exec(problem);
  if (!quoted) return null;
  try {
    return JSON.parse(quoted[1]);
  } catch (err) {
    return null;
  }
}

// The view while the chosen folder is away (`away` true): sync stays chosen, nothing is read, and
// the problem is said.
function awayView(problem) {
  return {
    folder: folderOfProblem(problem) || '',
    device: null,
    name: '',
    devices: [],
    problems: [problem],
    newer: [],
    temporary: 0,
    conflicts: 0,
    unknown: 0,
    links: 0,
    linked: [],
    skipped: [],
    merged: 0,
    waiting: false,
    bytesRead: 0,
    ready: false,
    readyAt: null,
    away: true,
  };
}
