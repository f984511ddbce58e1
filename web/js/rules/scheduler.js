// The learning engine's decisions as plain functions: the level ladder, which cards make up a
// session, which card comes next, what an answer does to a word and to the session, the guard
// against overlapping answers and the comparison of a typed answer. Nothing here touches the
// page or storage; the clock and the random source are passed in, so every rule is testable
// on its own. The open session (screens/trainer-session.js) carries the decisions out; the
// flip-card and writing screens draw them.

import { isPlainObject, setOwnMember } from './plain-data.js';

// Review interval in seconds after an answer that leaves a card at each level; every level of
// 5 or more uses the last one.
export const INTERVALS = Object.freeze([0, 60, 600, 86400, 345600, 1209600]);

// Two accepted answers are at least this far apart (absorbs double clicks and held keys); the
// writing check waits as long after a card is drawn.
export const SUBMIT_GUARD_MS = 500;

// Remembered wrong answers on the flip-card screen, oldest first.
const IGNORE_LIMIT = 3;

export const STUDY_MODE_FLASH = 'flash';
export const STUDY_MODE_WRITE = 'write';

// Deleted from typed answers and card keys before they are compared.
const ANSWER_IGNORED_CHARACTERS = /[.,!?;:()[\]{}"'«»\-_]/g;

export function intervalForLevel(level) {
  const index = Math.min(Math.max(Math.floor(Number(level) || 0), 0), INTERVALS.length - 1);
  return INTERVALS[index];
}

export function unixSeconds(clockMs) {
  return Math.floor(clockMs / 1000);
}

// The route's mode, "flash" when absent or empty; any other value is kept as given.
export function studyModeOf(mode) {
  return mode ? String(mode) : STUDY_MODE_FLASH;
}

// The size read from the route: a positive whole number in base 10, or null (absent, 0 or not
// a number), which means the learner still has to choose one.
export function parseSessionLimit(text) {
  if (text === null || text === undefined) return null;
  const limit = parseInt(String(text), 10);
  return Number.isFinite(limit) && limit > 0 ? limit : null;
}

// --- Texts of a deck and a card ----------------------------------------------------------------

export function deckTitleOf(metadata, lang, deckId) {
  const titles = (metadata && metadata.titles) || {};
  return titles[lang] || titles.de || deckId;
}

// The order in which a card's other meanings stand in for a missing one: German first (every
// shipped card has it), then English, French, Italian (own cards may carry any of them).
const FRONT_FALLBACK_LANGS = Object.freeze(['de', 'en', 'fr', 'it']);

// The text on a card's front and the language it is written in: the interface language, else
// the first meaning the card has in the fallback order; an empty text when it has none.
export function cardFront(card, lang) {
  const has = (code) => Boolean(card) && typeof card[code] === 'string' && card[code] !== '';
  if (has(lang)) return { text: card[lang], lang };
  const other = FRONT_FALLBACK_LANGS.find(has);
  return other ? { text: card[other], lang: other } : { text: '', lang };
}

// --- Session composition -----------------------------------------------------------------------

// Every card key in deck order, then stably sorted by due time (missing counts as 0): never
// studied cards first in deck order, then the studied ones from the earliest due to the latest.
function sortWordKeys(items) {
  const keys = Object.keys(items || {});
  const due = (key) => Number((items[key] && items[key].next) || 0);
  return keys
    .map((key, position) => ({ key, position, next: due(key) }))
    .sort((a, b) => a.next - b.next || a.position - b.position)
    .map((entry) => entry.key);
}

function listOrEmpty(value) {
  return Array.isArray(value) ? value.slice() : [];
}

// The session to run: a stored record is resumed (minus the keys the deck no longer holds),
// otherwise the first `limit` keys of the composition order are taken.
export function composeSession(items, limit, storedRecord) {
  const wordKeys = sortWordKeys(items);
  if (storedRecord && Array.isArray(storedRecord.cardIds)) {
    const held = (key) => Object.prototype.hasOwnProperty.call(items, key);
    return {
      wordKeys,
      sessionCards: storedRecord.cardIds.filter(held),
      history: listOrEmpty(storedRecord.history),
      ignore: listOrEmpty(storedRecord.ignore),
    };
  }
  return { wordKeys, sessionCards: wordKeys.slice(0, Math.max(0, limit)), history: [], ignore: [] };
}

export function sessionRecordOf(session) {
  return {
    cardIds: session.sessionCards.slice(),
    history: session.history.slice(),
    ignore: session.ignore.slice(),
  };
}

// --- Progress and card choice -------------------------------------------------------------------

export function remainingCards(sessionCards, history) {
  const done = new Set(history);
  return sessionCards.filter((key) => !done.has(key));
}

export function sessionProgress(sessionCards, history) {
  const done = history.length;
  const total = sessionCards.length;
  return { done, total, percent: total === 0 ? 0 : (done / total) * 100 };
}

function pickUniform(list, random) {
  const index = Math.min(Math.floor(random() * list.length), list.length - 1);
  return list[index];
}

// Flip-card screen: a random remaining card that was not just missed; when every remaining
// card was just missed, the first of them in session order.
export function chooseFlashCard(remaining, ignore, random) {
  if (remaining.length === 0) return null;
  const skipped = new Set(ignore);
  const candidates = remaining.filter((key) => !skipped.has(key));
  if (candidates.length === 0) return remaining[0];
  return pickUniform(candidates, random);
}

// Writing screen: any remaining card, the one just missed included.
export function chooseWritingCard(remaining, random) {
  if (remaining.length === 0) return null;
  return pickUniform(remaining, random);
}

// --- Effect of an answer -------------------------------------------------------------------------

// The ladder's rule for one answer given at `at` (seconds): a right answer climbs one level, a
// wrong one goes back to the bottom, and the card is due after its new level's interval. Sync
// replays every device's answers through it.
export function answerRule({ level, right, at }) {
  const next = right ? (Number(level) || 0) + 1 : 0;
  return { level: next, next: at + intervalForLevel(next) };
}

// What one answer does, by mode. Takes the session's lists and the card's level and returns the
// new ones together with the new due time and the sound effect; the inputs are not changed.
export function answerEffect({ mode, correct, key, level, nowSeconds, history, ignore, sessionCards }) {
  const writing = mode === STUDY_MODE_WRITE;
  const climbed = answerRule({ level, right: correct, at: nowSeconds });
  const result = {
    level: climbed.level,
    next: climbed.next,
    history: history.slice(),
    ignore: ignore.slice(),
    sessionCards: sessionCards.slice(),
    sound: correct ? 'correct' : 'wrong',
  };
  if (correct) {
    if (!result.history.includes(key)) result.history.push(key);
    result.ignore = result.ignore.filter((entry) => entry !== key);
  } else if (writing) {
    // A missed word goes to the back of the session and is asked again later.
    result.sessionCards = result.sessionCards.filter((entry) => entry !== key);
    result.sessionCards.push(key);
  } else {
    result.history = result.history.filter((entry) => entry !== key);
    result.ignore.push(key);
    if (result.ignore.length > IGNORE_LIMIT) result.ignore = result.ignore.slice(-IGNORE_LIMIT);
  }
  return result;
}

// --- The step of one answer ------------------------------------------------------------------------

// The mode an answer counts in, for its progress and its review-log line: "write" for the writing
// screen, "flash" for every other route mode (they all run the flip cards).
export function answerModeOf(mode) {
  return mode === STUDY_MODE_WRITE ? STUDY_MODE_WRITE : STUDY_MODE_FLASH;
}

function sessionListsOf(session) {
  return { sessionCards: session.sessionCards.slice(), history: session.history.slice(), ignore: session.ignore.slice() };
}

// What one answer changes, as a value: the card's level and due time and the session's lists,
// each before and after. The open session takes it with applyStep; taking the answer back is
// applying reversedStep(step). session: { items, sessionCards, history, ignore }; mode: the
// session's mode; at: the answer's time in whole seconds.
export function answerStep(session, key, mode, right, at) {
  const card = cardOf(session.items, key) || {};
  const answerMode = answerModeOf(mode);
  const lists = sessionListsOf(session);
  const effect = answerEffect({ mode: answerMode, correct: Boolean(right), key, level: card.lvl, nowSeconds: at, ...lists });
  return {
    key,
    mode: answerMode,
    right: Boolean(right),
    at,
    sound: effect.sound,
    before: { card: { lvl: card.lvl, next: card.next }, lists },
    after: {
      card: { lvl: effect.level, next: effect.next },
      lists: { sessionCards: effect.sessionCards, history: effect.history, ignore: effect.ignore },
    },
  };
}

// The card of that text, or null; only the map's own members are cards (a text may be "__proto__").
export function cardOf(items, key) {
  return Object.hasOwn(items, key) && isPlainObject(items[key]) ? items[key] : null;
}

// Lays the step's outcome over the session in place: the card's level and due time (a card the
// deck lost is made anew) and all three lists. Lists are copied, so a step can be applied again.
export function applyStep(session, step) {
  if (!cardOf(session.items, step.key)) setOwnMember(session.items, step.key, {});
  const card = session.items[step.key];
  card.lvl = step.after.card.lvl;
  card.next = step.after.card.next;
  session.sessionCards = step.after.lists.sessionCards.slice();
  session.history = step.after.lists.history.slice();
  session.ignore = step.after.lists.ignore.slice();
  return session;
}

// The same step the other way round: applied after the step, it gives back the session before it.
export function reversedStep(step) {
  return { ...step, before: step.after, after: step.before };
}

// --- Submission guard -------------------------------------------------------------------------

// Lets one answer through at a time and at most one per SUBMIT_GUARD_MS; `clock` returns
// milliseconds. enter() answers whether the call may proceed; leave() ends it. restart() starts
// the wait anew without an answer: a new card was drawn, and a key press meant for the one
// before must not answer it.
export function createSubmissionGuard(clock) {
  let inProgress = false;
  let lastAccepted = null;
  return {
    restart() {
      lastAccepted = clock();
    },
    enter() {
      const now = clock();
      if (inProgress) return false;
      if (lastAccepted !== null && now - lastAccepted < SUBMIT_GUARD_MS) return false;
      inProgress = true;
      lastAccepted = now;
      return true;
    },
    leave() {
      inProgress = false;
    },
    get busy() {
      return inProgress;
    },
  };
}

// --- Typed answers -------------------------------------------------------------------------------

// Unicode form C, lowercase, without the ignored punctuation, trimmed (no-break spaces and line
// breaks included). Inner spaces are kept as typed.
export function normalizeAnswer(text) {
  return String(text === null || text === undefined ? '' : text)
    .normalize('NFC')
    .toLowerCase()
    .replace(ANSWER_IGNORED_CHARACTERS, '')
    .trim();
}

// An empty answer is always wrong, even against a key made only of punctuation.
export function isAnswerRight(typed, expected) {
  const answer = normalizeAnswer(typed);
  return answer !== '' && answer === normalizeAnswer(expected);
}