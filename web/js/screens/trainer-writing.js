// The writing screen: the learner sees the meaning and types the Portuguese text. A right
// answer moves on by itself (after the card's recording or spoken text, or after half a second
// without either); a wrong one shows what was wrong, letter by letter, and waits for "Next word"
// or Enter.

import { __, formatSeconds, getLang } from '../platform/i18n.js';
import { STUDY_MODE_WRITE, SUBMIT_GUARD_MS, cardFront, createSubmissionGuard, isAnswerRight } from '../rules/scheduler.js';
import { isOwnStudyCard } from '../rules/own-decks.js';
import { buildSessionTop, cardLabelText, finishSession, isTrainerPageVisible, setScreenEnd } from './trainer-frame.js';
import { cardRecording, isOpen, nextCard, recordAnswer, showCard, trainerState } from './trainer-session.js';
import { AUDIO_RATE_NORMAL, createAudioControls, currentAudio, findCardAudio, startAudio, stopAudio } from '../ui/audio-player.js';
import { playSound } from '../ui/sound-effects.js';
import { button, element } from '../ui/element.js';
import { buildAccentRow, buildLetterDiff, buildNearMissLine, setAccentRowDisabled } from './trainer-writing-aids.js';

const WRITE_FOCUS_DELAY_MS = 50;
const WRITE_COUNTDOWN_MS = 500;
const WRITE_COUNTDOWN_STEP_MS = 100;
const WRITE_PLAY_FAILURE_DELAY_MS = 500;
const WRITE_COUNTDOWN_SYMBOL = '⏳ ';

// The card on the writing screen: { state, key, container, checked, typed, advanced, timers, frame,
// onKeydown, audio }, or null. Timers, the countdown's frame request and the Enter shortcut of
// "Next word" all belong to it and end with it.
let writingCard = null;

// The check of a card waits half a second after the card is drawn: an Enter that belonged to the
// card before ("Next word" pressed twice, a key held down) must not answer the new one unseen.
const writingGuard = createSubmissionGuard(() => Date.now());

export function endWritingCard() {
  const current = writingCard;
  if (!current) return;
  writingCard = null;
  for (const timer of current.timers) clearTimeout(timer);
  current.timers = [];
  if (current.frame !== null) cancelAnimationFrame(current.frame);
  current.frame = null;
  if (current.onKeydown) document.removeEventListener('keydown', current.onKeydown);
  current.onKeydown = null;
}

function countdownText(seconds) {
  return WRITE_COUNTDOWN_SYMBOL + formatSeconds(Math.max(0, seconds));
}

export async function renderWritingView(container) {
  const state = trainerState;
  if (!state) return;
  endWritingCard();
  const key = nextCard(state);
  if (key === null) {
    await finishSession(container, state);
    return;
  }
  showCard(state, key);
  stopAudio();

  const card = element('div', 'flashcard writing-card');
  const input = document.createElement('input');
  input.type = 'text';
  input.className = 'write-input';
  input.placeholder = __('page.trainer.write_placeholder');
  input.setAttribute('aria-label', input.placeholder);
  input.setAttribute('autocomplete', 'off');
  input.setAttribute('autocorrect', 'off');
  input.setAttribute('autocapitalize', 'off');
  input.spellcheck = false;
  input.lang = 'pt-PT';
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    // Kept from the page: the Enter that checks must not also reach "Next word".
    event.stopPropagation();
    // A held key answers nothing; only a fresh press checks.
    if (event.repeat) {
      showTooSoonHint();
      return;
    }
    checkWritingAnswer(event);
  });
  const check = button('session-btn write-submit', __('page.trainer.check_btn'), checkWritingAnswer);
  const area = element('div', 'write-area');
  area.append(input, buildAccentRow(input), check);
  const result = element('div', 'write-result');
  result.setAttribute('aria-live', 'polite');
  const shown = cardFront(state.items[key], getLang());
  const front = element('div', 'card-front', shown.text);
  front.lang = shown.lang;
  card.append(
    element('div', 'card-label', cardLabelText(shown.lang) + ' → PT'),
    front,
    area,
    result,
  );
  card.addEventListener('click', () => {
    if (!input.disabled) input.focus();
  });

  container.replaceChildren(...buildSessionTop(state), card);
  container.dataset.screen = 'write';
  writingGuard.restart();
  // When the check starts to count, for whoever waits on the page (tests do).
  card.dataset.answerableAt = String(Date.now() + SUBMIT_GUARD_MS);
  const current = { state, key, container, checked: false, typed: '', advanced: false, timers: [], frame: null,
    onKeydown: null, audio: null };
  writingCard = current;
  setScreenEnd(endWritingCard);
  // An own card's text is synthesised while the learner types, so that the check only waits for
  // the player.
  if (state.ownDeck === true || isOwnStudyCard(state.items[current.key])) cardAudioOf(current);
  current.timers.push(setTimeout(() => {
    if (writingCard === current && !input.disabled) input.focus();
  }, WRITE_FOCUS_DELAY_MS));
}

// The path of the card's recording or spoken text, or null; looked up once per card.
function cardAudioOf(current) {
  if (!current.audio) current.audio = findCardAudio(current.key, current.state.ownDeck === true || isOwnStudyCard(current.state.items[current.key]), cardRecording(current.state, current.key));
  return current.audio;
}

// Each drawn card is judged once; later activations do nothing until the next card.
export async function checkWritingAnswer(event) {
  if (event && typeof event.stopPropagation === 'function') event.stopPropagation();
  const state = trainerState;
  const current = writingCard;
  if (!state || !state.currentWord || !current || current.state !== state || current.checked) return;
  const input = current.container.querySelector('.write-input');
  const result = current.container.querySelector('.write-result');
  if (!input || !result) return;
  // Too soon after the card was drawn: the card stays unanswered and can be checked later.
  if (!writingGuard.enter()) {
    showTooSoonHint();
    return;
  }
  writingGuard.leave();
  current.checked = true;
  current.typed = input.value;
  setAccentRowDisabled(current.container.querySelector('.accent-row'), true);
  if (isAnswerRight(input.value, current.key)) await answerWritingRight(current, input, result);
  else await answerWritingWrong(current, input, result);
}

// An Enter that came too soon (or a held one) is not lost in silence: the result line, still empty
// and keeping its height, says why nothing happened. The verdict replaces it.
function showTooSoonHint() {
  const current = writingCard;
  if (!current || current.checked) return;
  const result = current.container.querySelector('.write-result');
  if (!result || result.querySelector('.write-hint')) return;
  result.replaceChildren(element('span', 'write-hint', __('page.trainer.write_too_soon')));
}

// Records the answer through the session. Resolves whether the card is still the one on view, so
// that the way to the next card may start; false too when storing failed (logged; the screen stays).
async function recordWritingAnswer(current, correct) {
  try {
    await recordAnswer(current.state, current.key, STUDY_MODE_WRITE, correct, current.typed);
    return isOpen(current.state) && writingCard === current;
  } catch (error) {
    console.error('checkWritingAnswer failed:', error);
    return false;
  }
}

async function answerWritingRight(current, input, result) {
  result.replaceChildren(element('span', 'write-correct', __('page.trainer.write_correct')));
  playSound('correct');
  input.disabled = true;
  input.classList.add('write-input-disabled', 'write-input-correct');
  if (!(await recordWritingAnswer(current, true))) return;

  const line = element('div', 'write-countdown');
  line.setAttribute('aria-hidden', 'true');
  result.after(line);
  const path = await cardAudioOf(current);
  if (writingCard !== current) return;
  if (path) playRecordingThenAdvance(current, path, line);
  else runHalfSecondCountdown(current, line);
}

// Plays the recording with a countdown of its remaining time; its end draws the next card.
function playRecordingThenAdvance(current, path, line) {
  const controls = insertWritingAudio(current, path, () => {
    line.textContent = '';
    advanceWritingCard(current);
  });
  const player = currentAudio.player;
  const tick = () => {
    current.frame = null;
    if (writingCard !== current || player.paused || player.ended) return;
    if (Number.isFinite(player.duration)) line.textContent = countdownText(player.duration - player.currentTime);
    current.frame = requestAnimationFrame(tick);
  };
  player.addEventListener('playing', () => {
    if (writingCard !== current || current.frame !== null) return;
    tick();
  });
  player.addEventListener('pause', () => {
    if (current.frame !== null) cancelAnimationFrame(current.frame);
    current.frame = null;
  });
  startAudio(AUDIO_RATE_NORMAL).then((started) => {
    if (started !== false || writingCard !== current || !controls.isConnected) return;
    current.timers.push(setTimeout(() => advanceWritingCard(current), WRITE_PLAY_FAILURE_DELAY_MS));
  });
}

// Without a recording: "⏳ 0.4s" … "⏳ 0.1s" in 100 ms steps, then the next card at 500 ms.
function runHalfSecondCountdown(current, line) {
  for (let elapsed = WRITE_COUNTDOWN_STEP_MS; elapsed < WRITE_COUNTDOWN_MS; elapsed += WRITE_COUNTDOWN_STEP_MS) {
    const left = (WRITE_COUNTDOWN_MS - elapsed) / 1000;
    current.timers.push(setTimeout(() => {
      if (writingCard === current) line.textContent = countdownText(left);
    }, elapsed));
  }
  current.timers.push(setTimeout(() => {
    if (writingCard !== current) return;
    line.textContent = '';
    advanceWritingCard(current);
  }, WRITE_COUNTDOWN_MS));
}

// The player and its buttons go between the answer area and the result line, playing at once.
function insertWritingAudio(current, path, onEnded) {
  const controls = createAudioControls(path, { placement: 'write', playing: true, onEnded });
  const area = current.container.querySelector('.write-area');
  if (area) area.after(controls);
  return controls;
}

async function answerWritingWrong(current, input, result) {
  const expected = document.createElement('b');
  expected.textContent = current.key;
  expected.lang = 'pt-PT';
  const wrong = element('span', 'write-wrong', __('page.trainer.write_wrong') + ' ');
  wrong.append(expected);
  result.replaceChildren(wrong);
  result.append(...explainWrongAnswer(input.value, current.key));
  playSound('wrong');
  cardAudioOf(current).then((path) => {
    if (!path || writingCard !== current) return;
    insertWritingAudio(current, path, null);
    startAudio(AUDIO_RATE_NORMAL);
  });
  input.disabled = true;
  input.classList.add('write-input-disabled');
  const check = current.container.querySelector('.write-submit');
  if (check) check.remove();
  if (!(await recordWritingAnswer(current, false))) return;

  const next = button('session-btn write-next', __('page.trainer.write_next'), (event) => {
    event.stopPropagation();
    advanceWritingCard(current);
  });
  result.after(next);
  // Enter anywhere activates "Next word" while it is on view; the shortcut ends with the card
  // or as soon as the writing screen is left.
  current.onKeydown = (event) => {
    if (event.key !== 'Enter') return;
    if (event.repeat) {
      // A held Enter neither moves on nor presses the focused button.
      event.preventDefault();
      return;
    }
    if (writingCard !== current || !next.isConnected || !isTrainerPageVisible()) {
      document.removeEventListener('keydown', current.onKeydown);
      return;
    }
    if (document.querySelector('.confirm-overlay')) return;
    event.preventDefault();
    event.stopPropagation();
    advanceWritingCard(current);
  };
  document.addEventListener('keydown', current.onKeydown);
  next.focus({ preventScroll: true });
}

// The near-miss line, when one kind of difference alone decided the verdict, and the letters set
// against each other; an empty field has nothing to set against the expected text.
function explainWrongAnswer(typed, expected) {
  if (typed.trim() === '') return [];
  const nearMiss = buildNearMissLine(typed, expected);
  return [...(nearMiss ? [nearMiss] : []), buildLetterDiff(typed, expected)];
}

// Draws the next card once; nothing happens when the session was aborted or replaced meanwhile.
function advanceWritingCard(current) {
  if (current.advanced) return;
  current.advanced = true;
  if (writingCard !== current || !isOpen(current.state)) return;
  endWritingCard();
  const drawing = renderWritingView(current.container);
  if (drawing && typeof drawing.catch === 'function') {
    drawing.catch((error) => console.error('renderWritingView failed:', error));
  }
}