// The adaptive scheduler's rules: a model of each card's memory in each mode, beside the level
// ladder of scheduler.js. The model itself is FSRS-6 from the ts-fsrs library, which the caller
// loads and hands in; this module only decides how the app's answers feed it and how its state
// is kept and read.
//
// A card's memory in a mode is what replaying its answers from the review log gives: a right
// answer counts as "good", a wrong one as "again", and the days between two answers are UTC
// calendar days (the days of the streak and the statistics). The state that replay ends in is
// kept in the card's progress entry, so an answer steps from it instead of replaying history:
//
//   s      stability in days (the time over which recall falls to 90 %)
//   d      difficulty, 1 to 10
//   last   the time of the last answer, in seconds
//   right  whether that answer was right
//   next   the due time: the start of the UTC day that lies the model's interval after the day of
//          the last answer, the interval being the one at which the predicted recall falls to the
//          desired retention, at most the longest interval
//   lvl    the ladder's level of that interval, by the table of the package import: 0 after a
//          wrong answer, else the highest rung whose ladder interval is no longer than the
//          interval; the level bars, the statistics and older versions of the app read it
//
// The due time depends only on the state and the parameters, so a change of desired retention
// or longest interval moves every due time without replaying anything. Intervals are the model's
// own: the library's schedulers can also keep its four grades' intervals apart, which matters
// only where a learner sees four buttons, and would push the hardest cards below the desired
// retention.
import { INTERVALS } from './scheduler.js';
import { levelForAnkiInterval } from './anki-progress.js';
import { DAY_SECONDS, HISTORY_MODES } from './review-log.js';
import { isPlainObject, setOwnMember } from './plain-data.js';

export const DESIRED_RETENTION_MIN = 0.7;
export const DESIRED_RETENTION_MAX = 0.97;
export const DEFAULT_DESIRED_RETENTION = 0.9;
export const DEFAULT_LONGEST_INTERVAL_DAYS = 3 * 365;
// The longest interval the model itself allows (its largest stability), a hundred years.
export const LONGEST_INTERVAL_LIMIT_DAYS = 36500;

// The model's grades for the two answers the app knows (the library's numbering).
const GRADE_AGAIN = 1;
const GRADE_GOOD = 3;

// The adaptive scheduler's parameters, checked: desired retention (a share, 0.70 to 0.97),
// longest interval in whole days, and the model's 21 weights (null for the library's defaults).
// Throws a RangeError naming the first value out of range.
export function memoryParameters({
  desiredRetention = DEFAULT_DESIRED_RETENTION,
  longestIntervalDays = DEFAULT_LONGEST_INTERVAL_DAYS,
  weights = null,
} = {}) {
  if (typeof desiredRetention !== 'number' || !(desiredRetention >= DESIRED_RETENTION_MIN && desiredRetention <= DESIRED_RETENTION_MAX)) {
    throw new RangeError(`desired retention ${desiredRetention} is not between ${DESIRED_RETENTION_MIN} and ${DESIRED_RETENTION_MAX}`);
  }
  if (!Number.isSafeInteger(longestIntervalDays) || longestIntervalDays < 1 || longestIntervalDays > LONGEST_INTERVAL_LIMIT_DAYS) {
    throw new RangeError(`longest interval ${longestIntervalDays} is not a whole number of days from 1 to ${LONGEST_INTERVAL_LIMIT_DAYS}`);
  }
  if (weights !== null && !(Array.isArray(weights) && weights.length === 21 && weights.every(Number.isFinite))) {
    throw new RangeError('the model\'s weights are not 21 numbers');
  }
  return Object.freeze({ desiredRetention, longestIntervalDays, weights: weights && Object.freeze(weights.slice()) });
}

function dayOf(seconds) {
  return Math.floor(seconds / DAY_SECONDS);
}

function isTime(value) {
  return Number.isSafeInteger(value) && value >= 0;
}

// The memory an entry carries, or null when it has none (never answered here, or only on the
// ladder): the next answer then starts it afresh.
export function memoryOf(entry) {
  if (!isPlainObject(entry)) return null;
  const { s, d, last } = entry;
  if (!(Number.isFinite(s) && s > 0 && Number.isFinite(d) && d >= 1 && d <= 10 && isTime(last))) return null;
  return { stability: s, difficulty: d };
}

// The days from the day of the last answer to the day the entry is due.
export function intervalDaysOf(entry) {
  return dayOf(Number(entry.next) || 0) - dayOf(entry.last);
}

// The level of the ladder that stands for an interval of `days` reached by a right or wrong answer.
export function ladderLevelOf(right, days) {
  return right ? levelForAnkiInterval(days) : 0;
}

// Answers in the order they are replayed: by time, and a wrong answer before a right one given in
// the same second, so that the order in which devices delivered them never matters.
export function compareAnswers(a, b) {
  return a.t - b.t || Number(a.right) - Number(b.right);
}

// The model for one set of parameters. fsrs: the ts-fsrs library (its module namespace);
// parameters: what memoryParameters takes. Resolves with the functions below; each is a pure
// function of its arguments and the parameters.
export async function createMemoryModel(fsrs, parameters = {}) {
  const params = memoryParameters(parameters);
  const scheduler = await fsrs.DefaultScheduler({
    version: 'FSRS-6',
    enableShortTerm: false,
    enableFuzz: false,
    desiredRetention: params.desiredRetention,
    maximumInterval: params.longestIntervalDays,
    ...(params.weights ? { weights: params.weights.slice() } : {}),
  });
  const model = scheduler.model;

  function intervalDays(memory) {
    return Math.min(model.nextInterval(memory, params.desiredRetention), params.longestIntervalDays);
  }

  function entryOf(memory, last, right) {
    const days = intervalDays(memory);
    return {
      lvl: ladderLevelOf(right, days),
      next: (dayOf(last) + days) * DAY_SECONDS,
      s: memory.stability,
      d: memory.difficulty,
      last,
      right,
    };
  }

  // The entry after one answer given at `at` (seconds) to a card whose entry was `entry` (null or
  // an entry without memory for a card answered here for the first time). An answer dated before
  // the last one (a clock set back) counts as given on the same day.
  function answer(entry, right, at) {
    const memory = memoryOf(entry);
    const elapsedDays = memory ? Math.max(0, dayOf(at) - dayOf(entry.last)) : 0;
    const after = model.step({ memoryState: memory, rating: right ? GRADE_GOOD : GRADE_AGAIN, elapsedDays });
    return entryOf(after, memory ? Math.max(entry.last, at) : at, Boolean(right));
  }

  // The entry that a card's answers ({ t, right }, in any order) give, or null without answers.
  function replay(answers) {
    const sorted = answers.slice().sort(compareAnswers);
    let entry = null;
    for (const { t, right } of sorted) entry = answer(entry, right, t);
    return entry;
  }

  // The same state scheduled with these parameters: the due time and level they give it.
  function rescheduled(entry) {
    const memory = memoryOf(entry);
    return memory ? entryOf(memory, entry.last, Boolean(entry.right)) : entry;
  }

  // The predicted probability of recalling the card at `at` (seconds), or null without memory.
  function recall(entry, at) {
    const memory = memoryOf(entry);
    if (!memory) return null;
    return model.forgettingCurve(memory, Math.max(0, at - entry.last) / DAY_SECONDS);
  }

  return Object.freeze({ parameters: params, answer, replay, rescheduled, recall });
}

// --- Switching between the ladder and the model ------------------------------------------------

function progressOfMode(progressByMode, mode) {
  const map = isPlainObject(progressByMode) ? progressByMode[mode] : null;
  return isPlainObject(map) ? map : {};
}

// Every card's progress in both modes for a switch from the ladder: a card answered in the review
// log gets the entry its answers give; a card with progress but no answer in the log keeps its
// entry as it is, and its first answer starts its memory. One pass over the log groups the answers
// by mode and card. entries: review-log entries as parseReviewLog reads them; progressByMode:
// { flash, write } progress maps before the switch. Returns new maps; the inputs are not changed.
export function adaptiveProgressFromLog(model, entries, progressByMode) {
  const answersByMode = new Map(HISTORY_MODES.map((mode) => [mode, new Map()]));
  for (const entry of entries) {
    const answers = answersByMode.get(entry.mode);
    if (!answers) continue;
    let list = answers.get(entry.card);
    if (!list) answers.set(entry.card, (list = []));
    list.push({ t: entry.t, right: entry.right });
  }
  const result = {};
  for (const mode of HISTORY_MODES) {
    const map = {};
    for (const [key, entry] of Object.entries(progressOfMode(progressByMode, mode))) setOwnMember(map, key, entry);
    for (const [key, answers] of answersByMode.get(mode)) setOwnMember(map, key, model.replay(answers));
    result[mode] = map;
  }
  return result;
}

// Every card's progress in both modes for a switch back to the ladder: the level of its interval
// and the due time that level gives after its last answer, as if the card had been answered on
// the ladder. Entries without memory are already the ladder's and stay as they are.
export function ladderProgressFromAdaptive(progressByMode) {
  const result = {};
  for (const mode of HISTORY_MODES) {
    const map = {};
    for (const [key, entry] of Object.entries(progressOfMode(progressByMode, mode))) {
      if (!memoryOf(entry)) {
        setOwnMember(map, key, entry);
        continue;
      }
      const lvl = ladderLevelOf(Boolean(entry.right), intervalDaysOf(entry));
      setOwnMember(map, key, { lvl, next: entry.last + INTERVALS[lvl] });
    }
    result[mode] = map;
  }
  return result;
}
