// Sync through a shared folder: each device appends entries to journal files of its own, and
// the synced state is a pure function of every device's entries taken in one fixed order. Two
// devices holding the same entries therefore show the same progress, own decks, personal list
// and history, whatever order the files reached them in. Nothing here touches storage or the
// clock: journal text, the wall clock and the scheduler's answer rule are passed in.

import { isPlainObject } from './plain-data.js';
import { ownRecordingName } from './own-decks.js';

// The newest entry format this code reads. An entry of a newer format is refused, not skipped:
// its journal is read again from there once an update of the app understands it. A reader checks
// only the fields its operation tables name and passes over any other member of an entry, so an
// optional field (such as a card's `recording`) is added without a new version: an app that
// does not know it merges the entry as before, and only lacks what the field adds.
export const SYNC_FORMAT_VERSION = 1;

export const SYNC_MODES = Object.freeze(['flash', 'write']);

const DEVICE_ID_PATTERN = /^[A-Za-z0-9_-]{1,64}$/;
const MEANING_LANGUAGES = Object.freeze(['de', 'en', 'fr', 'it']);
const MAX_LINE_LENGTH = 64 * 1024;
// Answer times the app can have written: 1970 up to the year 5000, in whole seconds.
const MAX_ANSWER_SECONDS = 95617584000;

// --- Hybrid logical clock ----------------------------------------------------------------------
// An entry's time is a pair: `t`, milliseconds that follow the wall clock but never run behind
// any time this device has written or read, and `c`, a counter that orders entries within one
// such millisecond. A device whose clock is hours slow thus still stamps its new entries after
// every entry it has already merged, so it never reorders answers it has seen; a device whose
// clock runs fast pulls the others' clocks forward with it instead of sending its entries into
// the past of the others. Only entries made without knowledge of each other are ordered by their
// wall clocks, and all of them are replayed, so none is lost.

export function compareClocks(a, b) {
  return a.t - b.t || a.c - b.c;
}

// The time of a new entry written at wall-clock time wallMs after the latest time `last` that
// this device has written or read (null before the first).
export function tickClock(last, wallMs) {
  const wall = Math.max(0, Math.floor(wallMs));
  if (!last || wall > last.t) return { t: wall, c: 0 };
  return { t: last.t, c: last.c + 1 };
}

// The latest of two times: the clock after reading an entry stamped `seen`.
export function observeClock(last, seen) {
  if (!last) return { t: seen.t, c: seen.c };
  return compareClocks(seen, last) > 0 ? { t: seen.t, c: seen.c } : { t: last.t, c: last.c };
}

// --- Entries -----------------------------------------------------------------------------------

// The total order of all entries: time, then device id, then the device's sequence number.
export function compareEntries(a, b) {
  if (a.t !== b.t) return a.t - b.t;
  if (a.c !== b.c) return a.c - b.c;
  if (a.dev !== b.dev) return a.dev < b.dev ? -1 : 1;
  return a.seq - b.seq;
}

const isText = (value) => typeof value === 'string';
const isWhole = (value) => Number.isSafeInteger(value) && value >= 0;
const isTextList = (value) => Array.isArray(value) && value.every(isText);
const isRecordingName = (value) => ownRecordingName(value) !== null;

function isMeanings(value) {
  return isPlainObject(value) && Object.keys(value).every((lang) => MEANING_LANGUAGES.includes(lang) && isText(value[lang]));
}

// The fields each operation needs beyond the common ones, with their checks.
const OPERATIONS = Object.freeze({
  answer: {
    deck: isText, card: isText, mode: (m) => SYNC_MODES.includes(m), right: (r) => typeof r === 'boolean',
    at: (s) => isWhole(s) && s <= MAX_ANSWER_SECONDS,
  },
  'deck.create': { deck: isText, titles: isMeanings },
  'deck.rename': { deck: isText, titles: isMeanings },
  'deck.delete': { deck: isText },
  'deck.order': { decks: isTextList },
  'card.put': { deck: isText, card: isText, meanings: isMeanings },
  'card.rename': { deck: isText, card: isText, to: isText },
  'card.delete': { deck: isText, card: isText },
  'card.order': { deck: isText, cards: isTextList },
  'list.put': { card: isText, meanings: isMeanings },
  'list.remove': { card: isText },
  // A reset of all progress on one device: progress, history and study days before it go on
  // every device.
  reset: {},
  // What a device already knew when it joined: its progress before it first synced.
  'progress.seed': {
    card: isText, mode: (m) => SYNC_MODES.includes(m), lvl: isWhole, next: (s) => isWhole(s) && s <= MAX_ANSWER_SECONDS,
  },
});

// Fields an operation may carry or leave out; when present they pass their checks. A card.put
// without `recording` is a card without one (the recording was removed, or there never was one).
// An answer's `before` and `after` are the card's levels as the answering device saw them, which
// every device's review log then shows for that answer; an entry without them (from an older
// app) is logged with the levels of the merged timeline.
const OPTIONAL_FIELDS = Object.freeze({
  'card.put': { recording: isRecordingName },
  answer: { before: isWhole, after: isWhole },
});

const isAbsent = (value) => value === undefined || value === null;

// The entry for one change, its fields in a fixed order: version, time, device, sequence number,
// operation, then the operation's own fields and those of its optional ones that it has.
export function makeEntry({ clock, device, seq, op, ...fields }) {
  const entry = { v: SYNC_FORMAT_VERSION, t: clock.t, c: clock.c, dev: device, seq, op };
  for (const key of Object.keys(OPERATIONS[op] || {})) entry[key] = fields[key];
  for (const key of Object.keys(OPTIONAL_FIELDS[op] || {})) if (!isAbsent(fields[key])) entry[key] = fields[key];
  return entry;
}

// One journal line (without its line break).
export function encodeEntry(entry) {
  return JSON.stringify(entry);
}

// Whether a parsed value is an entry of the current format that this code can apply.
function isValidEntry(value) {
  if (!isPlainObject(value) || value.v !== SYNC_FORMAT_VERSION) return false;
  if (!isWhole(value.t) || !isWhole(value.c) || !isWhole(value.seq) || value.seq < 1) return false;
  if (!isText(value.dev) || !DEVICE_ID_PATTERN.test(value.dev)) return false;
  const fields = Object.prototype.hasOwnProperty.call(OPERATIONS, value.op) ? OPERATIONS[value.op] : null;
  if (fields === null || !Object.entries(fields).every(([key, check]) => check(value[key]))) return false;
  const optional = Object.prototype.hasOwnProperty.call(OPTIONAL_FIELDS, value.op) ? OPTIONAL_FIELDS[value.op] : {};
  return Object.entries(optional).every(([key, check]) => !has(value, key) || check(value[key]));
}

const utf8Length = (text) => new TextEncoder().encode(text).length;

// Reads the text of a journal from where the last read stopped. Only whole lines are taken: a
// last line without its line break is still being written or transferred, so it is left (as
// `rest`) to be read again with what follows. A line that is not a readable entry, or one that
// names another device than the journal's own (each device writes only its own files), is
// skipped and counted. A line of a newer format stops the reading there: `consumedBytes` (UTF-8
// bytes, to add to the file offset) then ends before it, so that it and the lines after it are
// read again once the app understands them, and `newerVersion` says which version it was.
export function parseJournalText(text, device = null) {
  const entries = [];
  let skipped = 0;
  let consumed = 0;
  let newerVersion = null;
  let start = 0;
  for (let end = text.indexOf('\n'); end !== -1; end = text.indexOf('\n', start)) {
    const line = text.slice(start, end);
    let value = null;
    try {
      value = line.length <= MAX_LINE_LENGTH ? JSON.parse(line) : null;
    } catch (err) {
      value = null;
    }
    if (isPlainObject(value) && Number.isSafeInteger(value.v) && value.v > SYNC_FORMAT_VERSION) {
      newerVersion = value.v;
      break;
    }
    if (isValidEntry(value) && (device === null || value.dev === device)) {
      entries.push(value);
    } else if (line.trim() !== '') {
      skipped += 1;
    }
    start = end + 1;
    consumed = start;
  }
  const rest = newerVersion === null ? text.slice(consumed) : '';
  return { entries, skipped, newerVersion, consumedBytes: utf8Length(text.slice(0, consumed)), rest };
}

// The words the state line uses for a refused journal.
export function newerVersionMessage(device, version) {
  return `Changes from device ${device} use format version ${version}; this version of Vocanto ` +
    `reads up to version ${SYNC_FORMAT_VERSION}. Update Vocanto to merge them; they are kept until then.`;
}

// Each device's entries usually arrive in its own order already (its journals are read from the
// start, and its clock never runs back): then merge order is the devices' runs merged, which
// costs one pass instead of a sort, and no number can appear twice. Null when some device's
// entries are out of order or repeat a number, which the sort below handles.
function mergedRuns(entries) {
  const runs = new Map();
  for (const entry of entries) {
    const run = runs.get(entry.dev);
    if (run === undefined) runs.set(entry.dev, [entry]);
    else if (run[run.length - 1].seq < entry.seq && compareEntries(run[run.length - 1], entry) < 0) run.push(entry);
    else return null;
  }
  const lists = [...runs.values()];
  const heads = lists.map(() => 0);
  const merged = new Array(entries.length);
  for (let out = 0; out < merged.length; out += 1) {
    let best = -1;
    for (let i = 0; i < lists.length; i += 1) {
      if (heads[i] < lists[i].length && (best < 0 || compareEntries(lists[i][heads[i]], lists[best][heads[best]]) < 0)) best = i;
    }
    merged[out] = lists[best][heads[best]];
    heads[best] += 1;
  }
  return merged;
}

// The entries in merge order, each (device, sequence number) once. A line can arrive twice (a
// file copied back, a journal read again after a crash); should two different entries claim the
// same number, the first in merge order is kept, so every device keeps the same one.
export function orderEntries(entries) {
  const merged = mergedRuns(entries);
  if (merged) return { entries: merged, duplicates: 0 };
  const sorted = entries.slice().sort((a, b) => compareEntries(a, b) || (encodeEntry(a) < encodeEntry(b) ? -1 : 1));
  const seen = new Set();
  const unique = [];
  for (const entry of sorted) {
    const key = `${entry.dev}\u0000${entry.seq}`;
    if (seen.has(key)) continue;
    seen.add(key);
    unique.push(entry);
  }
  return { entries: unique, duplicates: entries.length - unique.length };
}

// --- The synced state --------------------------------------------------------------------------
// Maps keyed by learner text have no prototype, so a card called "__proto__" is a card like any
// other.

const table = () => Object.create(null);
const has = (map, key) => Object.prototype.hasOwnProperty.call(map, key);

export function emptySyncedState() {
  const progress = table();
  for (const mode of SYNC_MODES) progress[mode] = table();
  return {
    last: null, // the last entry applied: {t, c, dev, seq}
    devices: table(), // per device: `through`, every number up to it applied; `max`, the highest
    progress, // mode -> card text -> {lvl, next}
    history: [], // one record per answer, in merge order, shaped as a review-log line
    streakDays: [], // UTC days with at least one answer, "YYYY-MM-DD", ascending
    // own deck id -> {titles, cards: text -> meanings, order: [text], recordings: text -> {name,
    // dev}}: a card's recording file and the device whose entry named it last, which offers the
    // file to the others
    decks: table(),
    deckOrder: [], // own deck ids in the learner's order
    deletedDecks: table(), // deck id -> time of its deletion
    deletedCards: table(), // deck id -> card text -> time of its deletion
    list: table(), // the personal list: card text -> meanings
    listOrder: [], // the personal list's card texts in their order, the same on every device
    listRemoved: table(), // card text -> time of its removal
    reset: null, // the latest reset applied: {t, c, dev, seq}
  };
}

const clockOf = (entry) => ({ t: entry.t, c: entry.c });

function copyMeanings(meanings) {
  const copy = table();
  for (const lang of MEANING_LANGUAGES) if (has(meanings, lang)) copy[lang] = meanings[lang];
  return copy;
}

// The UTC day of an answer time, "YYYY-MM-DD". Answers come in time order, so the day of the last
// one is kept: a long replay formats a date once per day instead of once per answer.
const lastDay = { start: 0, end: 0, text: '' };

function utcDay(seconds) {
  if (seconds < lastDay.start || seconds >= lastDay.end) {
    lastDay.start = Math.floor(seconds / 86400) * 86400;
    lastDay.end = lastDay.start + 86400;
    lastDay.text = new Date(lastDay.start * 1000).toISOString().slice(0, 10);
  }
  return lastDay.text;
}

// Adds a day to the ascending list; the usual day, the latest one or a newer one, costs no search.
function addStreakDay(days, day) {
  const latest = days.length > 0 ? days[days.length - 1] : null;
  if (latest === day) return;
  if (latest === null || latest < day) {
    days.push(day);
    return;
  }
  if (days.includes(day)) return;
  days.push(day);
  days.sort();
}

// Every answer counts, in merge order, through the scheduler's own rule: `answerRule({level,
// right, at})` returns the card's new `{level, next}`. An answer is never taken as given later
// than `nowSeconds`, the reader's own clock: a device whose clock runs ahead cannot put a card's
// due time or a study day into the reader's future.
function applyAnswer(state, entry, answerRule, nowSeconds) {
  const progress = state.progress[entry.mode];
  // A table has no prototype, so a card's record is read without an own-property check.
  const record = progress[entry.card];
  const before = record !== undefined ? record.lvl : 0;
  const at = entry.at > nowSeconds ? nowSeconds : entry.at;
  const { level, next } = answerRule({ level: before, right: entry.right, at });
  progress[entry.card] = { lvl: level, next };
  const seen = entry.before !== undefined && entry.after !== undefined;
  state.history.push({
    t: at, deck: entry.deck, card: entry.card, mode: entry.mode, right: entry.right,
    before: seen ? entry.before : before, after: seen ? entry.after : level,
  });
  addStreakDay(state.streakDays, utcDay(at));
}

function moveProgress(state, from, to) {
  for (const mode of SYNC_MODES) {
    const progress = state.progress[mode];
    if (!has(progress, from)) continue;
    progress[to] = progress[from];
    delete progress[from];
  }
}

function applyDeckChange(state, entry) {
  const deck = has(state.decks, entry.deck) ? state.decks[entry.deck] : null;
  switch (entry.op) {
    case 'deck.create':
      if (deck) {
        deck.titles = copyMeanings(entry.titles);
        return;
      }
      state.decks[entry.deck] = { titles: copyMeanings(entry.titles), cards: table(), order: [], recordings: table() };
      delete state.deletedDecks[entry.deck];
      if (!state.deckOrder.includes(entry.deck)) state.deckOrder.push(entry.deck);
      return;
    case 'deck.rename':
      if (deck) deck.titles = copyMeanings(entry.titles);
      return;
    case 'deck.delete':
      // Progress of the deck's texts stays, as when a deck is deleted on one device.
      delete state.decks[entry.deck];
      delete state.deletedCards[entry.deck];
      state.deletedDecks[entry.deck] = clockOf(entry);
      state.deckOrder = state.deckOrder.filter((id) => id !== entry.deck);
      return;
    case 'deck.order':
      state.deckOrder = reorder(state.deckOrder, entry.decks);
      return;
    default:
  }
}

// The listed keys that are present, in the listed order, then the present ones the list does not
// name (added meanwhile on another device) in their old order.
function reorder(current, listed) {
  const present = new Set(current);
  const first = [...new Set(listed)].filter((key) => present.has(key));
  const named = new Set(first);
  return first.concat(current.filter((key) => !named.has(key)));
}

function markCardDeleted(state, deckId, card, entry) {
  if (!has(state.deletedCards, deckId)) state.deletedCards[deckId] = table();
  state.deletedCards[deckId][card] = clockOf(entry);
}

function unmarkCardDeleted(state, deckId, card) {
  if (has(state.deletedCards, deckId)) delete state.deletedCards[deckId][card];
}

// Card changes in a deck that does not exist (never created here, or deleted) are ignored. An
// edit and a delete of one card: the later one in merge order wins. An edit after the delete
// brings the card back; a delete after the edit removes it, and its tombstone keeps it removed
// whatever older entries arrive later.
function applyCardChange(state, entry) {
  if (!has(state.decks, entry.deck)) return;
  const deck = state.decks[entry.deck];
  switch (entry.op) {
    case 'card.put':
      if (!has(deck.cards, entry.card)) deck.order.push(entry.card);
      deck.cards[entry.card] = copyMeanings(entry.meanings);
      if (has(entry, 'recording')) deck.recordings[entry.card] = { name: entry.recording, dev: entry.dev };
      else delete deck.recordings[entry.card];
      unmarkCardDeleted(state, entry.deck, entry.card);
      return;
    case 'card.rename': {
      if (!has(deck.cards, entry.card) || entry.to === entry.card || has(deck.cards, entry.to)) return;
      deck.cards[entry.to] = deck.cards[entry.card];
      delete deck.cards[entry.card];
      if (has(deck.recordings, entry.card)) deck.recordings[entry.to] = deck.recordings[entry.card];
      delete deck.recordings[entry.card];
      deck.order = deck.order.map((key) => (key === entry.card ? entry.to : key));
      moveProgress(state, entry.card, entry.to);
      if (has(state.list, entry.card)) {
        if (has(state.list, entry.to)) {
          state.listOrder = state.listOrder.filter((key) => key !== entry.card);
        } else {
          state.list[entry.to] = state.list[entry.card];
          state.listOrder = state.listOrder.map((key) => (key === entry.card ? entry.to : key));
        }
        delete state.list[entry.card];
      }
      unmarkCardDeleted(state, entry.deck, entry.to);
      return;
    }
    case 'card.delete':
      delete deck.cards[entry.card];
      delete deck.recordings[entry.card];
      deck.order = deck.order.filter((key) => key !== entry.card);
      markCardDeleted(state, entry.deck, entry.card, entry);
      return;
    case 'card.order':
      deck.order = reorder(deck.order, entry.cards);
      return;
    default:
  }
}

// A card put on the list goes to its end (one already on it keeps its place), so the list's order
// is that of the entries that put its cards there, on every device.
function applyListChange(state, entry) {
  if (entry.op === 'list.put') {
    if (!has(state.list, entry.card)) state.listOrder.push(entry.card);
    state.list[entry.card] = copyMeanings(entry.meanings);
    delete state.listRemoved[entry.card];
  } else {
    if (has(state.list, entry.card)) state.listOrder = state.listOrder.filter((key) => key !== entry.card);
    delete state.list[entry.card];
    state.listRemoved[entry.card] = clockOf(entry);
  }
}

// A seed never overrides what the synced state already knows of the card: answers build on the
// first knowledge of it, on whichever device that came from.
function applySeed(state, entry) {
  const progress = state.progress[entry.mode];
  if (!has(progress, entry.card)) progress[entry.card] = { lvl: entry.lvl, next: entry.next };
}

// A reset drops the progress of both modes, the history and the study days that come before it in
// merge order, on whichever device they were made; own decks and the personal list stay, as they
// do on the device that reset. Answers after it count as usual.
function applyReset(state, entry) {
  for (const mode of SYNC_MODES) state.progress[mode] = table();
  state.history = [];
  state.streakDays = [];
  state.reset = { t: entry.t, c: entry.c, dev: entry.dev, seq: entry.seq };
}

function applyEntry(state, entry, answerRule, nowSeconds) {
  if (entry.op === 'answer') applyAnswer(state, entry, answerRule, nowSeconds);
  else if (entry.op === 'reset') applyReset(state, entry);
  else if (entry.op === 'progress.seed') applySeed(state, entry);
  else if (entry.op.startsWith('deck.')) applyDeckChange(state, entry);
  else if (entry.op.startsWith('card.')) applyCardChange(state, entry);
  else applyListChange(state, entry);
  state.last = { t: entry.t, c: entry.c, dev: entry.dev, seq: entry.seq };
  const seen = has(state.devices, entry.dev) ? state.devices[entry.dev] : { through: 0, max: 0 };
  const max = Math.max(seen.max, entry.seq);
  const through = entry.seq === seen.through + 1 && seen.max === seen.through ? entry.seq : seen.through;
  state.devices[entry.dev] = { through, max };
}

// A deep copy that keeps the maps without a prototype.
function cloneState(value) {
  if (Array.isArray(value)) return value.map(cloneState);
  if (value === null || typeof value !== 'object') return value;
  const copy = Object.getPrototypeOf(value) === null ? table() : {};
  for (const key of Object.keys(value)) copy[key] = cloneState(value[key]);
  return copy;
}

// The reader's clock in whole seconds; without one (`now` not given) no answer time is held back.
const readerSeconds = (now) => (Number.isFinite(now) ? Math.floor(now / 1000) : Infinity);

// The synced state of a set of entries: every entry of every device, each once, applied in merge
// order to the empty state. The same set gives the same state on every device, as long as no
// answer is stamped after the reader's clock `now` (ms).
export function buildSyncedState(entries, { answerRule, now }) {
  const state = emptySyncedState();
  const nowSeconds = readerSeconds(now);
  for (const entry of orderEntries(entries).entries) applyEntry(state, entry, answerRule, nowSeconds);
  return state;
}

// Applies entries to a state in place, without a copy: for a state being built from the start, in
// steps. The entries are in merge order, each once (as orderEntries gives them), and come after
// every entry already applied, so that the steps together give the same state as buildSyncedState.
export function replaySyncedEntries(state, orderedEntries, { answerRule, now }) {
  const nowSeconds = readerSeconds(now);
  for (const entry of orderedEntries) applyEntry(state, entry, answerRule, nowSeconds);
  return state;
}

// Brings a state up to date with entries read since it was built, without replaying the older
// ones, when that gives the same state as a replay: every new entry comes after the state's last
// one in merge order and continues its device's numbering. Entries already applied are passed
// over. Null when a new entry belongs before ones already applied (a device that was offline, a
// file that arrived late): the caller then builds the state again from all entries.
export function extendSyncedState(state, entries, { answerRule, now }) {
  const fresh = orderEntries(entries).entries.filter((entry) => {
    const seen = has(state.devices, entry.dev) ? state.devices[entry.dev] : null;
    return !seen || entry.seq > seen.through;
  });
  for (const entry of fresh) {
    const seen = has(state.devices, entry.dev) ? state.devices[entry.dev] : null;
    if (seen && entry.seq <= seen.max) return null;
    if (state.last && compareEntries(entry, state.last) <= 0) return null;
  }
  const next = cloneState(state);
  const nowSeconds = readerSeconds(now);
  for (const entry of fresh) applyEntry(next, entry, answerRule, nowSeconds);
  return next;
}

// --- A state kept between runs -----------------------------------------------------------------
// A synced state written out as JSON and read back at a later start: its maps become maps without
// a prototype again, and every part is checked, so that a damaged or hand-edited copy reads as
// none (null) and the caller builds the state from the journals instead. The history is not kept:
// a state read back holds none, and answers merged later form its history from there.

const isClock = (value) => isPlainObject(value) && isWhole(value.t) && isWhole(value.c);
const isDaysList = (value) => isTextList(value) && value.every((day) => /^\d{4}-\d{2}-\d{2}$/.test(day));

// A map of the state: every member passes `check`; null when one does not.
function tableOf(value, check) {
  if (!isPlainObject(value)) return null;
  const copy = table();
  for (const key of Object.keys(value)) {
    const member = check(value[key]);
    if (member === null) return null;
    copy[key] = member;
  }
  return copy;
}

function progressRecord(value) {
  return isPlainObject(value) && isWhole(value.lvl) && isWhole(value.next) ? { lvl: value.lvl, next: value.next } : null;
}

function recordingRecord(value) {
  return isPlainObject(value) && isRecordingName(value.name) && isText(value.dev) && DEVICE_ID_PATTERN.test(value.dev)
    ? { name: value.name, dev: value.dev } : null;
}

function deckRecord(value) {
  if (!isPlainObject(value) || !isMeanings(value.titles) || !isTextList(value.order)) return null;
  const cards = tableOf(value.cards, (meanings) => (isMeanings(meanings) ? copyMeanings(meanings) : null));
  const recordings = tableOf(value.recordings, recordingRecord);
  if (!cards || !recordings) return null;
  return { titles: copyMeanings(value.titles), cards, order: value.order.slice(), recordings };
}

function deviceRecord(value) {
  return isPlainObject(value) && isWhole(value.through) && isWhole(value.max) && value.through <= value.max
    ? { through: value.through, max: value.max } : null;
}

const clockRecord = (value) => (isClock(value) ? { t: value.t, c: value.c } : null);

export function restoreSyncedState(value) {
  if (!isPlainObject(value) || !isPlainObject(value.progress)) return null;
  const last = value.last === null ? null
    : isClock(value.last) && isText(value.last.dev) && isWhole(value.last.seq)
      ? { t: value.last.t, c: value.last.c, dev: value.last.dev, seq: value.last.seq } : undefined;
  if (last === undefined) return null;
  const reset = value.reset === null || value.reset === undefined ? null
    : isClock(value.reset) && isText(value.reset.dev) && isWhole(value.reset.seq)
      ? { t: value.reset.t, c: value.reset.c, dev: value.reset.dev, seq: value.reset.seq } : undefined;
  if (reset === undefined) return null;
  const progress = table();
  for (const mode of SYNC_MODES) {
    progress[mode] = tableOf(value.progress[mode], progressRecord);
    if (!progress[mode]) return null;
  }
  const state = {
    last,
    devices: tableOf(value.devices, deviceRecord),
    progress,
    history: [],
    streakDays: isDaysList(value.streakDays) ? value.streakDays.slice() : null,
    decks: tableOf(value.decks, deckRecord),
    deckOrder: isTextList(value.deckOrder) ? value.deckOrder.slice() : null,
    deletedDecks: tableOf(value.deletedDecks, clockRecord),
    deletedCards: tableOf(value.deletedCards, (cards) => tableOf(cards, clockRecord)),
    list: tableOf(value.list, (meanings) => (isMeanings(meanings) ? copyMeanings(meanings) : null)),
    listOrder: isTextList(value.listOrder) ? value.listOrder.slice() : null,
    listRemoved: tableOf(value.listRemoved, clockRecord),
  };
  const { last: lastApplied, ...parts } = state;
  state.reset = reset;
  if (Object.values(parts).some((part) => part === null)) return null;
  // Entries applied without a last one cannot be.
  if (lastApplied === null && Object.keys(state.devices).length > 0) return null;
  // The list's order names each of its cards once, and nothing else.
  const listed = new Set(state.listOrder);
  if (listed.size !== state.listOrder.length || listed.size !== Object.keys(state.list).length ||
    !state.listOrder.every((card) => has(state.list, card))) return null;
  return state;
}
