// What each column of a word list becomes, as the learner sees it in the import preview: the
// Portuguese text, a meaning in one of the four languages, or nothing. The defaults come from the
// reading of the list (readWordList in word-list-formats.js); the learner's choices change them one
// column at a time. Plain functions of data.

import { TRANSFER_LANGS } from './deck-transfer.js';
import { guessTextLanguage } from './meaning-language.js';
import { wordCount } from './word-list-formats.js';

// What a column can be: '' (ignored), 'pt', or a meaning language.
export const COLUMN_CHOICES = Object.freeze(['', 'pt', ...TRANSFER_LANGS]);

// Cells with more words than this, in the middle, are sentences (examples), not meanings.
const MEANING_MAX_WORDS = 4;
const SAMPLE_ROWS = 200;
const LETTER = /\p{L}/u;

// Whether a column without a name looks like meanings: most of its cells hold letters (a rank or
// an id does not; [sound:…] references do not count) and they are words rather than sentences.
function looksLikeMeanings(rows, column) {
  const sample = rows.slice(0, SAMPLE_ROWS);
  const cells = sample.map((row) => String(row[column] ?? '').replace(/\[sound:[^\]]*\]/g, '').trim());
  const withLetters = cells.filter((cell) => LETTER.test(cell));
  if (!withLetters.length || withLetters.length * 2 < sample.length) return false;
  const words = withLetters.map((cell) => wordCount(cell, MEANING_MAX_WORDS)).sort((a, b) => a - b);
  return words[Math.floor(words.length / 2)] <= MEANING_MAX_WORDS;
}

// The preview's first choice for each column of a reading (what readWordList returns): the
// languages a header names; the Portuguese column; then the columns that hold meanings of no given
// language (named so, like "Back", or, when the header names no meaning language, whose cells look
// like meanings) take the language their text is in, as the identifier francAll tells it
// (meaning-language.js). A column whose language is not clear, is none of the four, or is one
// another column already has, stays ignored and is listed as unsure with the reason: the learner
// chooses. The columns of tags, note type, deck or guid stay ignored.
// Returns { choices: one per column, unsure: [{ column, reason }] } where reason is 'too_short',
// 'other_language', 'unclear', 'portuguese' (it reads as Portuguese) or 'taken'.
export function guessColumns(list, francAll) {
  const choices = Array(list.columns).fill('');
  const unsure = [];
  if (!list.columns) return { choices, unsure };
  const special = new Set(Object.values(list.special || {}));
  const roles = list.roles || [];
  const open = (column) => !choices[column] && !special.has(column);
  const taken = new Set();
  roles.forEach((role, column) => {
    if (TRANSFER_LANGS.includes(role) && !taken.has(role) && open(column)) {
      choices[column] = role;
      taken.add(role);
    }
  });
  // A header that names only other languages leaves the Portuguese to the learner.
  if (list.portugueseColumn >= 0 && list.portugueseColumn < list.columns && open(list.portugueseColumn)) {
    choices[list.portugueseColumn] = 'pt';
  }
  const namesMeanings = roles.some((role) => role && role !== 'pt');
  for (let column = 0; column < list.columns; column++) {
    if (!open(column)) continue;
    const unnamed = !roles[column] && !namesMeanings;
    if (roles[column] !== 'meaning' && !(unnamed && looksLikeMeanings(list.rows, column))) continue;
    const cells = list.rows.map((row) => row[column]);
    const { lang, reason } = typeof francAll === 'function' ? guessTextLanguage(francAll, cells) : { lang: null, reason: 'unclear' };
    if (lang === 'pt') unsure.push({ column, reason: 'portuguese' });
    else if (!lang) unsure.push({ column, reason });
    else if (taken.has(lang)) unsure.push({ column, reason: 'taken' });
    else {
      choices[column] = lang;
      taken.add(lang);
    }
  }
  return { choices, unsure };
}

// The first choice for each column, as guessColumns makes it.
export function guessColumnChoices(list, francAll) {
  return guessColumns(list, francAll).choices;
}

// The choices after the learner made column `column` into `choice`: the Portuguese and each
// language come from one column only, so a column that had the same choice is ignored from now.
export function chooseColumn(choices, column, choice) {
  const value = COLUMN_CHOICES.includes(choice) ? choice : '';
  return choices.map((old, i) => {
    if (i === column) return value;
    return value && old === value ? '' : old;
  });
}

// The columns as the import preview takes them: { pt: index, en: index, ... }, only those chosen.
export function columnsFromChoices(choices) {
  const columns = {};
  choices.forEach((choice, column) => {
    if (choice && !(choice in columns)) columns[choice] = column;
  });
  return columns;
}
