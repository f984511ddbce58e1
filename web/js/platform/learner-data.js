// The learner's verbs over their documents: progress and sessions (the AppData document, laid out
// by rules/app-data.js), the deck order, the personal list (user_custom.json), the review log, a
// reset of all progress, history brought from another trainer, and a restore of a backup. Each
// verb is one change, all or nothing. The own decks' verbs are in platform/own-decks-store.js, the
// documents' engine in platform/documents.js.
//
// To make another learner action one change of the AppData document, name every path it sets or
// removes in one changeAppData([{ path, value }, ...]) call, with the paths from rules/app-data.js
// (progressPath, sessionPath, DECK_ORDER_PATH); a change of the AppData document with other
// documents goes through commitTogether, inside inQueues of all of them.

import {
  DATA_FILE, RECORDS_QUEUE, appDataForChange, appendLine, changeAppData, commitTogether, copyOf, inQueue,
  inQueues, lookAtAppData, readAppData, readDocument, readLogForRewrite, readLogText, rewriteAppData, writeDocument,
} from './documents.js';
import { RESET_RECORD_KEYS } from './device-records.js';
import {
  DECK_ORDER_PATH, deckOrderOf, progressMapOf, progressMapToChange, progressPath, removeAllProgress, sessionOf,
  sessionPath,
} from '../rules/app-data.js';

export const PERSONAL_LIST_FILE = 'user_custom.json';
// The review log: one line of JSON per answer, only ever appended to (rules/review-log.js reads it).
export const REVIEW_LOG_FILE = 'review_log.jsonl';

// --- What sync hears of ---------------------------------------------------------------------------
// While sync is on, it hears of every change the learner makes to what syncs (an answer's log
// line, the own decks and the personal list before and after, a reset, a restore), once the
// change is stored. Changes that sync itself lays over the documents are not reported.

let learnerChangeListener = null;

export function onLearnerChange(listener) {
  learnerChangeListener = listener;
}

export function isLearnerChangeHeard() {
  return learnerChangeListener !== null;
}

export function reportLearnerChange(change) {
  if (!learnerChangeListener) return;
  try {
    learnerChangeListener(change);
  } catch (err) {
    console.error('onLearnerChange failed:', err);
  }
}

// --- The AppData document as a whole ----------------------------------------------------------------

export function loadData() {
  return readAppData((data) => data);
}

export function saveData(data) {
  return rewriteAppData((held) => {
    for (const key of Object.keys(held)) delete held[key];
    Object.assign(held, copyOf(data));
  });
}

// --- Progress -------------------------------------------------------------------------------------

// One mode's progress, card key -> { lvl, next }. Where the document is held for the page's life
// this is a read-only view of the held map rather than a copy: with years of study the map holds
// 100,000 entries, and the deck list reads it at every drawing. Writing to the view, or to an
// entry read through it, throws, so that nothing a screen does can change learner data behind the
// store's back; the view shows later answers as they are stored.
export function loadAllWordProgress(mode) {
  return lookAtAppData((data, held) => {
    const map = progressMapOf(data, mode);
    if (!map) return {};
    return held ? readOnlyView(map) : map;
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
  return changeAppData([{ path: progressPath(cardKey, mode), value: { lvl: level, next: dueTime } }]);
}

// --- One answer's step: the card's progress and the open session in one change -----------------
// An answer moves the card's progress and the session's lists together; stored apart, a crash
// between the two would leave a card climbed a level while its session still asks for it. Here
// both are one change: one redo-log line on the desktop, one write of the document in a plain
// browser. The review-log line stays apart (its own document, appended without waiting) and so
// does the streak (a record of this device).
//   deckId, limit, mode: the session's key (mode as the route gave it; it also picks the
//                        progress map: "write" the writing one, anything else the flip cards');
//   key:                 the card;
//   level, due:          its new progress, or level null to remove the card's stored progress;
//   session:             the SessionRecord to store, or null to remove the session's record.
// Taking an answer back is the same call with the values from before it.
export function saveAnswerStep({ deckId, limit, mode, key, level, due, session }) {
  return changeAppData([
    { path: progressPath(key, mode), value: level === null ? undefined : { lvl: level, next: due } },
    // A copy: the held document must not change when the caller's record does.
    { path: sessionPath(deckId, limit, mode), value: session === null ? undefined : copyOf(session) },
  ]);
}

// --- Sessions and the deck order ------------------------------------------------------------------

export function saveSession(deckId, limit, record, mode) {
  return changeAppData([{ path: sessionPath(deckId, limit, mode), value: record }]);
}

// Resolves with the SessionRecord, or null when none is stored.
export function loadSession(deckId, limit, mode) {
  return readAppData((data) => sessionOf(data, deckId, limit, mode));
}

// Stores the change even when the session was not there.
export function clearSession(deckId, limit, mode) {
  return changeAppData([{ path: sessionPath(deckId, limit, mode), value: undefined }]);
}

export function loadDeckOrder() {
  return readAppData(deckOrderOf);
}

export function saveDeckOrder(order) {
  return changeAppData([{ path: DECK_ORDER_PATH, value: order }]);
}

// --- The personal list --------------------------------------------------------------------------
// The learner's own list of saved card texts, in the order saved.

// Never fails: a missing or damaged list reads as empty (a damaged one is kept aside before the
// next save replaces it).
export function loadPersonalList() {
  return inQueue(PERSONAL_LIST_FILE, () => readDocument(PERSONAL_LIST_FILE, []));
}

export function savePersonalList(list) {
  return inQueue(PERSONAL_LIST_FILE, async () => {
    const before = isLearnerChangeHeard() ? await readDocument(PERSONAL_LIST_FILE, []) : null;
    await writeDocument(PERSONAL_LIST_FILE, list);
    if (before) reportLearnerChange({ kind: 'personalList', before, after: copyOf(list) });
  });
}

// --- The review log -------------------------------------------------------------------------------
// Lines are added, never rewritten; appends wait for each other in the log's queue, so the lines
// land in the order the answers were given.

export function appendReviewLog(line) {
  return inQueue(REVIEW_LOG_FILE, async () => {
    await appendLine(REVIEW_LOG_FILE, line);
    reportLearnerChange({ kind: 'answer', line });
  });
}

// The log's whole text; never fails: a missing or unreadable log reads as ''. From the host,
// bytes that are not UTF-8 arrive as U+FFFD, and the reader skips the lines that hold them.
export function readReviewLogText() {
  return inQueue(REVIEW_LOG_FILE, () => readLogText(REVIEW_LOG_FILE));
}

// The log's text with lines added after its own: a last line without its break gets one first.
export async function reviewLogWithLines(lines) {
  let log = await readLogForRewrite(REVIEW_LOG_FILE);
  if (log !== '' && !log.endsWith('\n')) log += '\n';
  return log + lines.map((line) => line + '\n').join('');
}

// Answers brought from another trainer: their review-log lines added after the log's own and
// the flip-card progress set for the cards that have none yet, in one change of both documents
// (a text studied here already keeps its own progress). Resolves with the number of cards whose
// progress was set.
export function importReviewHistory(lines, progress) {
  return inQueues([DATA_FILE, REVIEW_LOG_FILE], async () => {
    const data = await appDataForChange();
    const stored = progressMapToChange(data, 'flash');
    let set = 0;
    for (const key of Object.keys(progress)) {
      if (Object.hasOwn(stored, key)) continue;
      // Defined, not assigned: a card text may be "__proto__".
      Object.defineProperty(stored, key, { value: progress[key], enumerable: true, writable: true, configurable: true });
      set += 1;
    }
    const log = await reviewLogWithLines(lines);
    await commitTogether('checkpoint', { appData: data, documents: { [REVIEW_LOG_FILE]: log } });
    return set;
  });
}

// --- Reset and restore ------------------------------------------------------------------------------

// Removes progress of both modes, every session (older key forms included) and the deck order,
// keeping any other member of the document, and empties the review log, both in one change
// together with the removal of the streak, settings and old personal-list records, so a failed
// reset leaves them all.
export async function resetAllProgress() {
  const records = Object.fromEntries(RESET_RECORD_KEYS.map((key) => [key, null]));
  // After every answer still on its way to either document.
  await inQueues([DATA_FILE, REVIEW_LOG_FILE, RECORDS_QUEUE], async () => {
    const data = await appDataForChange();
    removeAllProgress(data);
    await commitTogether('reset', { appData: data, documents: { [REVIEW_LOG_FILE]: '' }, records });
    reportLearnerChange({ kind: 'reset' });
  });
}

// A restore of a backup: every document replaced (name -> text, or null to remove it), all or
// none, and with them the records of this device the backup carries (key -> text, or null to
// remove one). The restored AppData document is read afresh when next needed.
export function replaceDocuments(documents, records = {}) {
  const names = Object.keys(documents);
  return inQueues([...new Set([...names, DATA_FILE, RECORDS_QUEUE])], async () => {
    await commitTogether('restore', { documents, records });
    reportLearnerChange({ kind: 'restore' });
  });
}
