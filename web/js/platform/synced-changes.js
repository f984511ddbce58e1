// Sync's way into the learner's documents: merged changes from other devices laid over them
// through the same queues and writes as the learner's own verbs, without being reported to sync
// again, and what sync keeps between runs. The rules of what changes are in rules/sync-apply.js;
// the sync itself is platform/sync.js.

import {
  DATA_FILE, RECORDS_QUEUE, appDataForChange, appendLine, commitTogether, inQueue, inQueues, readDocument,
  readDocumentText, readLogForRewrite, writeAppData, writeDocument, writeDocumentText,
} from './documents.js';
import { RECORD_KEYS, loadStreak, saveStreak, streakRecordText } from './device-records.js';
import { PERSONAL_LIST_FILE, REVIEW_LOG_FILE, reviewLogWithLines } from './learner-data.js';
import { OWN_DECKS_FILE } from './own-decks-store.js';
import { removeProgressMaps } from '../rules/app-data.js';

// Each part is optional: progress(appData) returns the members of the AppData document to lay
// over it (the progress maps by their stored names) or null; ownDecks(document) and
// personalList(list) return the new document or null; logLines() returns the review-log lines to
// append, asked once the documents before them are written; streak(record) returns the new
// streak record.
export async function applySyncedChanges({ progress, ownDecks, personalList, logLines = [], streak }) {
  if (progress) {
    await inQueue(DATA_FILE, async () => {
      const data = await appDataForChange();
      const maps = progress(data);
      if (!maps) return;
      Object.assign(data, maps);
      await writeAppData(data);
    });
  }
  if (ownDecks) {
    await inQueue(OWN_DECKS_FILE, async () => {
      const decks = ownDecks(await readDocument(OWN_DECKS_FILE, {}));
      if (decks) await writeDocument(OWN_DECKS_FILE, decks);
    });
  }
  if (personalList) {
    await inQueue(PERSONAL_LIST_FILE, async () => {
      const list = personalList(await readDocument(PERSONAL_LIST_FILE, []));
      if (list) await writeDocument(PERSONAL_LIST_FILE, list);
    });
  }
  for (const line of typeof logLines === 'function' ? logLines() : logLines) {
    await inQueue(REVIEW_LOG_FILE, () => appendLine(REVIEW_LOG_FILE, line));
  }
  if (streak) saveStreak(streak(loadStreak()));
}

// What sync keeps between runs so that a start reads only what is new in the sync folder (its
// rules in rules/sync-cache.js): one document in the data folder, replaced whole and atomically,
// null when there is none.
const SYNC_CACHE_FILE = 'sync_cache.json';

export function loadSyncCache() {
  return inQueue(SYNC_CACHE_FILE, () => readDocumentText(SYNC_CACHE_FILE));
}

export function saveSyncCache(text) {
  return inQueue(SYNC_CACHE_FILE, () => writeDocumentText(SYNC_CACHE_FILE, text));
}

// A reset made on another device (or this one) reaching this device's documents: the progress
// of both modes, the review log and the streak replaced by what the merged state holds after
// it, in one change, together with how far each device's answers are now in the log and which
// reset this was, so that a crash leaves both old or both new. progress: the progress maps by
// their stored names; reset: a text naming the reset.
export function replaceSyncedProgress({ progress, logLines, streak, logged, reset }) {
  const records = {
    [RECORD_KEYS.STREAK]: streakRecordText(streak),
    [RECORD_KEYS.SYNC_LOGGED]: JSON.stringify(logged),
    [RECORD_KEYS.SYNC_RESET]: reset,
  };
  return inQueues([DATA_FILE, REVIEW_LOG_FILE, RECORDS_QUEUE], async () => {
    const data = await appDataForChange();
    removeProgressMaps(data);
    Object.assign(data, progress);
    const log = logLines.map((line) => line + '\n').join('');
    await commitTogether('reset', { appData: data, documents: { [REVIEW_LOG_FILE]: log }, records });
  });
}

// Many answers from other devices at once (a first merge, a long time offline): the review log
// written whole with them added, in one change together with how far each device's answers are
// now in it, instead of one synced append per line; a crash leaves both old or both new, so no
// line is logged twice.
export function appendSyncedLogLines(lines, logged) {
  const records = { [RECORD_KEYS.SYNC_LOGGED]: JSON.stringify(logged) };
  return inQueues([REVIEW_LOG_FILE, RECORDS_QUEUE], async () => {
    const log = await reviewLogWithLines(lines);
    await commitTogether('checkpoint', { documents: { [REVIEW_LOG_FILE]: log }, records });
  });
}

// This device's changes that are not in its journal yet, while the sync folder cannot take them
// (missing at start, its own files unreadable, a failed append): one line each, in order, so
// that a later run still writes them. Lines are appended while the folder is away; the whole
// text is replaced atomically when they are numbered, and emptied once they are written.
const SYNC_OUTBOX_FILE = 'sync_outbox.jsonl';

export function appendSyncOutbox(line) {
  return inQueue(SYNC_OUTBOX_FILE, () => appendLine(SYNC_OUTBOX_FILE, line));
}

export function saveSyncOutbox(text) {
  return inQueue(SYNC_OUTBOX_FILE, () => writeDocumentText(SYNC_OUTBOX_FILE, text));
}

// The text, '' when there is none; a file that is there but cannot be read fails.
export function loadSyncOutbox() {
  return inQueue(SYNC_OUTBOX_FILE, () => readLogForRewrite(SYNC_OUTBOX_FILE));
}
