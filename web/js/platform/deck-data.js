// A deck ready to study: its cards read from the content (or the learner's own deck) with the
// stored progress of the mode laid over them, and the personal list's cards gathered from the
// decks of the catalogue.

import { readContent, readContentJSON } from './content.js';
import { getLang } from './i18n.js';
import { addOwnCardsOfKeys, findOwnDeck } from './own-decks-store.js';
import { loadAllWordProgress, loadPersonalList } from './learner-data.js';
import { PERSONAL_LIST_ID, ownDeckStudyItems, ownDeckTitle } from '../rules/own-decks.js';
import { isPlainObject } from '../rules/plain-data.js';
import { deckTitleOf } from '../rules/scheduler.js';

const PERSONAL_LIST_SOURCES_PATH = 'data/flashcards/index.json';

function deckDocumentPath(deckId) {
  // The id comes from the fragment; encoded, it can only ever name a file in the deck folder.
  return 'data/flashcards/' + encodeURIComponent(deckId) + '.json';
}

// The card map of a deck document: its items, or the document itself when it has none.
function cardMapOf(documentValue) {
  if (!isPlainObject(documentValue)) throw new Error('deck document is not an object');
  if (Object.prototype.hasOwnProperty.call(documentValue, 'items')) {
    return isPlainObject(documentValue.items) ? documentValue.items : {};
  }
  const bare = Object.create(null);  // card texts as keys: "__proto__" is a card like any other
  for (const [key, card] of Object.entries(documentValue)) {
    if (key !== '_metadata') bare[key] = card;
  }
  return bare;
}

function copyCards(cards) {
  const copy = {};
  for (const [key, card] of Object.entries(cards)) copy[key] = Object.assign({}, card);
  return copy;
}

// --- Loading ------------------------------------------------------------------------------------

// A shipped deck's document, else the learner's own deck of that id ({ own }); a shipped id
// always names the shipped deck.
async function readDeckSource(deckId) {
  try {
    return { documentValue: await readContentJSON(deckDocumentPath(deckId)) };
  } catch (error) {
    const own = await findOwnDeck(deckId);
    if (!own) throw error;
    return { own };
  }
}

export async function loadDeckData(deckId, mode) {
  const source = await readDeckSource(deckId);
  if (source.own) {
    const own = source.own;
    return overlayProgress(ownDeckStudyItems(own), { titles: own.titles }, ownDeckTitle(own, getLang()), mode, true);
  }
  const documentValue = source.documentValue;
  let items = copyCards(cardMapOf(documentValue));
  const metadata = isPlainObject(documentValue._metadata) ? documentValue._metadata : { titles: {} };
  if (deckId === PERSONAL_LIST_ID) items = await buildPersonalListItems(await loadPersonalList());
  return overlayProgress(items, metadata, deckTitleOf(metadata, getLang(), deckId), mode, false);
}

async function overlayProgress(items, metadata, title, mode, ownDeck) {
  const progress = await loadAllWordProgress(mode);
  for (const key of Object.keys(items)) {
    if (!Object.prototype.hasOwnProperty.call(progress, key)) continue;
    const stored = progress[key] || {};
    items[key].lvl = stored.lvl;
    items[key].next = stored.next;
  }
  return { items, metadata, title, ownDeck };
}

// The personal list's cards, gathered from the other decks in catalogue order. A deck that
// cannot be read is skipped; anything else going wrong gives an empty deck.
export async function buildPersonalListItems(keys) {
  if (!Array.isArray(keys) || keys.length === 0) return {};
  try {
    const catalogue = await readContentJSON(PERSONAL_LIST_SOURCES_PATH);
    const deckIds = (catalogue.decks || [])
      .map((entry) => String(entry.file).replace(/\.json$/, ''))
      .filter((deckId) => deckId !== PERSONAL_LIST_ID);
    const texts = await Promise.all(deckIds.map((deckId) => readContent(deckDocumentPath(deckId)).catch(() => null)));
    const result = Object.create(null);  // keyed by card texts, whatever they are
    for (const text of texts) {
      if (text === null) continue;
      const cards = cardMapOf(JSON.parse(text));
      for (const key of keys) {
        if (Object.prototype.hasOwnProperty.call(result, key)) continue;
        if (!Object.prototype.hasOwnProperty.call(cards, key)) continue;
        result[key] = Object.assign({}, cards[key]);
      }
    }
    await addOwnCardsOfKeys(keys, result);
    return result;
  } catch (error) {
    console.error('buildPersonalListItems failed:', error);
    return {};
  }
}