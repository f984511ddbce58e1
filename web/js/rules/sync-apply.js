// Between the learner's documents and the sync journal, in both directions: which journal
// operations a change of a document stands for, what a device that joins brings along, and how
// a newly merged state changes the documents. Plain functions of data; the clock, the sequence
// numbers and every read and write belong to platform/sync.js.

import { progressMember } from './app-data.js';
import { isPlainObject } from './plain-data.js';
import { SYNC_MODES } from './sync-merge.js';
import { ownRecordingName } from './own-decks.js';

const MEANING_LANGUAGES = Object.freeze(['de', 'en', 'fr', 'it']);
const DAY_MS = 24 * 60 * 60 * 1000;

const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);
const sameJSON = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// The meanings (or titles) of a stored card or deck: its texts of the four languages, in order.
function meaningsOf(value) {
  const meanings = {};
  if (!isPlainObject(value)) return meanings;
  for (const lang of MEANING_LANGUAGES) {
    if (typeof value[lang] === 'string') meanings[lang] = value[lang];
  }
  return meanings;
}

// A stored card as the journal sees it: its meanings and its recording's file name (null when it
// has none that can be used).
function syncedCardOf(card) {
  return { meanings: meaningsOf(card), recording: ownRecordingName(card.recording) };
}

// The card.put operation of a card as syncedCardOf sees it; `recording` only when it has one.
function putOperation(deckId, text, card) {
  const operation = { op: 'card.put', deck: deckId, card: text, meanings: card.meanings };
  if (card.recording) operation.recording = card.recording;
  return operation;
}

// The own decks of a stored document as the journal sees them: id -> {titles, cards, sort},
// cards in their order. Members that are not decks are none of sync's business.
function decksOf(documentValue) {
  const decks = new Map();
  if (!isPlainObject(documentValue)) return decks;
  for (const [id, deck] of Object.entries(documentValue)) {
    if (!isPlainObject(deck)) continue;
    const items = has(deck, 'items') ? deck.items : {};
    if (!isPlainObject(items)) continue;
    const metadata = isPlainObject(deck._metadata) ? deck._metadata : {};
    const cards = new Map();
    for (const [text, card] of Object.entries(items)) {
      if (isPlainObject(card)) cards.set(text, syncedCardOf(card));
    }
    const sort = Number.isFinite(metadata.sort) ? metadata.sort : 0;
    decks.set(id, { titles: meaningsOf(metadata.titles), cards, sort });
  }
  return decks;
}

// Own deck ids in the learner's order (by `sort`, then as stored).
function deckOrderOf(decks) {
  return [...decks.entries()].map(([id, deck], index) => ({ id, sort: deck.sort, index }))
    .sort((a, b) => a.sort - b.sort || a.index - b.index)
    .map(({ id }) => id);
}

function cardOperations(deckId, before, after) {
  const operations = [];
  const removed = [...before.keys()].filter((text) => !after.has(text));
  const added = [...after.keys()].filter((text) => !before.has(text));
  // One text gone and one new in the same place is an edit of the card's text: its progress and
  // its place on the personal list go along with it on every device.
  const renamed = removed.length === 1 && added.length === 1 &&
    [...before.keys()].indexOf(removed[0]) === [...after.keys()].indexOf(added[0]);
  if (renamed) {
    operations.push({ op: 'card.rename', deck: deckId, card: removed[0], to: added[0] });
    if (!sameJSON(before.get(removed[0]), after.get(added[0]))) {
      operations.push(putOperation(deckId, added[0], after.get(added[0])));
    }
  } else {
    for (const text of removed) operations.push({ op: 'card.delete', deck: deckId, card: text });
    for (const text of added) operations.push(putOperation(deckId, text, after.get(text)));
  }
  for (const [text, card] of after) {
    if (before.has(text) && !sameJSON(before.get(text), card)) operations.push(putOperation(deckId, text, card));
  }
  // The order the operations above leave on the other devices: kept cards in their old order,
  // new ones at the end. Only a different order needs its own operation.
  const expected = renamed
    ? [...before.keys()].map((text) => (text === removed[0] ? added[0] : text))
    : [...before.keys()].filter((text) => after.has(text)).concat(added);
  if (!sameJSON(expected, [...after.keys()])) operations.push({ op: 'card.order', deck: deckId, cards: [...after.keys()] });
  return operations;
}

// The journal operations that turn the own decks document `before` into `after`.
export function ownDecksOperations(before, after) {
  const old = decksOf(before);
  const now = decksOf(after);
  const operations = [];
  for (const id of old.keys()) {
    if (!now.has(id)) operations.push({ op: 'deck.delete', deck: id });
  }
  for (const [id, deck] of now) {
    if (!old.has(id)) {
      operations.push({ op: 'deck.create', deck: id, titles: deck.titles });
      operations.push(...cardOperations(id, new Map(), deck.cards));
      continue;
    }
    if (!sameJSON(old.get(id).titles, deck.titles)) operations.push({ op: 'deck.rename', deck: id, titles: deck.titles });
    operations.push(...cardOperations(id, old.get(id).cards, deck.cards));
  }
  const oldOrder = deckOrderOf(old).filter((id) => now.has(id));
  const newOrder = deckOrderOf(now);
  const kept = newOrder.filter((id) => old.has(id));
  if (!sameJSON(oldOrder, kept)) operations.push({ op: 'deck.order', decks: newOrder });
  return operations;
}

const listOf = (value) => (Array.isArray(value) ? value.filter((text) => typeof text === 'string') : []);

// The journal operations that turn the personal list `before` into `after` (lists of card texts).
export function personalListOperations(before, after) {
  const old = new Set(listOf(before));
  const now = new Set(listOf(after));
  const operations = [];
  for (const text of old) if (!now.has(text)) operations.push({ op: 'list.remove', card: text });
  for (const text of now) if (!old.has(text)) operations.push({ op: 'list.put', card: text, meanings: {} });
  return operations;
}

// The answer operation of one review-log record, with the levels this device saw, which every
// device's log shows for it.
export function answerOperation(record) {
  return {
    op: 'answer', deck: record.deck, card: record.card, mode: record.mode, right: record.right, at: record.t,
    before: record.before, after: record.after,
  };
}

function progressOf(appData, mode) {
  const map = isPlainObject(appData) ? appData[progressMember(mode)] : null;
  return isPlainObject(map) ? map : {};
}

const isStoredProgress = (value) => isPlainObject(value) && Number.isSafeInteger(value.lvl) && value.lvl >= 0 &&
  Number.isSafeInteger(value.next) && value.next >= 0;

// What a device brings when it first syncs: its progress of both modes, its own decks and their
// order, and its personal list, as operations; the other devices then build on it.
export function joiningOperations({ appData, ownDecks, personalList }) {
  const operations = [];
  for (const mode of SYNC_MODES) {
    for (const [card, value] of Object.entries(progressOf(appData, mode))) {
      if (isStoredProgress(value)) operations.push({ op: 'progress.seed', card, mode, lvl: value.lvl, next: value.next });
    }
  }
  const decks = ownDecksOperations({}, ownDecks);
  if (decks.length > 0) operations.push(...decks, { op: 'deck.order', decks: deckOrderOf(decksOf(ownDecks)) });
  operations.push(...personalListOperations([], personalList));
  return operations;
}

// --- From a merged state to the documents --------------------------------------------------------
// A newly merged state changes only what differs from the state merged before it, so a change the
// learner made meanwhile, whose entry is not merged yet, is never undone.

const entriesOf = (map) => (map ? Object.entries(map) : []);

// Per mode, the cards whose synced progress changed: [[card, {lvl, next}], ...].
export function progressChanges(before, after) {
  const changes = {};
  for (const mode of SYNC_MODES) {
    const old = before ? before.progress[mode] : null;
    changes[mode] = entriesOf(after.progress[mode])
      .filter(([card, value]) => !old || !has(old, card) || !sameJSON(old[card], value))
      .map(([card, value]) => [card, { lvl: value.lvl, next: value.next }]);
  }
  return changes;
}

// The progress maps of the AppData document with the changes laid over them; null when they
// already hold every one.
export function applyProgressChanges(appData, changes) {
  const result = {};
  let changed = false;
  for (const mode of SYNC_MODES) {
    const map = { ...progressOf(appData, mode) };
    for (const [card, value] of changes[mode]) {
      if (has(map, card) && sameJSON(map[card], value)) continue;
      Object.defineProperty(map, card, { value, writable: true, enumerable: true, configurable: true });
      changed = true;
    }
    result[progressMember(mode)] = map;
  }
  return changed ? result : null;
}

function storedCard(meanings, recording, stored) {
  const card = {};
  for (const lang of MEANING_LANGUAGES) if (has(meanings, lang) && meanings[lang]) card[lang] = meanings[lang];
  if (recording) card.recording = recording.name;
  card.lvl = isPlainObject(stored) && Number.isFinite(stored.lvl) ? stored.lvl : 0;
  card.next = isPlainObject(stored) && Number.isFinite(stored.next) ? stored.next : 0;
  return card;
}

const setMember = (target, key, value) => Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });

const recordingNameOf = (deck, text) => (deck && deck.recordings && has(deck.recordings, text) ? deck.recordings[text].name : null);

// One deck of the document with the card changes between two merged versions of it laid over it.
// Without an earlier version (the first merge of this page), the deck's tombstones say which
// cards the document may still hold that were deleted elsewhere.
function mergeDeck(stored, before, after, tombstones) {
  const metadata = isPlainObject(stored && stored._metadata) ? { ...stored._metadata } : { sort: 0 };
  if (!before || !sameJSON(before.titles, after.titles)) metadata.titles = { ...after.titles };
  const items = isPlainObject(stored && stored.items) ? { ...stored.items } : {};
  const oldCards = before ? before.cards : tombstones || Object.create(null);
  for (const text of Object.keys(oldCards)) if (!has(after.cards, text)) delete items[text];
  for (const [text, meanings] of Object.entries(after.cards)) {
    const recording = has(after.recordings, text) ? after.recordings[text] : null;
    const changed = !has(oldCards, text) || !sameJSON(oldCards[text], meanings) || !has(items, text) ||
      recordingNameOf(before, text) !== (recording && recording.name);
    if (changed) setMember(items, text, storedCard(meanings, recording, items[text]));
  }
  let ordered = items;
  if (!before || !sameJSON(before.order, after.order)) {
    ordered = {};
    for (const text of after.order) if (has(items, text)) setMember(ordered, text, items[text]);
    for (const [text, card] of Object.entries(items)) if (!has(ordered, text)) setMember(ordered, text, card);
  }
  return { ...stored, _metadata: metadata, items: ordered };
}

// The own decks document with the changes between two merged states laid over it; null when
// nothing changes. The deck order becomes the decks' `sort`. Without an earlier state (`before`
// null), the tombstones of `after` stand for what was deleted.
export function applyOwnDeckChanges(documentValue, before, after) {
  const stored = isPlainObject(documentValue) ? documentValue : {};
  const result = { ...stored };
  const oldDecks = before ? before.decks : Object.create(null);
  const gone = before ? Object.keys(oldDecks) : Object.keys(after.deletedDecks);
  for (const id of gone) if (!has(after.decks, id)) delete result[id];
  for (const [id, deck] of Object.entries(after.decks)) {
    const old = has(oldDecks, id) ? oldDecks[id] : null;
    if (old && has(result, id) && sameJSON(old, deck)) continue;
    const tombstones = has(after.deletedCards, id) ? after.deletedCards[id] : null;
    setMember(result, id, mergeDeck(has(result, id) ? result[id] : null, old, deck, tombstones));
  }
  if (!before || !sameJSON(before.deckOrder, after.deckOrder)) {
    after.deckOrder.forEach((id, index) => {
      if (has(result, id) && isPlainObject(result[id]._metadata)) {
        result[id] = { ...result[id], _metadata: { ...result[id]._metadata, sort: index } };
      }
    });
  }
  return sameJSON(result, stored) ? null : result;
}

// The personal list with the additions and removals between two merged states, in the merged
// order; null when nothing changes. A card the document holds that the merged state does not know
// (put on the list here, its entry not merged yet) keeps its place after the merged ones.
export function applyPersonalListChanges(list, before, after) {
  const current = listOf(list);
  const old = before ? before.list : Object.create(null);
  const gone = before ? Object.keys(old) : Object.keys(after.listRemoved);
  const removed = new Set(gone.filter((text) => !has(after.list, text)));
  const kept = new Set(current.filter((text) => !removed.has(text)));
  for (const text of Object.keys(after.list)) if (!has(old, text)) kept.add(text);
  const merged = after.listOrder.filter((text) => kept.has(text));
  const named = new Set(merged);
  const result = merged.concat([...kept].filter((text) => !named.has(text)));
  return sameJSON(result, current) ? null : result;
}

// The review-log records of the other devices' answers not yet in this device's log. `answers`
// are the merged answer entries in merge order (one per record of `history`); `logged` says, per
// device, up to which sequence number its answers are in the log. Returns the records and the
// new `logged`.
export function answersToLog(answers, history, ownDevice, logged) {
  const through = { ...logged };
  const records = [];
  answers.forEach((entry, index) => {
    if (entry.dev === ownDevice || entry.seq <= (through[entry.dev] || 0)) return;
    records.push(history[index]);
    through[entry.dev] = entry.seq;
  });
  return { records, logged: through };
}

const dayText = (ms) => new Date(ms).toISOString().slice(0, 10);
const dayMs = (text) => Date.parse(text + 'T00:00:00Z');

// The streak with the synced study days: this device's own run of days and the synced ones
// together, counted back from the latest that is not after `today` (this device's UTC day,
// "YYYY-MM-DD"), so that a day stamped by a clock that runs ahead breaks no one's run. The record
// is unchanged when no synced day is newer or extends its run.
export function streakWithDays(record, days, today) {
  const all = new Set(days);
  if (record.lastDate && record.count > 0) {
    for (let i = 0; i < record.count; i += 1) all.add(dayText(dayMs(record.lastDate) - i * DAY_MS));
  }
  for (const day of all) if (day > today) all.delete(day);
  if (all.size === 0) return { count: record.count, lastDate: record.lastDate };
  const latest = [...all].sort().pop();
  let count = 0;
  while (all.has(dayText(dayMs(latest) - count * DAY_MS))) count += 1;
  return { count, lastDate: latest };
}

// --- Recordings of own decks -----------------------------------------------------------------------
// A card's recording is a file beside the documents. The device whose entry named it last offers
// it in its own folder of the sync folder; every device needs it in its data folder.

function addName(map, deckId, name) {
  if (!map.has(deckId)) map.set(deckId, new Set());
  map.get(deckId).add(name);
}

// What a merged state asks of this device's recordings: `offer`, the files it puts into its own
// folder, and `need`, the files its data folder must hold; each a Map deck id -> Set of names.
export function recordingsToFollow(state, ownDevice) {
  const offer = new Map();
  const need = new Map();
  for (const [deckId, deck] of Object.entries(state.decks)) {
    for (const { name, dev } of Object.values(deck.recordings)) {
      addName(need, deckId, name);
      if (dev === ownDevice) addName(offer, deckId, name);
    }
  }
  return { offer, need };
}

// The own decks that went between two merged states, whose recordings go with them. Without an
// earlier state (the first merge of this page), every deck the merged entries deleted.
export function decksGone(before, after) {
  const gone = before ? Object.keys(before.decks) : Object.keys(after.deletedDecks);
  return gone.filter((deckId) => !has(after.decks, deckId));
}
