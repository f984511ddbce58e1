// The open study session and every change made to it: composing or resuming it, the card on
// screen, an answer (the same sequence for both study screens), a card taken out of it,
// finishing and aborting. The decisions are the plain rules of rules/scheduler.js; this module
// carries them out and stores them. The flip-card and writing screens draw the session and call
// these functions; neither changes the session itself.

import { appendReviewLog, clearSession, loadSession, saveAnswerStep, saveSession } from '../platform/learner-data.js';
import { isPlainObject } from '../rules/plain-data.js';
import { reviewLogLine } from '../rules/review-log.js';
import {
  STUDY_MODE_WRITE, answerStep, applyStep, chooseFlashCard, chooseWritingCard, composeSession, remainingCards,
  sessionRecordOf, unixSeconds,
} from '../rules/scheduler.js';
import { updateStreak } from '../ui/streak.js';

// The open session, or null: { deckId, deckData, limit, mode, items, sessionCards, history,
// ignore, isFlipped, currentWord, ownDeck, answers }. Mirrored into storage after every step,
// except `answers`: the answers given since the session was opened on this page, in order, each
// { key, right, typed }, for the finish screen's summary.
export let trainerState = null;

export function isOpen(session) {
  return session !== null && session === trainerState;
}

// Composes the session of (deck, limit, mode), or resumes the one stored for it, and makes it the
// open one. It is stored at once: a session exists in storage from its first screen on.
export async function openSession(deckId, deckData, limit, mode) {
  const stored = await loadSession(deckId, limit, mode);
  const composed = composeSession(deckData.items, limit, stored);
  const session = {
    deckId,
    deckData,
    limit,
    mode,
    items: deckData.items,
    sessionCards: composed.sessionCards,
    history: composed.history,
    ignore: composed.ignore,
    isFlipped: false,
    currentWord: null,
    ownDeck: Boolean(deckData.ownDeck),
    answers: [],
  };
  trainerState = session;
  await storeSessionRecord(session);
  return session;
}

// Forgets the open session without touching storage: a screen shown again resumes it from there.
export function closeSession() {
  trainerState = null;
}

// Forgets the open session and removes its record, without waiting for the removal: the learner
// is on the deck list at once. Progress already stored stays.
export function abortSession() {
  const session = trainerState;
  trainerState = null;
  if (!session) return;
  clearSession(session.deckId, session.limit, session.mode).catch((error) => console.error('quitSession failed:', error));
}

function storeSessionRecord(session) {
  return saveSession(session.deckId, session.limit, sessionRecordOf(session), session.mode);
}

export async function saveSessionState() {
  if (trainerState) await storeSessionRecord(trainerState);
}

// The card the screen of the session's mode draws next, or null when none remains.
export function nextCard(session, random = Math.random) {
  const remaining = remainingCards(session.sessionCards, session.history);
  if (remaining.length === 0) return null;
  return session.mode === STUDY_MODE_WRITE ? chooseWritingCard(remaining, random) : chooseFlashCard(remaining, session.ignore, random);
}

// The card now on screen, unflipped.
export function showCard(session, key) {
  session.currentWord = key;
  session.isFlipped = false;
}

// Turns the flip card on screen; false when there is none or it is turned already.
export function revealCard(session) {
  if (!session || session.isFlipped || !session.currentWord) return false;
  session.isFlipped = true;
  return true;
}

// The recording an own card brought along (its path on the host), or null.
export function cardRecording(session, key) {
  const card = session.items[key];
  return isPlainObject(card) && typeof card.recording === 'string' ? card.recording : null;
}

// One answer to the card `key`, given on the screen of `mode` ("flash" or "write"): the step is
// laid over the session in memory at once (a failure later does not take it back), its review-log
// line is added without waiting (the store keeps the lines in the order of the answers), the
// card's progress and the session's record are stored as one change, and the day counts for the
// streak. `typed` is the text of a writing answer (none on the flip cards). Resolves with the
// step, the value that says what the answer changed; a failed store rejects.
export async function recordAnswer(session, key, mode, right, typed) {
  const step = answerStep(session, key, mode, right, unixSeconds(Date.now()));
  applyStep(session, step);
  if (Array.isArray(session.answers)) {
    session.answers.push({ key, right: step.right, ...(typeof typed === 'string' ? { typed } : {}) });
  }
  logAnswer(session.deckId, step);
  await saveAnswerStep({
    deckId: session.deckId,
    limit: session.limit,
    mode: session.mode,
    key,
    level: step.after.card.lvl,
    due: step.after.card.next,
    session: sessionRecordOf(session),
  });
  await updateStreak();
  return step;
}

function logAnswer(deckId, step) {
  const before = Math.max(0, Math.floor(Number(step.before.card.lvl) || 0));
  const line = reviewLogLine({ t: step.at, deck: deckId, card: step.key, mode: step.mode, right: step.right, before, after: step.after.card.lvl });
  appendReviewLog(line).catch((error) => console.error('appendReviewLog failed:', error));
}

// The card leaves the session; it counts neither as done nor in the total.
export async function removeCard(session, key) {
  session.sessionCards = session.sessionCards.filter((entry) => entry !== key);
  await storeSessionRecord(session);
}

// No card remains: the record goes; word progress is untouched. Resolves false when another
// session was opened meanwhile, so that nothing is drawn for this one.
export async function endSession(session) {
  await clearSession(session.deckId, session.limit, session.mode);
  if (!isOpen(session)) return false;
  session.currentWord = null;
  session.isFlipped = false;
  return true;
}
