// The learner's own decks: user_decks.json read for the screens and changed by the learner's
// verbs (create, rename and delete a deck; add, edit and delete a card). Each verb is one change,
// all or nothing: a deck's deletion takes its open sessions along, an edited card text its
// progress and its place in the personal list. The rules of the document are rules/own-decks.js.

import { readContentJSON } from './content.js';
import { removeOwnDeckRecordings } from './anki-packages.js';
import {
  DATA_FILE, appDataForChange, commitTogether, copyOf, inQueue, inQueues, isDocumentUnreadable, readDocument,
  writeDocument,
} from './documents.js';
import { PERSONAL_LIST_FILE, isLearnerChangeHeard, reportLearnerChange } from './learner-data.js';
import { moveCardProgress, removeDeckSessions } from '../rules/app-data.js';
import {
  PERSONAL_LIST_ID, makeOwnDeckId, newOwnDeckDocument, nextOwnDeckSort, ownCardDocument, ownDeckStudyItems, ownHas,
  ownTitles, putOwnCard, readOwnDecks, removeOwnCard, validateOwnCard,
} from '../rules/own-decks.js';
import { isPlainObject } from '../rules/plain-data.js';

// One object, own deck id -> deck document in the shipped deck format.
export const OWN_DECKS_FILE = 'user_decks.json';

// --- The document as stored -----------------------------------------------------------------------

// Never fails: a missing or damaged document reads as no own decks (a damaged one is kept aside
// before the next save replaces it).
export function readOwnDecksDocument() {
  return inQueue(OWN_DECKS_FILE, () => readDocument(OWN_DECKS_FILE, {}));
}

export function saveOwnDecksDocument(decks) {
  return changeOwnDecks((stored) => {
    for (const id of Object.keys(stored)) delete stored[id];
    Object.assign(stored, copyOf(decks));
  });
}

// One read-modify-write of the own decks document, run as a single unit in its queue;
// change(decks) edits it in place and its return value becomes the operation's result. A change
// that throws writes nothing.
export function changeOwnDecks(change) {
  return inQueue(OWN_DECKS_FILE, async () => {
    const decks = await readDocument(OWN_DECKS_FILE, {});
    const before = isLearnerChangeHeard() ? copyOf(decks) : null;
    const result = change(decks);
    await writeDocument(OWN_DECKS_FILE, decks);
    if (before) reportLearnerChange({ kind: 'ownDecks', before, after: copyOf(decks) });
    return result;
  });
}

// --- Reading own decks for the screens -----------------------------------------------------------

// The shipped deck ids of the content catalogue; none when the catalogue cannot be read.
export async function loadShippedDeckIds() {
  try {
    const catalogue = await readContentJSON('data/flashcards/index.json');
    const files = catalogue && Array.isArray(catalogue.decks) ? catalogue.decks : [];
    return files.map((item) => String(item && item.file).replace(/\.json$/, ''));
  } catch (error) {
    return [];
  }
}

// { decks, rejected, unreadable }: unreadable when the document is damaged as a whole.
export async function loadOwnDecks(shippedIdsRead) {
  const [documentValue, shippedIds] = await Promise.all([readOwnDecksDocument(), shippedIdsRead || loadShippedDeckIds()]);
  const unreadable = await isDocumentUnreadable(OWN_DECKS_FILE);
  return Object.assign(readOwnDecks(documentValue, shippedIds), { unreadable });
}

// The own deck of that id, or null.
export async function findOwnDeck(deckId) {
  const { decks } = await loadOwnDecks();
  return decks.find((deck) => deck.id === deckId) || null;
}

// Words saved to the personal list from own decks: adds to result (key -> study card) each of
// keys that it lacks and an own deck holds. Own decks are read only when a key is missing.
export async function addOwnCardsOfKeys(keys, result) {
  if (keys.every((key) => ownHas(result, key))) return;
  const { decks } = await loadOwnDecks();
  for (const deck of decks) {
    const items = ownDeckStudyItems(deck);
    for (const key of keys) {
      // Marked, so that the personal list plays it as its own deck does.
      if (!ownHas(result, key) && ownHas(items, key)) result[key] = Object.assign(items[key], { own: true });
    }
  }
}

// Whether a deck other than deckId, shipped or own, holds a card with this text.
export async function isCardTextInOtherDeck(deckId, key) {
  const shippedIds = await loadShippedDeckIds();
  const { decks } = await loadOwnDecks(Promise.resolve(shippedIds));
  if (decks.some((deck) => deck.id !== deckId && ownHas(deck.cards, key))) return true;
  const reads = shippedIds
    .filter((id) => id !== PERSONAL_LIST_ID)
    .map((id) => readContentJSON('data/flashcards/' + encodeURIComponent(id) + '.json').catch(() => null));
  for (const documentValue of await Promise.all(reads)) {
    const items = isPlainObject(documentValue) && ownHas(documentValue, 'items') ? documentValue.items : documentValue;
    if (isPlainObject(items) && ownHas(items, key)) return true;
  }
  return false;
}

// --- The learner's verbs --------------------------------------------------------------------------

// The stored deck document of that id inside the whole document; a deck removed meanwhile fails
// the change, which then writes nothing.
function storedOwnDeck(decks, deckId) {
  const stored = ownHas(decks, deckId) ? decks[deckId] : null;
  if (!isPlainObject(stored)) throw new Error('own deck ' + deckId + ' is gone');
  return stored;
}

// A new empty deck after every other; resolves with its id.
export async function createOwnDeck(title) {
  const shipped = await loadShippedDeckIds();
  return changeOwnDecks((decks) => {
    const existing = readOwnDecks(decks, shipped).decks;
    const made = makeOwnDeckId(Object.keys(decks).concat(shipped), Math.random);
    decks[made] = newOwnDeckDocument(title, nextOwnDeckSort(existing));
    return made;
  });
}

export function renameOwnDeck(deckId, title) {
  return changeOwnDecks((decks) => {
    const stored = storedOwnDeck(decks, deckId);
    if (!isPlainObject(stored._metadata)) stored._metadata = {};
    stored._metadata.titles = ownTitles(title);
  });
}

// The deck and its open sessions go in one change; the progress of its cards stays with their
// texts. Its recordings are removed after that: a crash in between leaves only files nobody
// names.
export async function deleteOwnDeck(deckId) {
  await inQueues([OWN_DECKS_FILE, DATA_FILE], async () => {
    const decks = await readDocument(OWN_DECKS_FILE, {});
    const before = isLearnerChangeHeard() ? copyOf(decks) : null;
    delete decks[deckId];
    const data = await appDataForChange();
    if (removeDeckSessions(data, deckId) > 0) {
      await commitTogether('checkpoint', { appData: data, documents: { [OWN_DECKS_FILE]: JSON.stringify(decks) } });
    } else {
      await writeDocument(OWN_DECKS_FILE, decks);
    }
    if (before) reportLearnerChange({ kind: 'ownDecks', before, after: copyOf(decks) });
  });
  await removeOwnDeckRecordings(deckId);
}

// A refusal of the card as the stored deck stands: an Error with cardError, one of the codes of
// validateOwnCard.
function cardRefused(code) {
  return Object.assign(new Error('card refused'), { cardError: code });
}

// Stores a card the learner typed (draft as validateOwnCard takes it): new when oldKey is null,
// else in the place of the card oldKey. An edited text takes its progress of both modes along,
// and its place in the personal list; both stay with the old text when another deck still holds
// it. All in one change. Resolves with the card's stored text.
export async function saveOwnCard(deckId, oldKey, draft) {
  const first = validateOwnCard(draft, []);
  if (first.error) throw cardRefused(first.error);
  const renamed = oldKey !== null && oldKey !== first.key;
  const keepOld = renamed ? await isCardTextInOtherDeck(deckId, oldKey) : true;
  return inQueues([OWN_DECKS_FILE, DATA_FILE, PERSONAL_LIST_FILE], async () => {
    const decks = await readDocument(OWN_DECKS_FILE, {});
    const before = isLearnerChangeHeard() ? copyOf(decks) : null;
    const stored = storedOwnDeck(decks, deckId);
    const items = isPlainObject(stored.items) ? stored.items : {};
    // Checked on the stored deck: it may have changed since the screen was drawn.
    const checked = validateOwnCard(draft, Object.keys(items).filter((key) => key !== oldKey));
    if (checked.error) throw cardRefused(checked.error);
    // An edited card keeps the recording it was imported with, under its new text too.
    const recording = oldKey !== null && isPlainObject(items[oldKey]) ? items[oldKey].recording : null;
    stored.items = putOwnCard(items, oldKey, checked.key, ownCardDocument(checked.meanings, recording));

    const documents = { [OWN_DECKS_FILE]: JSON.stringify(decks) };
    let appData;
    let list = null;
    let listBefore = null;
    if (renamed) {
      const data = await appDataForChange();
      if (moveCardProgress(data, oldKey, checked.key, keepOld)) appData = data;
      if (!keepOld) {
        listBefore = await readDocument(PERSONAL_LIST_FILE, []);
        list = followRenamedText(listBefore, oldKey, checked.key);
        if (list) documents[PERSONAL_LIST_FILE] = JSON.stringify(list);
      }
    }
    if (appData === undefined && list === null) await writeDocument(OWN_DECKS_FILE, decks);
    else await commitTogether('checkpoint', { appData, documents });
    if (before) reportLearnerChange({ kind: 'ownDecks', before, after: copyOf(decks) });
    if (list && isLearnerChangeHeard()) reportLearnerChange({ kind: 'personalList', before: listBefore, after: copyOf(list) });
    return checked.key;
  });
}

// The personal list with the old text replaced by the new one (or just gone when the list holds
// the new one already); null when the list does not hold the old text.
function followRenamedText(list, oldKey, newKey) {
  const place = Array.isArray(list) ? list.indexOf(oldKey) : -1;
  if (place < 0) return null;
  const next = list.slice();
  if (next.includes(newKey)) next.splice(place, 1);
  else next[place] = newKey;
  return next;
}

export function deleteOwnCard(deckId, key) {
  return changeOwnDecks((decks) => {
    const stored = storedOwnDeck(decks, deckId);
    stored.items = removeOwnCard(isPlainObject(stored.items) ? stored.items : {}, key);
  });
}
