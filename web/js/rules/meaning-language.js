// The language of a column of meanings, told from its text by a language identifier (franc-min's
// francAll, handed in: it ranks languages by how close the text's letter triples come to each
// language's, best first, as [ISO 639-3 code, score from 0 to 1]). A word list is a few short words
// a line, little text to go by, so a guess is taken only when it is clear; otherwise the column's
// language is left to the learner. Plain functions of data.

// The languages a list may hold, by their ISO 639-3 codes.
export const LANGUAGE_CODES = Object.freeze({ deu: 'de', eng: 'en', fra: 'fr', ita: 'it', por: 'pt' });

// Below this many letters the guesses are no better than chance.
export const MIN_LETTERS = 20;
// How far the runner-up among our languages must stay behind the best: its distance from the best
// as a share of the farthest one's (so the measure does not shrink as a list grows longer). Tried
// on lists drawn from the shipped decks' meanings: at 0.3, five cards are told in four cases of
// five with one wrong guess in a hundred; eight cards or more in nine of ten and almost never wrong.
export const MIN_LEAD = 0.3;
const SAMPLE_CELLS = 200;
const LETTER = /\p{L}/gu;

// The text of a column's cells as the identifier reads it: one cell a line, without [sound:…]
// references.
function columnText(cells) {
  return cells.slice(0, SAMPLE_CELLS)
    .map((cell) => String(cell ?? '').replace(/\[sound:[^\]]*\]/g, ' ').trim())
    .filter(Boolean)
    .join('\n');
}

// { lang, reason } for the cells of one column: lang is 'de', 'en', 'fr', 'it' or 'pt' when the
// text clearly is in that language, else null with the reason: 'too_short' (too few letters),
// 'other_language' (the best match of all the identifier knows is none of ours, say Spanish), or
// 'unclear' (two of our languages come too close).
export function guessTextLanguage(francAll, cells) {
  const text = columnText(cells);
  const letters = (text.match(LETTER) || []).length;
  if (letters < MIN_LETTERS) return { lang: null, reason: 'too_short' };
  const best = francAll(text, { minLength: 1 })[0];
  if (!best || !(best[0] in LANGUAGE_CODES)) return { lang: null, reason: 'other_language' };
  const ours = francAll(text, { minLength: 1, only: Object.keys(LANGUAGE_CODES) });
  if (ours.length < 2 || ours[0][0] !== best[0]) return { lang: null, reason: 'unclear' };
  const farthest = 1 - ours[ours.length - 1][1];
  const lead = farthest > 0 ? (1 - ours[1][1]) / farthest : 0;
  if (lead < MIN_LEAD) return { lang: null, reason: 'unclear' };
  return { lang: LANGUAGE_CODES[best[0]], reason: null };
}
