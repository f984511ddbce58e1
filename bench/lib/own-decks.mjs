// The learner documents of the own decks benchmarks: one own deck of 10,000 cards, and an AppData
// document holding a progress entry in each mode for every one of those cards. Compact JSON, as
// the page itself stores it.
export const OWN_DECK_ID = 'own-benchmark0';
export const OWN_CARDS = 10000;

export function ownDeckText(word = (i) => `palavra própria n.º ${i}`) {
  const items = {};
  for (let i = 0; i < OWN_CARDS; ++i) {
    items[word(i)] = { de: `Bedeutung ${i}`, en: `meaning ${i}`, fr: `sens ${i}`, it: `significato ${i}`, lvl: 0, next: 0 };
  }
  const titles = { de: 'Eigene Wörter', en: 'Own words', fr: 'Mes mots', it: 'Parole mie' };
  return JSON.stringify({ [OWN_DECK_ID]: { _metadata: { titles, sort: 0 }, items } });
}

export function progressText(word = (i) => `palavra própria n.º ${i}`) {
  const progress = {}, progressWrite = {};
  for (let i = 0; i < OWN_CARDS; ++i) {
    progress[word(i)] = { lvl: i % 9, next: 1765800000 + i * 37 };
    progressWrite[word(i)] = { lvl: (i + 4) % 9, next: 1765800000 + i * 53 };
  }
  return JSON.stringify({ word_progress: progress, word_progress_write: progressWrite });
}
