// What the writing card offers besides the field: the row of accented letters that a keyboard
// without Portuguese keys lacks, and the explanation of a wrong answer (the near-miss line and the
// typed text set against the expected one, letter by letter).

import { __ } from '../platform/i18n.js';
import { letterDiff, nearMissKind } from '../rules/letter-diff.js';
import { element } from '../ui/element.js';

export const ACCENTED_LETTERS = Object.freeze(['ã', 'á', 'à', 'â', 'ç', 'é', 'ê', 'í', 'ó', 'õ', 'ô', 'ú']);

// Shown in place of a space that is part of a difference, where a blank would show nothing.
const SPACE_SYMBOL = '␣';

// The letters as buttons under the field. A press puts its letter at the field's cursor (over a
// selection) and leaves the focus in the field. The row is one stop of the Tab key; the arrow keys,
// Home and End move within it, and the button last used stays the row's stop.
export function buildAccentRow(input) {
  const row = element('div', 'accent-row');
  row.setAttribute('role', 'group');
  row.setAttribute('aria-label', __('page.trainer.accents_group'));
  const buttons = ACCENTED_LETTERS.map((letter, index) => {
    const key = element('button', 'accent-btn', letter);
    key.type = 'button';
    key.lang = 'pt-PT';
    key.tabIndex = index === 0 ? 0 : -1;
    key.setAttribute('aria-label', __('page.trainer.accent_insert').replace('{letter}', () => letter));
    // A pointer press must not take the focus (and the cursor position) from the field.
    key.addEventListener('mousedown', (event) => event.preventDefault());
    key.addEventListener('click', (event) => {
      event.stopPropagation();
      makeStop(index);
      insertAtCursor(input, letter);
    });
    return key;
  });
  const makeStop = (index) => {
    buttons.forEach((each, position) => { each.tabIndex = position === index ? 0 : -1; });
  };
  row.addEventListener('keydown', (event) => {
    const index = buttons.indexOf(document.activeElement);
    if (index < 0) return;
    const moves = { ArrowRight: index + 1, ArrowLeft: index - 1, Home: 0, End: buttons.length - 1 };
    if (!Object.hasOwn(moves, event.key)) return;
    event.preventDefault();
    const target = (moves[event.key] + buttons.length) % buttons.length;
    makeStop(target);
    buttons[target].focus();
  });
  row.append(...buttons);
  return row;
}

export function setAccentRowDisabled(row, disabled) {
  if (!row) return;
  for (const key of row.querySelectorAll('.accent-btn')) key.disabled = disabled;
}

function insertAtCursor(input, letter) {
  if (input.disabled) return;
  const start = input.selectionStart ?? input.value.length;
  const end = input.selectionEnd ?? start;
  input.setRangeText(letter, start, end, 'end');
  input.dispatchEvent(new Event('input', { bubbles: true }));
  input.focus({ preventScroll: true });
}

// "Only the accents differ: Olá" and the like, or null when the miss is of another kind.
export function buildNearMissLine(typed, expected) {
  const kind = nearMissKind(typed, expected);
  if (!kind) return null;
  const line = element('div', 'write-near-miss', __('page.trainer.only_' + kind) + ' ');
  const text = element('b', '', expected);
  text.lang = 'pt-PT';
  line.append(text);
  line.dataset.kind = kind;
  return line;
}

const visible = (text, marked) => (marked ? text.replace(/\s/gu, SPACE_SYMBOL) : text);

// The typed text above the expected one, letter under letter. Wrong and extra typed letters are
// struck through, the letters that belong there are underlined, and an empty dashed slot stands
// where a side has no letter; the colours only repeat that. A screen reader gets the same as a
// sentence ("Your answer, letter by letter: ol “a” instead of “á”"), the drawing is hidden from it.
export function buildLetterDiff(typed, expected) {
  const parts = letterDiff(typed, expected);
  const box = element('div', 'letter-diff-box');
  const drawing = element('div', 'letter-diff');
  drawing.setAttribute('aria-hidden', 'true');
  drawing.lang = 'pt-PT';
  const spoken = [];
  for (const part of parts) {
    const marked = part.kind === 'wrong' || part.kind === 'missing' || part.kind === 'extra';
    const top = Array.from(part.typed);
    const bottom = Array.from(part.expected);
    for (let k = 0; k < Math.max(top.length, bottom.length); k++) {
      const cell = element('span', 'diff-cell diff-' + part.kind);
      const upper = element('span', 'diff-typed', visible(top[k] ?? '', marked));
      const lower = element('span', 'diff-expected', visible(bottom[k] ?? '', marked));
      // Punctuation the verdict forgives gets no slot: nothing is missing there.
      if (marked && top[k] === undefined) upper.classList.add('diff-slot');
      if (marked && bottom[k] === undefined) lower.classList.add('diff-slot');
      cell.append(upper, lower);
      drawing.append(cell);
    }
    spoken.push(spokenPart(part));
  }
  const sentence = element('p', 'diff-spoken', __('page.trainer.diff_label') + ' ' + spoken.filter(Boolean).join(' '));
  box.append(drawing, sentence);
  return box;
}

// A space is read as the word, so that a missing or extra one is heard.
function spokenLetters(text) {
  return /^\s+$/u.test(text) ? Array.from(text).map(() => __('page.trainer.diff_space')).join(' ') : text;
}

function spokenPart(part) {
  const fill = (key) => __(key)
    .replace('{typed}', () => spokenLetters(part.typed))
    .replace('{expected}', () => spokenLetters(part.expected));
  if (part.kind === 'same') return part.typed.trim();
  if (part.kind === 'wrong') return fill('page.trainer.diff_wrong');
  if (part.kind === 'missing') return fill('page.trainer.diff_missing');
  if (part.kind === 'extra') return fill('page.trainer.diff_extra');
  return '';
}
