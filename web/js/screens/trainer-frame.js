// What both study screens draw around their card, and the ways out of a session: the trainer's
// container, the progress bar and text with "Abort", the card label's language name, the finish
// screen, aborting, and leaving whatever the screen on view still runs.

import { __, getLang } from '../platform/i18n.js';
import { cardFront, sessionProgress, studyModeOf, unixSeconds } from '../rules/scheduler.js';
import { answerSummary, dueSchedule } from '../rules/session-summary.js';
import { abortSession, endSession } from './trainer-session.js';
import { bindKeyboardActivation, stopAudio } from '../ui/audio-player.js';
import { showConfirm } from '../ui/dialog.js';
import { navigate } from '../ui/router.js';
import { playSound } from '../ui/sound-effects.js';
import { button, element } from '../ui/element.js';

export const TRAINER_PAGE_ID = 'page-trainer';
const TRAINER_CONTAINER_ID = 'trainer-content';

export function trainerContainer() {
  return document.getElementById(TRAINER_CONTAINER_ID);
}

export function isTrainerPageVisible() {
  const page = document.getElementById(TRAINER_PAGE_ID);
  return Boolean(page) && !page.classList.contains('hidden');
}

export function startSession(deckId, limit, mode) {
  navigate('trainer?deck=' + deckId + '&limit=' + limit + '&mode=' + studyModeOf(mode) + '&t=' + Date.now());
}

// What the study screen on view runs besides the player (the writing card's timers and its
// Enter key) ends when the learner leaves the screen; the screen sets it as it draws.
let endScreen = null;

export function setScreenEnd(end) {
  endScreen = end;
}

export function leaveSessionScreen() {
  stopAudio();
  const end = endScreen;
  endScreen = null;
  if (end) end();
}

export async function quitSession() {
  const confirmed = await showConfirm(__('page.trainer.abort_confirm'));
  if (!confirmed) return;
  abortSession();
  leaveSessionScreen();
  navigate('');
}

// Progress bar, progress text and the header with "Abort", shared by both study modes.
export function buildSessionTop(session) {
  const { done, total, percent } = sessionProgress(session.sessionCards, session.history);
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

// No card remains: the record goes, the finish screen comes.
export async function finishSession(container, session) {
  playSound('finish');
  if (!(await endSession(session))) return;
  stopAudio();
  showFinishScreen(container, session);
}

function showFinishScreen(container, session) {
  const { deckId, limit, mode } = session;
  const box = element('div', 'finished-box');
  const back = button('session-btn', __('page.trainer.back_to_overview'), () => navigate(''));
  const again = button('session-btn', __('page.trainer.again'), () => startSession(deckId, limit, mode));
  box.append(
    element('h2', '', __('page.trainer.session_finished')),
    element('p', '', __('page.trainer.session_done_msg')),
    buildSessionSummary(session, unixSeconds(Date.now())),
    back,
    again,
  );
  container.replaceChildren(box);
  container.dataset.screen = 'finished';
}

// Below the finish text: the answers of this sitting, right and wrong; the cards answered wrong
// with their Portuguese text (and what was typed, in writing mode); when the session's cards come
// due, from their due times as stored with each answer.
function buildSessionSummary(session, nowSeconds) {
  const summary = element('div', 'session-summary');
  const counts = answerSummary(session.answers);
  if (counts.right + counts.wrong > 0) {
    summary.append(element('p', 'summary-counts', __('page.trainer.summary_counts')
      .replace('{right}', () => String(counts.right)).replace('{wrong}', () => String(counts.wrong))));
  }
  if (counts.missed.length > 0) summary.append(buildMissedList(session, counts.missed));
  const schedule = dueSchedule(session.items, session.sessionCards, nowSeconds);
  if (schedule.length > 0) summary.append(buildDueList(schedule));
  return summary;
}

function buildMissedList(session, missed) {
  const section = element('section', 'summary-missed');
  const heading = element('h3', '', __('page.trainer.summary_missed'));
  heading.id = 'summary-missed-heading';
  // A long list scrolls inside the box, so that the buttons below stay in view; it can be reached
  // and scrolled from the keyboard.
  const list = element('ul', 'summary-missed-list');
  list.tabIndex = 0;
  list.setAttribute('aria-labelledby', heading.id);
  for (const { key, typed } of missed) {
    const item = element('li');
    const text = element('b', '', key);
    text.lang = 'pt-PT';
    item.append(text);
    const meaning = cardFront(session.items[key], getLang());
    if (meaning.text) {
      const shown = element('span', 'summary-meaning', ' – ' + meaning.text);
      shown.lang = meaning.lang;
      item.append(shown);
    }
    if (typed !== null && typed.trim() !== '') {
      item.append(element('span', 'summary-typed', __('page.trainer.summary_typed').replace('{typed}', () => typed.trim())));
    }
    list.append(item);
  }
  section.append(heading, list);
  return section;
}

// "3 cards due in 1 minute", "1 card due tomorrow", in the interface language's own words.
function buildDueList(schedule) {
  const section = element('section', 'summary-due');
  section.append(element('h3', '', __('page.trainer.summary_due_title')));
  const list = element('ul');
  const relative = relativeTimeFormat();
  for (const { unit, value, count } of schedule) {
    const when = unit === 'now' ? relative.format(0, 'second') : relative.format(value, unit);
    const key = count === 1 ? 'page.trainer.summary_due_one' : 'page.trainer.summary_due_many';
    list.append(element('li', '', __(key).replace('{count}', () => String(count)).replace('{when}', () => when)));
  }
  section.append(list);
  return section;
}

function relativeTimeFormat() {
  try {
    return new Intl.RelativeTimeFormat(getLang(), { numeric: 'auto' });
  } catch {
    return new Intl.RelativeTimeFormat('en', { numeric: 'auto' });
  }
}
