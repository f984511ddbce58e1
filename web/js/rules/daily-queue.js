// Daily study under the adaptive scheduler: which cards of a deck are asked today and in which
// order. The cards that are due come first, the one the learner is least likely to recall first,
// since it is the one closest to being lost; then cards never studied, in deck order, as many as
// today's allowance of new cards leaves. A studied card that is not yet due is not asked. A
// session of 10, 20, 30 or all cards takes the front of that queue. The ladder composes its
// sessions in scheduler.js and is not touched by any of this.
import { composeSession } from './scheduler.js';
import { DAY_SECONDS } from './review-log.js';
import { isPlainObject } from './plain-data.js';

export const DEFAULT_NEW_CARDS_PER_DAY = 20;

// A card is studied once it has a due time; a card never answered has none (0 or missing).
function dueTimeOf(card) {
  const next = isPlainObject(card) ? Number(card.next) : 0;
  return next > 0 ? next : null;
}

// items: the deck's cards in deck order, card text -> its progress in the mode ({ lvl, next } and,
// once the model has seen it, its memory). options: now (seconds); recall(card, now), the model's
// predicted recall or null for a card without memory, which counts as the least likely of all;
// newCardsPerDay; newStartedToday, the cards of the allowance already started today.
// Returns { due, fresh, queue }: the due cards in asking order, the new cards allowed today in
// deck order, and both together.
export function dailyQueue(items, { now, recall, newCardsPerDay = DEFAULT_NEW_CARDS_PER_DAY, newStartedToday = 0 }) {
  const due = [];
  const neverStudied = [];
  Object.keys(items || {}).forEach((key, position) => {
    const card = items[key];
    const next = dueTimeOf(card);
    if (next === null) neverStudied.push(key);
    else if (next <= now) due.push({ key, position, next, recall: recall(card, now) ?? -1 });
  });
  due.sort((a, b) => a.recall - b.recall || a.next - b.next || a.position - b.position);
  const allowance = Math.max(0, Math.floor(newCardsPerDay) - Math.max(0, Math.floor(newStartedToday)));
  const fresh = neverStudied.slice(0, allowance);
  const dueKeys = due.map((entry) => entry.key);
  return { due: dueKeys, fresh, queue: dueKeys.concat(fresh) };
}

// The number of cards whose first answer in `mode` was given on the UTC day of `now`: the new
// cards already started today. entries: the review log's entries; cardKeys, when given, limits the
// count to those cards (one deck's).
export function newCardsStartedToday(entries, mode, now, cardKeys = null) {
  const today = Math.floor(now / DAY_SECONDS);
  const counted = cardKeys === null ? null : new Set(cardKeys);
  const firstAnswer = new Map();
  for (const entry of entries) {
    if (entry.mode !== mode || (counted && !counted.has(entry.card))) continue;
    const first = firstAnswer.get(entry.card);
    if (first === undefined || entry.t < first) firstAnswer.set(entry.card, entry.t);
  }
  let started = 0;
  for (const t of firstAnswer.values()) if (Math.floor(t / DAY_SECONDS) === today) started += 1;
  return started;
}

// The session to run, in the shape composeSession gives: a stored session is resumed as the
// ladder resumes one; otherwise the first `limit` cards of today's queue (Infinity for all).
export function composeDailySession(items, limit, storedRecord, options) {
  const { queue } = dailyQueue(items, options);
  if (storedRecord && Array.isArray(storedRecord.cardIds)) return { ...composeSession(items, 0, storedRecord), wordKeys: queue };
  return { wordKeys: queue, sessionCards: queue.slice(0, Math.max(0, limit)), history: [], ignore: [] };
}
