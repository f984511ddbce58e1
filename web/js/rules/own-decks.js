// Own decks: the learner's decks and cards, kept in user_decks.json in the shipped deck format.
// The rules are plain functions (ids, card checks, reading a hand-edited document safely, the
// meaning fallback, the search); a card's progress lives in the AppData document
// (rules/app-data.js), and the reads and changes of the document are platform/own-decks-store.js.

import { isPlainObject } from './plain-data.js';

// Any id the app accepts: ASCII letters, digits, "_" and "-". Safe in a route, in a session key
// (whose parts are separated by ":") and as a member of the deck order.
const OWN_DECK_ID_PATTERN = /^[A-Za-z0-9_-]+$/;
// Ids the app makes itself: "own-" and ten lowercase letters or digits, e.g. "own-k3v9q0x2ma".
const OWN_DECK_ID_PREFIX = 'own-';
const OWN_DECK_ID_RANDOM_LENGTH = 10;
const OWN_DECK_ID_ALPHABET = 'abcdefghijklmnopqrstuvwxyz0123456789';
// The deck id of the personal word list (the document user_custom.json), which is no own deck.
export const PERSONAL_LIST_ID = 'user_custom';

export const OWN_CARD_TEXT_MAX_LENGTH = 500;
// The meaning shown when a card has none in the interface language: the first of these it has.
export const MEANING_LANGS = Object.freeze(['de', 'en', 'fr', 'it']);
// Own decks rank after every shipped deck on the deck list until the learner arranges them.
export const OWN_DECK_RANK_BASE = 1000;

export function ownHas(object, key) {
  return Object.prototype.hasOwnProperty.call(object, key);
}

// --- Ids ---------------------------------------------------------------------------------------

export function isAcceptableOwnDeckId(id, shippedIds) {
  if (typeof id !== 'string' || !OWN_DECK_ID_PATTERN.test(id)) return false;
  if (id === PERSONAL_LIST_ID) return false;
  // Names of the object prototype would turn into its members when used as keys.
  if (id in Object.prototype) return false;
  return !(shippedIds || []).includes(id);
}

// A new id that is none of takenIds; random() gives numbers in [0, 1).
export function makeOwnDeckId(takenIds, random) {
  const taken = new Set(takenIds || []);
  for (;;) {
    let id = OWN_DECK_ID_PREFIX;
    for (let i = 0; i < OWN_DECK_ID_RANDOM_LENGTH; i++) {
      const index = Math.min(Math.floor(random() * OWN_DECK_ID_ALPHABET.length), OWN_DECK_ID_ALPHABET.length - 1);
      id += OWN_DECK_ID_ALPHABET[index];
    }
    if (!taken.has(id)) return id;
  }
}

// --- Texts -------------------------------------------------------------------------------------

// Characters that show nothing (zero-width spaces and joiners, direction marks, fillers) count as
// blank at either end of a text, as spaces do: a title of only these would be a deck no one can
// see or click. At the end, variation selectors and tag characters are kept, since they finish the
// emoji or flag before them.
const BLANK = /^[\s\p{Default_Ignorable_Code_Point}]$/u;
const SELECTOR = /^[\uFE00-\uFE0F\u{E0020}-\u{E007F}\u{E0100}-\u{E01EF}]$/u;

// The character of text that ends at index end.
function charBefore(text, end) {
  const pair = end >= 2 && (text.charCodeAt(end - 1) & 0xfc00) === 0xdc00 && (text.charCodeAt(end - 2) & 0xfc00) === 0xd800;
  return text.slice(end - (pair ? 2 : 1), end);
}

// The text without blanks at either end; '' for null and undefined. Only the ends are looked at,
// so a text of megabytes costs no more than a short one.
export function trimOwnText(value) {
  const text = String(value === undefined || value === null ? '' : value);
  let start = 0;
  while (start < text.length) {
    const char = String.fromCodePoint(text.codePointAt(start));
    if (!BLANK.test(char)) break;
    start += char.length;
  }
  let end = text.length;
  while (end > start) {
    const char = charBefore(text, end);
    if (!BLANK.test(char)) break;
    end -= char.length;
  }
  // The selectors right after the last visible character belong to it.
  while (end < text.length) {
    const char = String.fromCodePoint(text.codePointAt(end));
    if (!SELECTOR.test(char)) break;
    end += char.length;
  }
  if (start >= end || start === text.length) return '';
  return start === 0 && end === text.length ? text : text.slice(start, end);
}

// Trimmed and in Unicode form C, so that one word typed two ways is one card.
function normalizeOwnText(text) {
  return trimOwnText(text).normalize('NFC');
}

// The number of characters (code points) in text, counted without copying it; once the count
// passes limit, counting stops and limit + 1 is returned, so that a text of megabytes costs no
// more than the limit.
export function ownTextLength(text, limit = Infinity) {
  let count = 0;
  for (let i = 0; i < text.length; i++) {
    if (count === limit) return limit + 1;
    const unit = text.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) i += 1;
    }
    count += 1;
  }
  return count;
}

// The first `count` characters of text, without copying more of it.
export function ownTextStart(text, count) {
  let end = 0;
  for (let seen = 0; seen < count && end < text.length; seen++) {
    const unit = text.charCodeAt(end);
    end += unit >= 0xd800 && unit <= 0xdbff && end + 1 < text.length && (text.charCodeAt(end + 1) & 0xfc00) === 0xdc00 ? 2 : 1;
  }
  return text.slice(0, end);
}

// The checked form of a card the learner typed: draft { text, meanings: { de, en, fr, it } };
// otherKeys are the deck's card texts except the one being edited. Returns { key, meanings } or
// { error } with one of "empty", "too_long", "duplicate", "no_meaning".
export function validateOwnCard(draft, otherKeys) {
  const key = normalizeOwnText(draft && draft.text);
  if (!key) return { error: 'empty' };
  if (ownTextLength(key, OWN_CARD_TEXT_MAX_LENGTH) > OWN_CARD_TEXT_MAX_LENGTH) return { error: 'too_long' };
  if ((otherKeys || []).includes(key)) return { error: 'duplicate' };
  const meanings = {};
  const given = (draft && draft.meanings) || {};
  for (const lang of MEANING_LANGS) {
    const meaning = normalizeOwnText(given[lang]);
    if (meaning) meanings[lang] = meaning;
  }
  if (!Object.keys(meanings).length) return { error: 'no_meaning' };
  return { key, meanings };
}

// A deck title: trimmed, not empty. Returns { title } or { error: "empty" | "too_long" }.
export function validateOwnDeckTitle(text) {
  const title = normalizeOwnText(text);
  if (!title) return { error: 'empty' };
  if (ownTextLength(title, OWN_CARD_TEXT_MAX_LENGTH) > OWN_CARD_TEXT_MAX_LENGTH) return { error: 'too_long' };
  return { title };
}

// --- Documents ---------------------------------------------------------------------------------

// The title stands for every interface language: the learner wrote it once.
export function ownTitles(title) {
  const titles = {};
  for (const lang of MEANING_LANGS) titles[lang] = title;
  return titles;
}

export function newOwnDeckDocument(title, sort) {
  return { _metadata: { titles: ownTitles(title), sort }, items: {} };
}

// The sort value after every own deck's.
export function nextOwnDeckSort(decks) {
  let highest = -1;
  for (const deck of decks) highest = Math.max(highest, deck.sort);
  return highest + 1;
}

// A card as stored: its meanings in de, en, fr, it order, then level and due time 0 (the
// learner's progress lives in the AppData document, like that of every shipped card).
// A card brought with its recording names the file in the deck's media folder under `recording`.
export function ownCardDocument(meanings, recording = null) {
  const card = {};
  for (const lang of MEANING_LANGS) {
    if (typeof meanings[lang] === 'string' && meanings[lang]) card[lang] = meanings[lang];
  }
  if (ownRecordingName(recording)) card.recording = recording;
  card.lvl = 0;
  card.next = 0;
  return card;
}

// items with the card under newKey: in the place of oldKey when it is edited (null for a new
// card, which goes last). Other members are kept as they stand.
export function putOwnCard(items, oldKey, newKey, card) {
  const entries = [];
  let placed = false;
  for (const [key, value] of Object.entries(items || {})) {
    if (oldKey !== null && key === oldKey) {
      entries.push([newKey, card]);
      placed = true;
    } else if (key !== newKey) {
      entries.push([key, value]);
    }
  }
  if (!placed) entries.push([newKey, card]);
  return Object.fromEntries(entries);
}

export function removeOwnCard(items, key) {
  return Object.fromEntries(Object.entries(items || {}).filter(([each]) => each !== key));
}

// The own decks of a stored document that can be shown, in the document's order, and the ids
// of the members that cannot (a bad or taken id, a deck or card map that is not an object).
// Cards keep only their meanings that are texts; a card that is not an object is left out.
// Nothing here changes the document, so a save of another deck writes the rest back as it was.
export function readOwnDecks(documentValue, shippedIds) {
  const decks = [];
  const rejected = [];
  if (!isPlainObject(documentValue)) return { decks, rejected };
  let position = 0;
  for (const [id, value] of Object.entries(documentValue)) {
    if (!isAcceptableOwnDeckId(id, shippedIds) || !isPlainObject(value)) {
      rejected.push(id);
      continue;
    }
    const items = ownHas(value, 'items') ? value.items : {};
    if (!isPlainObject(items)) {
      rejected.push(id);
      continue;
    }
    const metadata = isPlainObject(value._metadata) ? value._metadata : {};
    const sort = typeof metadata.sort === 'number' && Number.isFinite(metadata.sort) ? metadata.sort : position;
    decks.push({ id, titles: ownTitleMap(metadata.titles), sort, cards: ownCardMeanings(items), recordings: ownCardRecordings(items) });
    position += 1;
  }
  return { decks, rejected };
}

// key -> { de, en, fr, it } of the texts among a stored card's meanings. The map has no
// prototype, so that any card text, "__proto__" too, is simply a key; a deck may hold thousands.
function ownCardMeanings(items) {
  const cards = Object.create(null);
  for (const key of Object.keys(items)) {
    const card = items[key];
    if (!key || !isPlainObject(card)) continue;
    const meanings = {};
    for (const lang of MEANING_LANGS) {
      const meaning = card[lang];
      if (typeof meaning === 'string' && meaning) meanings[lang] = meaning;
    }
    cards[key] = meanings;
  }
  return cards;
}

// The file names an import stores recordings under: letters, digits, '-' and '_', then the
// extension of a sound the app plays. Anything else (a hand-edited path) is not a recording.
const OWN_RECORDING_NAME = /^[A-Za-z0-9_-]{1,200}\.(?:mp3|ogg|oga|opus|wav)$/;

// The card's recording file name, or null when it has none that can be used.
export function ownRecordingName(value) {
  return typeof value === 'string' && OWN_RECORDING_NAME.test(value) ? value : null;
}

// Where the page asks for an own deck's recording: the host serves the deck's media folder.
export function ownRecordingPath(deckId, name) {
  return 'media/' + encodeURIComponent(deckId) + '/' + name;
}

// key -> recording file name, for the cards that have one.
function ownCardRecordings(items) {
  const recordings = Object.create(null);
  for (const key of Object.keys(items)) {
    const name = isPlainObject(items[key]) ? ownRecordingName(items[key].recording) : null;
    if (key && name) recordings[key] = name;
  }
  return recordings;
}

function ownTitleMap(titles) {
  const map = {};
  if (!isPlainObject(titles)) return map;
  // A stored title that shows nothing is no title: the deck is then shown by another or its id.
  for (const lang of MEANING_LANGS) {
    const title = typeof titles[lang] === 'string' ? trimOwnText(titles[lang]) : '';
    if (title) map[lang] = title;
  }
  return map;
}

// The title in the interface language, else the first it has in de, en, fr, it, else the id.
export function ownDeckTitle(deck, lang) {
  return ownCardMeaning(deck.titles, lang) || deck.id;
}

// --- Meanings ----------------------------------------------------------------------------------

// The meaning in the interface language, else the first the card has in de, en, fr, it.
export function ownCardMeaning(card, lang) {
  if (!card) return '';
  if (typeof card[lang] === 'string' && card[lang]) return card[lang];
  for (const each of MEANING_LANGS) {
    if (typeof card[each] === 'string' && card[each]) return card[each];
  }
  return '';
}

// The deck's cards as the trainer studies them: the meanings the card has (the trainer fills a
// missing one and names the language it shows), level and due time 0 (stored progress is laid
// over later).
export function ownDeckStudyItems(deck) {
  const items = Object.create(null);
  for (const key of Object.keys(deck.cards)) {
    const card = deck.cards[key];
    const study = {};
    for (const lang of MEANING_LANGS) if (typeof card[lang] === 'string' && card[lang]) study[lang] = card[lang];
    const recording = deck.recordings ? deck.recordings[key] : undefined;
    if (recording) study.recording = ownRecordingPath(deck.id, recording);
    study.lvl = 0;
    study.next = 0;
    items[key] = study;
  }
  return items;
}

// Whether the study card came from an own deck although the session's deck is another one (the
// personal list): such a card plays its own recording, else its spoken text, as in its deck.
export function isOwnStudyCard(card) {
  return isPlainObject(card) && card.own === true;
}

// --- Search ------------------------------------------------------------------------------------

// What a search compares: lowercase and without accents, so that "chavena" and "CHÁVENA" both
// find "a chávena" and a query typed with accents finds a card written without them.
export function ownSearchText(text) {
  return normalizeOwnText(text).normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

// [{ key, card, text }] in card order, text being what a search looks in; built once per opening.
export function ownCardSearchIndex(cards) {
  return Object.entries(cards || {}).map(([key, card]) => {
    const parts = [key];
    for (const lang of MEANING_LANGS) if (card[lang]) parts.push(card[lang]);
    return { key, card, text: ownSearchText(parts.join('\n')) };
  });
}

// The entries whose text or meanings contain the query, ignoring case and accents; all for an
// empty query.
export function filterOwnCards(index, query) {
  const wanted = ownSearchText(query);
  if (!wanted) return index;
  return index.filter((entry) => entry.text.includes(wanted));
}