// The trainer route: loading a deck with the learner's progress laid over it, the set-up
// screens, the flip-card screen and its page-wide keys. The open session is trainer-session.js's,
// what both study screens draw around their card is trainer-frame.js's, and the writing screen
// lives in trainer-writing.js.

import { loadDeckData } from '../platform/deck-data.js';
import { __, getLang } from '../platform/i18n.js';
import { loadPersonalList, savePersonalList } from '../platform/learner-data.js';
import { PERSONAL_LIST_ID, isOwnStudyCard } from '../rules/own-decks.js';
import { STUDY_MODE_FLASH, STUDY_MODE_WRITE, cardFront, createSubmissionGuard, parseSessionLimit, studyModeOf } from '../rules/scheduler.js';
import {
  TRAINER_PAGE_ID, buildSessionTop, cardLabelText, finishSession, isTrainerPageVisible, leaveSessionScreen, startSession,
  trainerContainer,
} from './trainer-frame.js';
import { cardRecording, closeSession, isOpen, nextCard, openSession, recordAnswer, removeCard, revealCard, showCard, trainerState } from './trainer-session.js';
import { renderWritingView } from './trainer-writing.js';
import { AUDIO_RATE_NORMAL, AUDIO_SYMBOL_PAUSE, bindKeyboardActivation, createAudioControls, currentAudio, findCardAudio, startAudio, stopAudio } from '../ui/audio-player.js';
import { setShortcutHandler } from '../ui/shortcuts.js';
import { navigate, showPageContainer } from '../ui/router.js';
import { playSound } from '../ui/sound-effects.js';
import { closeVerbPopup, highlightVerbs, loadVerbs } from '../ui/verb-tables.js';
import { button, element } from '../ui/element.js';
import { showToast } from '../ui/toast.js';

// The open session, for whoever looks at the trainer from outside (the tests do).
export { trainerState } from './trainer-session.js';

const SESSION_SIZES = Object.freeze([10, 20, 30]);
const BOOKMARK_SYMBOL = '⭐';
const REMOVE_SYMBOL = '🗑';

// Lives as long as the page, across sessions: one flip-card answer at a time, 500 ms apart.
export const submissionGuard = createSubmissionGuard(() => Date.now());

function showOnlyTrainerPage() {
  showPageContainer(TRAINER_PAGE_ID);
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

async function startTraining(container, deckId, deckData, limit, mode) {
  stopAudio();
  const session = await openSession(deckId, deckData, limit, mode);
  await drawSessionScreen(container, session);
}

function drawSessionScreen(container, session) {
  if (session.mode === STUDY_MODE_WRITE) return renderWritingView(container);
  return renderTrainerView(container);
}

// The flip-card screen's answer for the card on view: stored, then the next card is drawn.
export async function submitAnswer(correct) {
  if (!submissionGuard.enter()) return;
  try {
    const session = trainerState;
    if (!session || !session.isFlipped || !session.currentWord) return;
    playSound(correct ? 'correct' : 'wrong');
    await recordAnswer(session, session.currentWord, STUDY_MODE_FLASH, Boolean(correct));
    if (!isOpen(session)) return;
    await drawSessionScreen(trainerContainer(), session);
  } catch (error) {
    console.error('submitAnswer failed:', error);
  } finally {
    submissionGuard.leave();
  }
}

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

// --- Entry and set-up screens -----------------------------------------------------------------

export async function showTrainer() {
  showOnlyTrainerPage();
  const container = trainerContainer();
  const { deck, limit, mode } = trainerRouteParams();
  if (!deck) {
    navigate('');
    return;
  }
  // A session on screen before is in storage; it is resumed from there, never from memory.
  closeSession();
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
    button('session-btn back-action', __('common.back'), () => navigate('')),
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
    button('session-btn back-action', __('common.back'), () => navigate('')),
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
  box.append(button('session-btn back-action', __('common.back'), () => showTrainer()));
  container.replaceChildren(box);
  container.dataset.screen = 'size';
}

// --- Flip-card screen ---------------------------------------------------------------------------

async function renderTrainerView(container) {
  const state = trainerState;
  if (!state) return;
  const key = nextCard(state);
  if (key === null) {
    await finishSession(container, state);
    return;
  }
  await loadVerbs();
  const [audioPath, customList] = await Promise.all([findCardAudio(key, isOwnCard(state, key), cardRecording(state, key)), loadPersonalList()]);
  if (!isOpen(state)) return;

  showCard(state, key);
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
  const preload = isOwnCard(state, key);
  if (audioPath) back.append(createAudioControls(audioPath, { placement: 'back', playing: false, preload }));
  const answer = element('div', 'card-back-text');
  answer.lang = 'pt-PT';
  answer.append(highlightVerbs(key));
  back.append(answer);
  card.append(back);
  return card;
}

// An own deck's card, in its deck or in the personal list: it sounds as its deck has it.
function isOwnCard(state, key) {
  return state.ownDeck === true || isOwnStudyCard(state.items[key]);
}

// A text of the personal list's toasts with the card's text in it.
function listToastText(textKey, cardKey) {
  return __(textKey).replace('{text}', () => cardKey);
}

function buildListControl(state, key, customList) {
  const listed = Array.isArray(customList) && customList.includes(key);
  let control = null;
  if (!listed) {
    control = button('bookmark-btn', BOOKMARK_SYMBOL, addToCustomList);
    control.title = __('page.trainer.save_to_list');
    bindKeyboardActivation(control, addToCustomList);
  } else if (state.deckId === PERSONAL_LIST_ID) {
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
  if (!card || !revealCard(state)) return;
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
    const list = await loadPersonalList();
    if (list.includes(key)) return;
    list.push(key);
    await savePersonalList(list);
    if (control) control.remove();
    showToast(listToastText('page.trainer.saved_to_list', key), { about: [trainerContainer().querySelector('.flashcard')] });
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
    const list = await loadPersonalList();
    const index = list.indexOf(key);
    if (index < 0) return;
    list.splice(index, 1);
    await savePersonalList(list);
    showToast(listToastText('page.trainer.removed_from_list', key), {
      action: { label: __('common.undo'), run: () => restoreToCustomList(key, index) },
    });
    if (!isOpen(state)) return;
    await removeCard(state, key);
    if (!isOpen(state)) return;
    await drawSessionScreen(trainerContainer(), state);
  } catch (error) {
    console.error('removeFromCustomList failed:', error);
  }
}

// Undoing a removal: the word goes back to its place in the list (a later session asks it again;
// the session on view goes on without it).
async function restoreToCustomList(key, index) {
  try {
    const list = await loadPersonalList();
    if (list.includes(key)) return;
    list.splice(Math.min(index, list.length), 0, key);
    await savePersonalList(list);
    showToast(listToastText('page.trainer.restored_to_list', key));
  } catch (error) {
    console.error('restoreToCustomList failed:', error);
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
