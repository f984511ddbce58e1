// --- Reading own decks for the screens -----------------------------------------------------------

import { readContentJSON } from './content.js';
import { USER_DECKS_FILE, isDocumentUnreadable, loadUserDecks } from './store.js';
import { PERSONAL_DECK_ID, ownDeckStudyItems, ownHas, readOwnDecks } from '../rules/own-decks.js';
import { isPlainObject } from '../rules/plain-data.js';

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
  const [documentValue, shippedIds] = await Promise.all([loadUserDecks(), shippedIdsRead || loadShippedDeckIds()]);
  const unreadable = await isDocumentUnreadable(USER_DECKS_FILE);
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
      if (!ownHas(result, key) && ownHas(items, key)) result[key] = items[key];
    }
  }
}

// Whether a deck other than deckId, shipped or own, holds a card with this text.
export async function isCardTextInOtherDeck(deckId, key) {
  const shippedIds = await loadShippedDeckIds();
  const { decks } = await loadOwnDecks(Promise.resolve(shippedIds));
  if (decks.some((deck) => deck.id !== deckId && ownHas(deck.cards, key))) return true;
  const reads = shippedIds
    .filter((id) => id !== PERSONAL_DECK_ID)
    .map((id) => readContentJSON('data/flashcards/' + encodeURIComponent(id) + '.json').catch(() => null));
  for (const documentValue of await Promise.all(reads)) {
    const items = isPlainObject(documentValue) && ownHas(documentValue, 'items') ? documentValue.items : documentValue;
    if (isPlainObject(items) && ownHas(items, key)) return true;
  }
  return false;
}