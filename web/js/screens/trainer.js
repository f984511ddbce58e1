// The trainer: loading a deck with the learner's progress laid over it, running a study
// session (composition, answers, storage, finishing, aborting), the set-up, flip-card and
// finish screens, and the page-wide keys of the flip-card screen. The decisions themselves are
// the plain functions of rules/scheduler.js; the writing screen lives in trainer-writing.js.

import { loadDeckData } from '../platform/deck-data.js';
import { __, getLang } from '../platform/i18n.js';
import {
  appendReviewLog, clearSession, loadPersonalList as loadCustomList, loadSession, savePersonalList as saveCustomList, saveSession,
  saveWordProgress,
} from '../platform/learner-data.js';
import { PERSONAL_LIST_ID as PERSONAL_DECK_ID } from '../rules/own-decks.js';
import { isPlainObject } from '../rules/plain-data.js';
import { reviewLogLine } from '../rules/review-log.js';
import { STUDY_MODE_FLASH, STUDY_MODE_WRITE, answerEffect, cardFront, chooseFlashCard, composeSession, createSubmissionGuard, parseSessionLimit, remainingCards, sessionProgress, sessionRecordOf, studyModeOf, unixSeconds } from '../rules/scheduler.js';
import { endWritingCard, renderWritingView } from './trainer-writing.js';
import { AUDIO_RATE_NORMAL, AUDIO_SYMBOL_PAUSE, bindKeyboardActivation, createAudioControls, currentAudio, findCardAudio, startAudio, stopAudio } from '../ui/audio-player.js';
import { showConfirm } from '../ui/dialog.js';
import { setShortcutHandler } from '../ui/shortcuts.js';
import { navigate, showPageContainer } from '../ui/router.js';
import { playSound } from '../ui/sound-effects.js';
import { updateStreak } from '../ui/streak.js';
import { closeVerbPopup, highlightVerbs, loadVerbs } from '../ui/verb-tables.js';
import { button, element } from '../ui/element.js';

const TRAINER_PAGE_ID = 'page-trainer';
const TRAINER_CONTAINER_ID = 'trainer-content';
const SESSION_SIZES = Object.freeze([10, 20, 30]);
const BOOKMARK_SYMBOL = '⭐';
const REMOVE_SYMBOL = '🗑';

// The open study session, or null. Mirrored into storage after every step.
export let trainerState = null;

// Lives as long as the page, across sessions: one flip-card answer at a time, 500 ms apart.
export const submissionGuard = createSubmissionGuard(() => Date.now());

function trainerContainer() {
  return document.getElementById(TRAINER_CONTAINER_ID);
}

function showOnlyTrainerPage() {
  showPageContainer(TRAINER_PAGE_ID);
}

export function isTrainerPageVisible() {
  const page = document.getElementById(TRAINER_PAGE_ID);
  return Boolean(page) && !page.classList.contains('hidden');
}

// deck, limit (null when the learner still has to choose) and mode of the trainer fragment.
function trainerRouteParams() {
  const fragment = window.location.hash.replace(/^#/, '');
  const queryStart = fragment.indexOf('?');
  const params = new URLSearchParams(queryStart >= 0 ? fragment.slice(queryStart + 1) : '');
  return {
    deck: params.get('deck') || '',
    limit: parseSessionLimit(params.get('limit')),
    mode: studyModeOf(params.get('mode')),
  };
}

// --- Session ----------------------------------------------------------------------------------

function startSession(deckId, limit, mode) {
  navigate('trainer?deck=' + deckId + '&limit=' + limit + '&mode=' + studyModeOf(mode) + '&t=' + Date.now());
}

async function startTraining(container, deckId, deckData, limit, mode) {
  const stored = await loadSession(deckId, limit, mode);
  const session = composeSession(deckData.items, limit, stored);
  stopAudio();
  trainerState = {
    deckId,
    deckData,
    limit,
    mode,
    items: deckData.items,
    wordKeys: session.wordKeys,
    sessionCards: session.sessionCards,
    history: session.history,
    ignore: session.ignore,
    isFlipped: false,
    currentWord: null,
    ownDeck: Boolean(deckData.ownDeck),
  };
  // The session exists in storage from its first screen on.
  await saveSessionState();
  await drawSessionScreen(container);
}

export async function saveSessionState() {
  const state = trainerState;
  if (!state) return;
  await saveSession(state.deckId, state.limit, sessionRecordOf(state), state.mode);
}

function drawSessionScreen(container) {
  const state = trainerState;
  if (state && state.mode === STUDY_MODE_WRITE) {
    return renderWritingView(container);
  }
  return renderTrainerView(container);
}

// Ends what the card on screen still has running: its recording, the writing countdown.
function leaveSessionScreen() {
  stopAudio();
  endWritingCard();
}

// Adds the answer to the review log without waiting for it: the next card never waits for the
// disk, and the store keeps the log's lines in the order of the answers.
export function logReviewAnswer(deckId, key, mode, correct, levelBefore, levelAfter, nowSeconds) {
  if (typeof reviewLogLine !== 'function') return;
  const before = Math.max(0, Math.floor(Number(levelBefore) || 0));
  const line = reviewLogLine({ t: nowSeconds, deck: deckId, card: key, mode, right: correct, before, after: levelAfter });
  appendReviewLog(line).catch((error) => console.error('appendReviewLog failed:', error));
}

// Calls the daily streak when it is loaded; every answer counts as study on that day.
export async function countStudyDay() {
  await updateStreak();
}

export async function submitAnswer(correct) {
  if (!submissionGuard.enter()) return;
  try {
    const state = trainerState;
    if (!state || !state.isFlipped || !state.currentWord) return;
    const key = state.currentWord;
    if (!isPlainObject(state.items[key])) state.items[key] = {};
    const card = state.items[key];
    const nowSeconds = unixSeconds(Date.now());
    const effect = answerEffect({
      mode: STUDY_MODE_FLASH,
      correct: Boolean(correct),
      key,
      level: card.lvl,
      nowSeconds,
      history: state.history,
      ignore: state.ignore,
      sessionCards: state.sessionCards,
    });
    logReviewAnswer(state.deckId, key, STUDY_MODE_FLASH, Boolean(correct), card.lvl, effect.level, nowSeconds);
    card.lvl = effect.level;
    state.history = effect.history;
    state.ignore = effect.ignore;
    playSound(effect.sound);
    card.next = effect.next;
    // Progress before session: an interruption in between asks the card once more.
    await saveWordProgress(key, effect.level, effect.next, state.mode);
    if (trainerState !== state) return;
    await saveSessionState();
    await countStudyDay();
    if (trainerState !== state) return;
    await drawSessionScreen(trainerContainer());
  } catch (error) {
    console.error('submitAnswer failed:', error);
  } finally {
    submissionGuard.leave();
  }
}

async function quitSession() {
  const confirmed = await showConfirm(__('page.trainer.abort_confirm'));
  if (!confirmed) return;
  const state = trainerState;
  if (state) {
    // Not awaited: the learner is on the deck list at once.
    clearSession(state.deckId, state.limit, state.mode).catch((error) => console.error('quitSession failed:', error));
  }
  trainerState = null;
  leaveSessionScreen();
  navigate('');
}

// No card remains: the record goes, the finish screen comes. Word progress is untouched.
export async function finishSession(container, state) {
  playSound('finish');
  await clearSession(state.deckId, state.limit, state.mode);
  if (trainerState !== state) return;
  state.currentWord = null;
  state.isFlipped = false;
  stopAudio();
  showFinishScreen(container, state);
}

// --- Shared pieces of the screens ---------------------------------------------------------------



function showTrainerMessage(container, text) {
  container.replaceChildren(element('div', 'no-decks', text));
  container.dataset.screen = 'message';
}

function showTrainerError(container) {
  const message = element('div', 'no-decks', __('page.trainer.error'));
  const back = button('session-btn', __('common.back'), () => navigate(''));
  const box = element('div', 'trainer-error');
  box.append(message, back);
  container.replaceChildren(box);
  container.dataset.screen = 'error';
}

// Progress bar, progress text and the header with "Abort", shared by both study modes.
// The recording an own card brought along (its path on the host), or null.
export function cardRecording(state, key) {
  const card = state.items[key];
  return isPlainObject(card) && typeof card.recording === 'string' ? card.recording : null;
}

export function buildSessionTop(state) {
  const { done, total, percent } = sessionProgress(state.sessionCards, state.history);
  // The text below says the same in words; the bar is decoration for assistive technology.
  const bar = element('div', 'progress-bar');
  bar.setAttribute('aria-hidden', 'true');
  const fill = element('div', 'progress-fill');
  fill.style.width = percent + '%';
  bar.append(fill);
  const text = element('div', 'progress-text', done + ' / ' + total + ' ' + __('page.trainer.done'));
  const header = element('div', 'trainer-header');
  const abort = button('abort-btn', __('page.trainer.abort'), () => quitSession());
  bindKeyboardActivation(abort, () => quitSession());
  header.append(abort);
  return [bar, text, header];
}

// The card label names the language of the text on the card's front (the interface language,
// or the meaning that stands in for it), in the interface language.
export function cardLabelText(lang) {
  const key = 'card.label.' + lang;
  const text = __(key);
  // A language without a label (the lookup falls back to the key itself) shows its code.
  return text && text !== key ? text : lang.toUpperCase();
}

// --- Entry, set-up and finish screens -----------------------------------------------------------

export async function showTrainer() {
  showOnlyTrainerPage();
  const container = trainerContainer();
  const { deck, limit, mode } = trainerRouteParams();
  if (!deck) {
    navigate('');
    return;
  }
  // A session on screen before is in storage; it is resumed from there, never from memory.
  trainerState = null;
  leaveSessionScreen();
  closeVerbPopup();
  showTrainerMessage(container, __('page.trainer.loading'));
  try {
    const deckData = await loadDeckData(deck, mode);
    if (limit === null) {
      showSetupScreen(deck, deckData);
      return;
    }
    await startTraining(container, deck, deckData, limit, mode);
  } catch (error) {
    console.error('showTrainer failed:', error);
    showTrainerError(container);
  }
}

function showSetupScreen(deckId, deckData) {
  const container = trainerContainer();
  const count = Object.keys(deckData.items).length;
  if (count === 0 && deckData.ownDeck) {
    showEmptyOwnDeck(container, deckId, deckData.title);
    return;
  }
  const box = element('div', 'setup-box');
  box.append(
    element('h2', '', deckData.title),
    element('p', 'setup-line', __('page.trainer.choose_mode')),
    button('session-btn', __('page.trainer.mode_flash'), () => showCardCountScreen(deckId, STUDY_MODE_FLASH, deckData.title, count)),
    button('session-btn', __('page.trainer.mode_write'), () => showCardCountScreen(deckId, STUDY_MODE_WRITE, deckData.title, count)),
  );
  container.replaceChildren(box);
  container.dataset.screen = 'setup';
}

// An own deck without cards offers no session (it would only say "0 cards available" and then
// congratulate), but the way to its cards.
function showEmptyOwnDeck(container, deckId, deckTitle) {
  const box = element('div', 'setup-box');
  box.append(
    element('h2', '', deckTitle),
    element('p', 'setup-line', __('page.trainer.own_empty')),
    button('session-btn', __('page.trainer.add_cards'), () => navigate('cards?deck=' + deckId)),
    button('session-btn', __('common.back'), () => navigate('')),
  );
  container.replaceChildren(box);
  container.dataset.screen = 'own-empty';
}

function showCardCountScreen(deckId, mode, deckTitle, cardCount) {
  const container = trainerContainer();
  const box = element('div', 'setup-box');
  const modeName = mode === STUDY_MODE_WRITE ? __('page.trainer.mode_write') : __('page.trainer.mode_flash');
  box.append(
    element('h2', '', deckTitle),
    element('p', 'setup-mode', modeName),
    element('p', 'setup-line', cardCount + ' ' + __('page.trainer.cards_available')),
  );
  for (const size of SESSION_SIZES) {
    box.append(button('session-btn', String(size), () => startSession(deckId, size, mode)));
  }
  box.append(button('session-btn', __('page.trainer.all') + ' (' + cardCount + ')', () => startSession(deckId, cardCount, mode)));
  container.replaceChildren(box);
  container.dataset.screen = 'size';
}

function showFinishScreen(container, state) {
  const { deckId, limit, mode } = state;
  const box = element('div', 'finished-box');
  const back = button('session-btn', __('page.trainer.back_to_overview'), () => navigate(''));
  const again = button('session-btn', __('page.trainer.again'), () => startSession(deckId, limit, mode));
  box.append(
    element('h2', '', __('page.trainer.session_finished')),
    element('p', '', __('page.trainer.session_done_msg')),
    back,
    again,
  );
  container.replaceChildren(box);
  container.dataset.screen = 'finished';
}

// --- Flip-card screen ---------------------------------------------------------------------------

async function renderTrainerView(container) {
  const state = trainerState;
  if (!state) return;
  const remaining = remainingCards(state.sessionCards, state.history);
  if (remaining.length === 0) {
    await finishSession(container, state);
    return;
  }
  const key = chooseFlashCard(remaining, state.ignore, Math.random);
  await loadVerbs();
  const [audioPath, customList] = await Promise.all([findCardAudio(key, state.ownDeck === true, cardRecording(state, key)), loadCustomList()]);
  if (trainerState !== state) return;

  state.currentWord = key;
  state.isFlipped = false;
  stopAudio();
  const card = buildFlashcard(state, key, audioPath, customList);
  const controls = element('div', 'controls hidden');
  const wrong = button('control-btn wrong', __('page.trainer.wrong_btn'), () => submitAnswer(false));
  const right = button('control-btn right', __('page.trainer.right_btn'), () => submitAnswer(true));
  bindKeyboardActivation(wrong, () => submitAnswer(false));
  bindKeyboardActivation(right, () => submitAnswer(true));
  controls.append(wrong, right);
  container.replaceChildren(...buildSessionTop(state), card, controls);
  container.dataset.screen = 'flash';
}

function buildFlashcard(state, key, audioPath, customList) {
  const card = element('div', 'flashcard');
  card.tabIndex = 0;
  card.addEventListener('click', flipCard);

  const listControl = buildListControl(state, key, customList);
  if (listControl) card.append(listControl);
  const shown = cardFront(state.items[key], getLang());
  const front = element('div', 'card-front', shown.text);
  front.lang = shown.lang;
  const label = cardLabelText(shown.lang);
  // Turning the card is an action a screen reader can offer: the front is announced as a button
  // named by its language and its text. The card itself keeps the keyboard focus.
  front.setAttribute('role', 'button');
  front.setAttribute('aria-label', label + ', ' + shown.text);
  card.append(element('div', 'card-label', label), front);

  const back = element('div', 'card-back hidden');
  // An own card's sound was synthesised for the existence test and waits in the host's cache;
  // setting its player up now, while the learner reads the front, takes that time out of the flip.
  const preload = state.ownDeck === true;
  if (audioPath) back.append(createAudioControls(audioPath, { placement: 'back', playing: false, preload }));
  const answer = element('div', 'card-back-text');
  answer.lang = 'pt-PT';
  answer.append(highlightVerbs(key));
  back.append(answer);
  card.append(back);
  return card;
}

function buildListControl(state, key, customList) {
  const listed = Array.isArray(customList) && customList.includes(key);
  let control = null;
  if (!listed) {
    control = button('bookmark-btn', BOOKMARK_SYMBOL, addToCustomList);
    control.title = __('page.trainer.save_to_list');
    bindKeyboardActivation(control, addToCustomList);
  } else if (state.deckId === PERSONAL_DECK_ID) {
    control = button('remove-btn', REMOVE_SYMBOL, removeFromCustomList);
    control.title = __('page.trainer.remove_from_list');
    bindKeyboardActivation(control, removeFromCustomList);
  }
  if (control) control.setAttribute('aria-label', control.title);
  return control;
}

export function flipCard(event) {
  const state = trainerState;
  if (!state || state.isFlipped || !state.currentWord) return;
  const container = trainerContainer();
  const card = container && container.querySelector('.flashcard');
  if (!card) return;
  state.isFlipped = true;
  const back = card.querySelector('.card-back');
  if (back) back.classList.remove('hidden');
  if (back) back.classList.add('revealed');
  const controls = container.querySelector('.controls');
  if (controls) controls.classList.remove('hidden');
  if (currentAudio && currentAudio.element.isConnected) {
    currentAudio.playButton.textContent = AUDIO_SYMBOL_PAUSE;
    startAudio(AUDIO_RATE_NORMAL);
  }
}

export async function addToCustomList(event) {
  if (event) event.stopPropagation();
  const state = trainerState;
  if (!state || !state.currentWord) return;
  const key = state.currentWord;
  const control = event && event.currentTarget instanceof Element ? event.currentTarget : null;
  try {
    const list = await loadCustomList();
    if (list.includes(key)) return;
    list.push(key);
    await saveCustomList(list);
    if (control) control.remove();
  } catch (error) {
    console.error('addToCustomList failed:', error);
  }
}

// The word leaves the list and the session; it counts neither as done nor in the total.
async function removeFromCustomList(event) {
  if (event) event.stopPropagation();
  const state = trainerState;
  if (!state || !state.currentWord) return;
  const key = state.currentWord;
  try {
    const list = await loadCustomList();
    const index = list.indexOf(key);
    if (index < 0) return;
    list.splice(index, 1);
    await saveCustomList(list);
    if (trainerState !== state) return;
    state.sessionCards = state.sessionCards.filter((entry) => entry !== key);
    await saveSessionState();
    if (trainerState !== state) return;
    await drawSessionScreen(trainerContainer());
  } catch (error) {
    console.error('removeFromCustomList failed:', error);
  }
}

// --- Page-wide keys -----------------------------------------------------------------------------

// Form fields keep their own keys (a select list moves with the arrow keys, too).
function isTextFieldFocused() {
  const active = document.activeElement;
  if (!active) return false;
  return ['INPUT', 'TEXTAREA', 'SELECT'].includes(active.tagName) || active.isContentEditable === true;
}

// The flip-card screen is on view only in the visible trainer container; a card left behind in
// a hidden one takes no keys.
function isFlashScreenOnView() {
  if (!trainerState || !trainerState.currentWord || !isTrainerPageVisible()) return false;
  const container = trainerContainer();
  return Boolean(container && container.querySelector('.flashcard:not(.writing-card)'));
}

function areAnswerControlsVisible() {
  const controls = trainerContainer().querySelector('.controls');
  return Boolean(controls) && !controls.classList.contains('hidden');
}

export function handleKeyboardShortcut(event) {
  if (isTextFieldFocused()) return;
  const key = event.key;
  if (key === ' ' || key === 'Spacebar' || key === 'ArrowDown') {
    // Only the flip cards take these keys; on every other screen they scroll the page or press
    // the focused button as usual.
    if (!isFlashScreenOnView()) return;
    event.preventDefault();
    flipCard(event);
    return;
  }
  const right = key === 'Enter' || key === 'ArrowRight';
  if (!right && key !== '1') return;
  if (!isFlashScreenOnView() || !areAnswerControlsVisible()) return;
  event.preventDefault();
  submitAnswer(right);
}
// The flip cards' keys are page-wide; they count from the first time the trainer is shown.
setShortcutHandler(handleKeyboardShortcut);
