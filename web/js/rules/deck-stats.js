// The figures of the statistics screen as plain functions of data: its route's deck and mode, the
// tab to mark, and how one deck's cards spread over the review levels.

const TOP_LEVEL = 5;
const STATS_MODES = Object.freeze(['flash', 'write']);

// `deck` and `mode` from the part of the fragment after "?"; the mode defaults to "flash".
export function statsRouteParams(fragment) {
  const text = String(fragment || '').replace(/^#/, '');
  const query = text.includes('?') ? text.slice(text.indexOf('?') + 1) : '';
  const params = new URLSearchParams(query);
  return { deck: params.get('deck') || '', mode: params.get('mode') || 'flash' };
}

// The tab to mark: the route's mode when it is one of the two, else none.
export function statsActiveTab(mode) {
  return STATS_MODES.includes(mode) ? mode : null;
}

// The deck's cards with the stored progress of the mode laid over their own level and due time.
export function mergeStoredProgress(cards, progress) {
  const merged = Object.create(null);  // keyed by card texts, "__proto__" among them
  for (const [key, card] of Object.entries(cards || {})) {
    const stored = progress && Object.prototype.hasOwnProperty.call(progress, key) ? progress[key] : null;
    const own = card && typeof card === 'object' ? card : {};
    merged[key] = stored && typeof stored === 'object'
      ? { lvl: stored.lvl, next: stored.next }
      : { lvl: own.lvl, next: own.next };
  }
  return merged;
}

// Counts of a card map { key: { lvl, next } } at `nowSeconds`: levels are capped at 5 and a
// missing level or due time counts as 0.
export function computeDeckStats(cards, nowSeconds) {
  const perLevel = [0, 0, 0, 0, 0, 0];
  let due = 0;
  let total = 0;
  for (const card of Object.values(cards || {})) {
    total += 1;
    const level = Math.max(0, Math.min(TOP_LEVEL, Math.floor(Number(card && card.lvl) || 0)));
    perLevel[level] += 1;
    if ((Number(card && card.next) || 0) <= nowSeconds) due += 1;
  }
  const learned = perLevel[TOP_LEVEL];
  return { total, perLevel, due, learned, inProgress: total - perLevel[0] - learned };
}
