// The two schedulers with a simulated learner, no app needed. The learner's memory follows FSRS-6
// with weights of its own, drawn around the model's defaults, so the adaptive scheduler (which
// uses the defaults) does not schedule with the true model. Each answer is right with the true
// recall probability at that moment, the true memory then steps with that answer, and the answer
// is written as the app's review-log line; the figures are read back from those lines.
//
// The learner sits down once a day (18:00 UTC, give or take two hours) and studies one session of
// the flip cards, run by the app's own session rules (scheduler.js): a card answered wrong is
// asked again later in the session until it is answered right.
//   Ladder: the session holds every card that is due; the level ladder of scheduler.js decides
//     each card's level and due time. The ladder has no allowance of new cards, and its sessions
//     take never-studied cards first, so the learner adds the day's new cards to the deck and
//     takes a session of the due cards and those.
//   Adaptive: the session is today's whole queue (daily-queue.js: the due cards, least likely
//     recalled first, then up to 20 new ones); memory-model.js at its default parameters decides
//     each card's state and due time.
//
// Cases:
//   learning  5,000 cards, 20 new a day, 365 days from nothing.
//   mature    5,000 cards that another trainer's FSRS scheduler (at 90 %) took the learner
//             through for one to three years, imported from its review history as the import
//             does (anki-progress.js: the ladder's levels and due times); in adaptive mode the
//             switch from the ladder derives each card's state from the imported answers. Then
//             365 days of study.
//
// Figures, over the last 30 days: reviews a day (the first time in a day that a card studied on
// an earlier day is asked), answers a day (every line, new cards and asking again included), the
// share of reviews answered right; and at the end of the last day, after its session, the share
// of all cards whose true recall is 0.9 or more. Targets: adaptive reviews ≤ 0.25 × the ladder's, its known share at most 1 point
// below the ladder's.
//
//   node bench/scheduler_sim.mjs [learners] [--cards N] [--days N] [--default-learner]
//                                (defaults 3, 5000, 365; the last gives every learner the default
//                                weights, so that the model schedules with the true memory)
import * as fsrs from '../web/js/vendor/ts-fsrs.js';
import { ankiReviewHistory } from '../web/js/rules/anki-progress.js';
import { composeDailySession } from '../web/js/rules/daily-queue.js';
import { adaptiveProgressFromLog, createMemoryModel } from '../web/js/rules/memory-model.js';
import { DAY_SECONDS, parseReviewLog, reviewLogLine } from '../web/js/rules/review-log.js';
import {
  answerEffect, answerStep, applyStep, chooseFlashCard, composeSession, remainingCards,
} from '../web/js/rules/scheduler.js';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args[at + 1]) : fallback;
};
const LEARNERS = Math.max(1, Number(args.find((a, i) => /^\d+$/.test(a) && !args[i - 1]?.startsWith('--'))) || 3);
const CARDS = option('--cards', 5000);
const DAYS = option('--days', 365);
// A learner whose memory follows the default weights exactly: a check of the simulation itself.
const DEFAULT_LEARNER = args.includes('--default-learner');
const NEW_PER_DAY = 20;
const WINDOW_DAYS = 30;
const REVIEW_TARGET = 0.25;
const KNOWN_TARGET_POINTS = 1;
const DECK = 'own-simulated0';
const START = Date.UTC(2026, 0, 1) / 1000;
const SITTING_HOUR = 18;
const ANSWER_SECONDS = 8;
// The chance of knowing a card the first time it is shown (a cognate, a word met before).
const FIRST_SIGHT_RIGHT = 0.35;
const GRADE_AGAIN = 1;
const GRADE_GOOD = 3;

// --- Randomness -------------------------------------------------------------------------------

function seeded(seed) {
  let state = (seed * 2654435761) % 2147483647 || 1;
  return () => {
    state = (state * 48271) % 2147483647;
    return state / 2147483647;
  };
}

function normal(random) {
  return Math.sqrt(-2 * Math.log(random())) * Math.cos(2 * Math.PI * random());
}

// The learner's own FSRS-6 weights: each default scaled by a log-normal factor (spread 25 %),
// kept inside the model's bounds.
function learnerWeights(random) {
  const bounds = fsrs.CLAMP_PARAMETERS(2, true);
  return fsrs.default_w.map((w, i) => {
    const [low, high] = bounds[i];
    return Math.min(high, Math.max(low, w * Math.exp(0.25 * normal(random))));
  });
}

// --- The learner's true memory ----------------------------------------------------------------

async function trueMemoryModel(weights) {
  const scheduler = await fsrs.DefaultScheduler({ version: 'FSRS-6', enableShortTerm: true, weights });
  return scheduler.model;
}

// The learner's memory of every card: { state, last } per card, stepped by each answer.
function createLearner(model, random) {
  const cards = new Map();
  const recallAt = (key, at) => {
    const card = cards.get(key);
    if (!card) return null;
    return model.forgettingCurve(card.state, Math.max(0, at - card.last) / DAY_SECONDS);
  };
  return {
    cards,
    recallAt,
    // Answers the card at `at`: right with the true recall probability, and the memory follows.
    answer(key, at) {
      const card = cards.get(key);
      const p = card ? recallAt(key, at) : FIRST_SIGHT_RIGHT;
      const right = random() < p;
      const elapsedDays = card ? Math.floor(at / DAY_SECONDS) - Math.floor(card.last / DAY_SECONDS) : 0;
      const state = model.step({ memoryState: card ? card.state : null, rating: right ? GRADE_GOOD : GRADE_AGAIN, elapsedDays });
      cards.set(key, { state, last: at });
      return right;
    },
    clone() {
      const copy = createLearner(model, random);
      for (const [key, card] of cards) copy.cards.set(key, { ...card });
      return copy;
    },
  };
}

// --- One session by the app's rules -------------------------------------------------------------

// Runs a flip-card session over `sessionCards` until every card is answered right. progress: the
// mode's progress map, changed in place; record(session, key, right, at) lays one answer over the
// session and the card's progress and writes its log line.
function runSession(progress, sessionCards, at, learner, random, record) {
  const session = { items: progress, sessionCards, history: [], ignore: [] };
  let remaining = remainingCards(session.sessionCards, session.history);
  while (remaining.length > 0) {
    const key = chooseFlashCard(remaining, session.ignore, random);
    const right = learner.answer(key, at);
    record(session, key, right, at);
    at += ANSWER_SECONDS;
    remaining = remainingCards(session.sessionCards, session.history);
  }
}

function sittingTime(day, random) {
  return START + day * DAY_SECONDS + Math.round((SITTING_HOUR + (random() * 4 - 2)) * 3600);
}

const levelOf = (entry) => Math.max(0, Math.floor(Number(entry && entry.lvl) || 0));

// The ladder, its own rules deciding every level and due time.
function runLadder({ keys, progress, learner, random, log, newPerDay }) {
  const items = {};
  for (const key of keys) if (Object.hasOwn(progress, key)) items[key] = progress[key];
  let added = Object.keys(items).length;
  const record = (session, key, right, at) => {
    const step = answerStep(session, key, 'flash', right, at);
    applyStep(session, step);
    log.push(reviewLogLine({ t: at, deck: DECK, card: key, mode: 'flash', right, before: levelOf(step.before.card), after: step.after.card.lvl }));
  };
  for (let day = 0; day < DAYS; day++) {
    const at = sittingTime(day, random);
    const fresh = newPerDay === 0 ? [] : keys.slice(added, added + newPerDay);
    for (const key of fresh) items[key] = {};
    added += fresh.length;
    const due = Object.values(items).filter((entry) => entry.next > 0 && entry.next <= at).length;
    const { sessionCards } = composeSession(items, fresh.length + due, null);
    runSession(items, sessionCards, at, learner, random, record);
  }
  return items;
}

// The adaptive scheduler: today's queue, each answer stepping the card's memory. One session a day
// takes the whole queue, so no new card has been started earlier that day.
function runAdaptive({ keys, progress, learner, random, log, model, newPerDay }) {
  const items = {};
  for (const key of keys) items[key] = Object.hasOwn(progress, key) ? progress[key] : {};
  const record = (session, key, right, at) => {
    const before = session.items[key];
    const lists = answerEffect({ mode: 'flash', correct: right, key, level: before.lvl, nowSeconds: at, history: session.history, ignore: session.ignore, sessionCards: session.sessionCards });
    const after = model.answer(before, right, at);
    session.items[key] = after;
    session.history = lists.history;
    session.ignore = lists.ignore;
    session.sessionCards = lists.sessionCards;
    log.push(reviewLogLine({ t: at, deck: DECK, card: key, mode: 'flash', right, before: levelOf(before), after: after.lvl }));
  };
  for (let day = 0; day < DAYS; day++) {
    const at = sittingTime(day, random);
    const { sessionCards } = composeDailySession(items, Infinity, null, { now: at, recall: model.recall, newCardsPerDay: newPerDay });
    runSession(items, sessionCards, at, learner, random, record);
  }
  return items;
}

// --- The mature deck's history in the other trainer -------------------------------------------

// Each card is first seen one to three years before the start and then reviewed on the days
// another FSRS scheduler (the app's model at 90 %, default weights) gives it, the true memory
// answering (its memory is stepped in place). Returns that trainer's review rows ([time ms, note,
// ease, interval, kind]) as the import reads them.
function matureHistory(keys, learner, otherTrainer, random) {
  const reviews = [];
  keys.forEach((key, note) => {
    let at = START - Math.floor((365 + random() * 730) * DAY_SECONDS);
    let entry = null;
    while (at < START) {
      const right = learner.answer(key, at);
      const kind = entry === null ? 0 : 1;  // learning, then review
      entry = otherTrainer.answer(entry, right, at);
      const days = Math.max(1, Math.round((entry.next - at) / DAY_SECONDS));
      reviews.push([at * 1000, note, right ? 3 : 1, days, kind]);
      at = entry.next + Math.round((SITTING_HOUR + (random() * 4 - 2)) * 3600);
    }
  });
  return reviews;
}

// --- Figures ----------------------------------------------------------------------------------

function figures(logLines, learner, keys, end) {
  const { entries, skipped } = parseReviewLog(logLines.join('\n') + '\n');
  if (skipped > 0) throw new Error(`${skipped} log lines could not be read back`);
  const firstDay = new Map();
  const lastDayAsked = new Map();
  const windowStart = Math.floor(end / DAY_SECONDS) - WINDOW_DAYS;
  let reviews = 0;
  let right = 0;
  let answers = 0;
  for (const entry of entries) {
    const day = Math.floor(entry.t / DAY_SECONDS);
    if (!firstDay.has(entry.card)) firstDay.set(entry.card, day);
    const review = firstDay.get(entry.card) < day && lastDayAsked.get(entry.card) !== day;
    lastDayAsked.set(entry.card, day);
    if (day < windowStart) continue;
    answers += 1;
    if (!review) continue;
    reviews += 1;
    if (entry.right) right += 1;
  }
  const known = keys.filter((key) => (learner.recallAt(key, end) ?? 0) >= 0.9).length;
  return { reviewsPerDay: reviews / WINDOW_DAYS, answersPerDay: answers / WINDOW_DAYS, rightShare: reviews ? right / reviews : 0, knownShare: known / keys.length };
}

// --- Cases ------------------------------------------------------------------------------------

async function runCase(name, learnerSeed, defaultModel) {
  const random = seeded(learnerSeed);
  const weights = DEFAULT_LEARNER ? fsrs.default_w.slice() : learnerWeights(random);
  const truth = await trueMemoryModel(weights);
  const keys = Array.from({ length: CARDS }, (_, i) => `palavra ${i}`);
  // The end of the last day, after its session.
  const end = START + DAYS * DAY_SECONDS - 1;

  let learner = createLearner(truth, seeded(learnerSeed + 1));
  let ladderProgress = {};
  let adaptiveProgress = {};
  const importedLines = [];
  const newPerDay = name === 'learning' ? NEW_PER_DAY : 0;
  if (name === 'mature') {
    const reviews = matureHistory(keys, learner, defaultModel, seeded(learnerSeed + 2));
    const { entries, progress } = ankiReviewHistory(reviews, keys.map((key, note) => ({ deck: DECK, key, note })));
    for (const entry of entries) importedLines.push(reviewLogLine(entry));
    ladderProgress = progress;
    adaptiveProgress = adaptiveProgressFromLog(defaultModel, entries, { flash: progress }).flash;
  }

  const results = {};
  for (const scheduler of ['ladder', 'adaptive']) {
    const lastLearner = learner.clone();
    const log = importedLines.slice();
    const run = { keys, learner: lastLearner, random: seeded(learnerSeed + 3), log, model: defaultModel, newPerDay };
    if (scheduler === 'ladder') runLadder({ ...run, progress: structuredClone(ladderProgress) });
    else runAdaptive({ ...run, progress: structuredClone(adaptiveProgress) });
    results[scheduler] = figures(log, lastLearner, keys, end);
  }
  learner = null;
  return results;
}

function mean(values) {
  return values.reduce((sum, v) => sum + v, 0) / values.length;
}

function printCase(title, runs) {
  const avg = (scheduler, field) => mean(runs.map((run) => run[scheduler][field]));
  const pct = (value) => `${(value * 100).toFixed(1)} %`;
  console.log(`\n${title} (${runs.length} learner${runs.length > 1 ? 's' : ''}, means)`);
  console.log(`${''.padEnd(22)}${'reviews/day'.padStart(12)}${'answers/day'.padStart(13)}${'right at review'.padStart(17)}${'known at end'.padStart(14)}`);
  for (const [label, scheduler] of [['ladder', 'ladder'], ['adaptive, defaults', 'adaptive']]) {
    console.log(`${label.padEnd(22)}${avg(scheduler, 'reviewsPerDay').toFixed(1).padStart(12)}${avg(scheduler, 'answersPerDay').toFixed(1).padStart(13)}` +
      `${pct(avg(scheduler, 'rightShare')).padStart(17)}${pct(avg(scheduler, 'knownShare')).padStart(14)}`);
  }
  console.log(`${'adaptive, fitted'.padEnd(22)}  (the optimizer is not part of this step)`);
  runs.forEach((run, i) => {
    const each = (scheduler) => `${run[scheduler].reviewsPerDay.toFixed(0)}/day, ${pct(run[scheduler].rightShare)} right, ${pct(run[scheduler].knownShare)} known`;
    console.log(`  learner ${i + 1}: ladder ${each('ladder')}; adaptive ${each('adaptive')}`);
  });
  const ratio = avg('adaptive', 'reviewsPerDay') / avg('ladder', 'reviewsPerDay');
  const points = (avg('adaptive', 'knownShare') - avg('ladder', 'knownShare')) * 100;
  console.log(`reviews a day, adaptive vs ladder: ratio ${ratio.toFixed(2)}x  target <= ${REVIEW_TARGET.toFixed(2)}x  ${ratio <= REVIEW_TARGET ? 'met' : 'MISSED'}`);
  console.log(`known at end, adaptive vs ladder: ${points >= 0 ? '+' : ''}${points.toFixed(1)} points  target >= -${KNOWN_TARGET_POINTS} point  ${points >= -KNOWN_TARGET_POINTS ? 'met' : 'MISSED'}`);
}

const started = performance.now();
const defaultModel = await createMemoryModel(fsrs);
console.log(`${CARDS} cards, ${DAYS} days, ${LEARNERS} learner(s) with ${DEFAULT_LEARNER ? 'the default FSRS-6 weights' : 'FSRS-6 weights drawn around the defaults'}; figures over the last ${WINDOW_DAYS} days`);
for (const [name, title] of [['learning', `learning: ${CARDS} cards at ${NEW_PER_DAY} new a day`], ['mature', `mature: ${CARDS} cards imported`]]) {
  const runs = [];
  for (let learner = 0; learner < LEARNERS; learner++) runs.push(await runCase(name, 1000 + learner * 7919, defaultModel));
  printCase(title, runs);
}
console.log(`\n(${((performance.now() - started) / 1000).toFixed(0)} s)`);
