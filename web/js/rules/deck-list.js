// The deck list's plain rules: deck ids and titles, descriptions, the learner's order with its
// tiers, and the share of mastered cards.

export const UNSORTED_DECK_RANK = 999;
const MASTERED_LEVEL = 5;

// --- Plain rules -------------------------------------------------------------------------------

export function deckIdFromFile(file) {
  return String(file).replace(/\.json$/, '');
}

// The deck's title in the interface language, else its German one, else the deck id.
export function deckDisplayTitle(metadata, deckId, lang) {
  const titles = metadata && metadata.titles;
  if (titles && typeof titles === 'object') {
    if (typeof titles[lang] === 'string' && titles[lang]) return titles[lang];
    if (typeof titles.de === 'string' && titles.de) return titles.de;
  }
  return deckId;
}

// A description is either one text for every language or one per language, with no fallback.
export function deckInfoText(metadata, lang) {
  const info = metadata && metadata.info;
  if (typeof info === 'string') return info;
  if (info && typeof info === 'object' && typeof info[lang] === 'string') return info[lang];
  return '';
}

export function deckSortValue(metadata) {
  const sort = metadata && metadata.sort;
  return typeof sort === 'number' && Number.isFinite(sort) ? sort : UNSORTED_DECK_RANK;
}

// The card map of a deck document: its items, or the whole document when it has none.
export function deckCardMap(deckFile) {
  if (!deckFile || typeof deckFile !== 'object') return {};
  if (Object.prototype.hasOwnProperty.call(deckFile, 'items')) {
    const items = deckFile.items;
    return items && typeof items === 'object' ? items : {};
  }
  return deckFile;
}

// Share of keys at level 5 or more, in whole percent with halves rounded up. A key's level is
// the stored one, else the deck's own, else 0. Integer arithmetic keeps 12.5 from becoming 12.
export function deckPercentage(keys, cards, progress) {
  if (!keys.length) return 0;
  let mastered = 0;
  for (const key of keys) {
    if (cardLevel(key, cards, progress) >= MASTERED_LEVEL) mastered += 1;
  }
  return Math.floor((200 * mastered + keys.length) / (2 * keys.length));
}

function cardLevel(key, cards, progress) {
  const own = Object.prototype.hasOwnProperty;
  if (progress && own.call(progress, key) && progress[key]) return Number(progress[key].lvl) || 0;
  if (cards && own.call(cards, key) && cards[key]) return Number(cards[key].lvl) || 0;
  return 0;
}

// Entries { id, sort, position, isPersonal } in screen order. With a stored arrangement the
// personal list leads and the others rank by stored position, or by sort value when the deck
// is not in it (both on one scale); without one, by sort value. Ties keep catalogue order.
export function orderDeckEntries(entries, storedOrder) {
  const stored = storedOrder && typeof storedOrder === 'object' ? storedOrder : {};
  const arranged = Object.keys(stored).length > 0;
  const rank = (entry) => {
    if (arranged && Object.prototype.hasOwnProperty.call(stored, entry.id)) {
      const position = Number(stored[entry.id]);
      if (Number.isFinite(position)) return position;
    }
    return entry.sort;
  };
  return entries
    .map((entry) => ({ entry, rank: rank(entry) }))
    .sort((a, b) => {
      if (arranged && a.entry.isPersonal !== b.entry.isPersonal) return a.entry.isPersonal ? -1 : 1;
      return a.rank - b.rank || a.entry.position - b.entry.position;
    })
    .map((ranked) => ranked.entry);
}

// Deck ids named by the ".json" links of a folder listing, in listing order, each once.
export function deckIdsFromListing(html) {
  const page = new DOMParser().parseFromString(html, 'text/html');
  const ids = [];
  for (const link of page.querySelectorAll('a[href]')) {
    const target = link.getAttribute('href');
    if (!target.endsWith('.json') || target.includes('index.json')) continue;
    let id = target.replace(/^\.\//, '').replace(/\.json$/, '');
    try {
      id = decodeURIComponent(id);
    } catch (err) {
      // A malformed escape is kept as written.
    }
    if (id && !ids.includes(id)) ids.push(id);
  }
  return ids;
}