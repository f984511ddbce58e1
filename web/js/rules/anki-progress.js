// A package's review history turned into this app's: one review-log entry per answer given in
// the other trainer, and the level each card reached on the ladder of rules/scheduler.js. Only
// the flip-card mode gets progress: the other trainer asks for recall, as a flip card does.
//
// The other trainer stores, with each answer, the interval it then chose: days when positive,
// seconds when negative (a learning step). An answer of "again" is wrong and, as here, puts the
// card back to the start (level 0); "hard", "good" and "easy" are right, and the card goes to the
// highest level whose interval on the ladder is no longer than the one it was given (at least 1):
//
//   interval given          level   ladder interval
//   under 10 minutes          1       1 minute
//   10 minutes to a day       2       10 minutes
//   1 to 3 days               3       1 day
//   4 to 13 days              4       4 days
//   14 days or more           5       14 days
//
// A card's due time is its last answer plus the ladder interval of its level, as if it had been
// answered here. Reschedules by hand (no answer given) are no answers and are passed over.
import { INTERVALS, STUDY_MODE_FLASH, unixSeconds } from './scheduler.js';

const DAY = 86400;
const MAX_ANKI_LEVEL = INTERVALS.length - 1;
// The kinds of review that are answers: learning, review, relearning, filtered ("cram").
const ANSWER_KINDS = new Set([0, 1, 2, 3]);

// The interval of a review in seconds: days when positive, seconds when negative.
export function ankiIntervalSeconds(interval) {
  const value = Number(interval);
  if (!Number.isFinite(value)) return 0;
  return value >= 0 ? value * DAY : -value;
}

// The level a right answer leaves a card at, for the interval the other trainer gave it.
export function levelForAnkiInterval(interval) {
  const seconds = ankiIntervalSeconds(interval);
  let level = 1;
  for (let candidate = 2; candidate <= MAX_ANKI_LEVEL; candidate += 1) {
    if (INTERVALS[candidate] <= seconds) level = candidate;
  }
  return level;
}

// One review as the host reads it ([time ms, note, ease, interval, kind]) when it is an answer:
// { t, note, right, interval }, else null.
function answerOf(review) {
  if (!Array.isArray(review) || review.length < 5) return null;
  const [timeMs, note, ease, interval, kind] = review;
  if (!Number.isSafeInteger(timeMs) || timeMs < 0 || !Number.isSafeInteger(note)) return null;
  if (!Number.isInteger(ease) || ease < 1 || ease > 4 || !ANSWER_KINDS.has(kind)) return null;
  return { t: unixSeconds(timeMs), note, right: ease > 1, interval };
}

// cards: the imported cards, each { deck (own deck id), key, note }. Returns { entries: review-log
// entries in time order, progress: { card key: { lvl, next } } } for the cards that were answered.
// A text imported into two decks keeps the progress of its latest answer.
export function ankiReviewHistory(reviews, cards) {
  const cardsOfNote = new Map();
  for (const card of cards) {
    if (!cardsOfNote.has(card.note)) cardsOfNote.set(card.note, []);
    cardsOfNote.get(card.note).push(card);
  }
  const answers = (Array.isArray(reviews) ? reviews : [])
    .map(answerOf)
    .filter((answer) => answer && cardsOfNote.has(answer.note))
    .sort((a, b) => a.t - b.t);
  const entries = [];
  const levels = new Map();  // card -> its level so far
  const progress = Object.create(null);
  const latest = Object.create(null);
  for (const answer of answers) {
    for (const card of cardsOfNote.get(answer.note)) {
      const before = levels.get(card) ?? 0;
      const after = answer.right ? levelForAnkiInterval(answer.interval) : 0;
      levels.set(card, after);
      entries.push({ t: answer.t, deck: card.deck, card: card.key, mode: STUDY_MODE_FLASH, right: answer.right, before, after });
      if (!(card.key in latest) || latest[card.key] <= answer.t) {
        latest[card.key] = answer.t;
        progress[card.key] = { lvl: after, next: answer.t + INTERVALS[after] };
      }
    }
  }
  return { entries, progress };
}
