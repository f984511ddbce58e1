// What a wrong typed answer got wrong, as plain values: the typed text set against the expected
// one letter by letter, and the kind of a near miss (only the accents, the case, the hyphens or
// the spaces differ). The verdict itself is normalizeAnswer's; these only explain it.

// The punctuation the verdict deletes: left out or added, it is no difference.
const FORGIVEN_PUNCTUATION = /[.,!?;:()[\]{}"'«»\-_]/u;
// The same without the hyphen, for the near misses: a hyphen typed as a space is worth naming.
const PUNCTUATION_BUT_HYPHENS = /[.,!?;:()[\]{}"'«»_]/gu;
const HYPHENS = /[-‐‑]/gu;
const WHITE_SPACE = /\s/u;
const WHITE_SPACE_ALL = /\s+/gu;
const COMBINING_MARKS = /\p{M}/gu;

// Letters (code points) of a text in Unicode form C: "á" typed as "a" plus a combining accent
// counts as one letter, as it looks.
function lettersOf(text) {
  return Array.from(String(text ?? '').normalize('NFC'));
}

function sameLetter(a, b) {
  return a === b || a.toLowerCase() === b.toLowerCase();
}

// A letter the verdict does not count when it is left out or added: the ignored punctuation.
function isForgiven(letter) {
  return FORGIVEN_PUNCTUATION.test(letter);
}

// Leading and trailing white space is trimmed by the verdict, so it is no difference either.
function trimmedRange(letters) {
  let start = 0;
  let end = letters.length;
  while (start < end && WHITE_SPACE.test(letters[start])) start++;
  while (end > start && WHITE_SPACE.test(letters[end - 1])) end--;
  return [start, end];
}

// The typed text against the expected one, as a list of parts in reading order, each
// { kind, typed, expected }:
//   same     the letter was typed as expected (case apart: the verdict ignores case)
//   wrong    `typed` stands where `expected` belongs
//   missing  `expected` was not typed
//   extra    `typed` does not belong
//   ignored  punctuation or outer white space that the verdict does not count, from either text
// Neighbouring parts of the same kind are joined. The alignment is the one with the fewest
// counted differences (an edit distance over letters); ties prefer a wrong letter to a missing
// and an extra one, and then the earliest difference.
export function letterDiff(typed, expected) {
  const a = lettersOf(typed);
  const b = lettersOf(expected);
  const [aStart, aEnd] = trimmedRange(a);
  const [bStart, bEnd] = trimmedRange(b);
  const rows = aEnd - aStart;
  const columns = bEnd - bStart;
  const at = (i, j) => i * (columns + 1) + j;
  const cost = new Array((rows + 1) * (columns + 1));
  // cost[i][j]: fewest differences between the typed letters from i and the expected ones from j.
  for (let i = rows; i >= 0; i--) {
    for (let j = columns; j >= 0; j--) {
      if (i === rows && j === columns) {
        cost[at(i, j)] = 0;
        continue;
      }
      let best = Infinity;
      const x = a[aStart + i];
      const y = b[bStart + j];
      if (i < rows && j < columns) best = Math.min(best, cost[at(i + 1, j + 1)] + (sameLetter(x, y) ? 0 : 1));
      if (i < rows) best = Math.min(best, cost[at(i + 1, j)] + (isForgiven(x) ? 0 : 1));
      if (j < columns) best = Math.min(best, cost[at(i, j + 1)] + (isForgiven(y) ? 0 : 1));
      cost[at(i, j)] = best;
    }
  }

  const parts = [];
  const push = (kind, typedLetter, expectedLetter) => {
    const last = parts[parts.length - 1];
    if (last && last.kind === kind) {
      last.typed += typedLetter;
      last.expected += expectedLetter;
    } else {
      parts.push({ kind, typed: typedLetter, expected: expectedLetter });
    }
  };
  for (let k = 0; k < aStart; k++) push('ignored', a[k], '');
  for (let k = 0; k < bStart; k++) push('ignored', '', b[k]);
  let i = 0;
  let j = 0;
  while (i < rows || j < columns) {
    const here = cost[at(i, j)];
    const x = a[aStart + i];
    const y = b[bStart + j];
    if (i < rows && j < columns && sameLetter(x, y) && cost[at(i + 1, j + 1)] === here) {
      push('same', x, y);
      i++;
      j++;
    } else if (i < rows && j < columns && !sameLetter(x, y) && cost[at(i + 1, j + 1)] + 1 === here) {
      push('wrong', x, y);
      i++;
      j++;
    } else if (j < columns && isForgiven(y) && cost[at(i, j + 1)] === here) {
      push('ignored', '', y);
      j++;
    } else if (i < rows && isForgiven(x) && cost[at(i + 1, j)] === here) {
      push('ignored', x, '');
      i++;
    } else if (j < columns && cost[at(i, j + 1)] + 1 === here) {
      push('missing', '', y);
      j++;
    } else {
      push('extra', x, '');
      i++;
    }
  }
  for (let k = aEnd; k < a.length; k++) push('ignored', a[k], '');
  for (let k = bEnd; k < b.length; k++) push('ignored', '', b[k]);
  return parts;
}

// The differences of a diff that the verdict counts.
export function countedDifferences(parts) {
  return parts.filter((part) => part.kind === 'wrong' || part.kind === 'missing' || part.kind === 'extra');
}

// --- Near misses ---------------------------------------------------------------------------------

export const NEAR_MISS_KINDS = Object.freeze(['case', 'accents', 'hyphens', 'spaces']);

function comparable(text) {
  return String(text ?? '').normalize('NFC').replace(PUNCTUATION_BUT_HYPHENS, '').trim();
}

const withoutAccents = (text) => text.normalize('NFD').replace(COMBINING_MARKS, '').normalize('NFC');
const hyphensAsSpaces = (text) => text.replace(HYPHENS, ' ');
const withoutSpaces = (text) => text.replace(WHITE_SPACE_ALL, '');

// What folds each kind away. Case is folded in every kind after the first: the verdict forgives
// it, so "ola" for "Olá" is a miss of the accents alone.
const FOLDS = Object.freeze({
  case: (text) => text.toLowerCase(),
  accents: (text) => withoutAccents(text).toLowerCase(),
  hyphens: (text) => hyphensAsSpaces(text).toLowerCase(),
  spaces: (text) => withoutSpaces(text).toLowerCase(),
});

// The one kind of difference that alone separates the typed text from the expected one ("case",
// "accents", "hyphens" or "spaces"), or null when the texts are the same or differ in more (a
// typing error, accents and spaces together). The ignored punctuation and outer white space
// never count. A hyphen typed as a space, or a space as a hyphen, is a miss of the hyphens.
export function nearMissKind(typed, expected) {
  const a = comparable(typed);
  const b = comparable(expected);
  if (a === b || a === '') return null;
  return NEAR_MISS_KINDS.find((kind) => FOLDS[kind](a) === FOLDS[kind](b)) ?? null;
}
