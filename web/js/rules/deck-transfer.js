// Word lists in and out of own decks: reading a CSV or TSV file (the vendored Papa parser does the
// parsing), finding its columns, the preview of what an import would change, merging it into a
// deck, and writing a deck as CSV. Plain functions of data; the screen is in transfer-screen.js.
// Cards follow the rules of own decks (own-decks.js): texts trimmed and in form C, at most
// OWN_CARD_TEXT_MAX_LENGTH characters, at least one meaning.

import { MEANING_LANGS, OWN_CARD_TEXT_MAX_LENGTH, ownHas, ownTextLength } from './own-decks.js';

export const TRANSFER_LANGS = Object.freeze(['en', 'de', 'fr', 'it']);
const TRANSFER_DELIMITERS = Object.freeze([',', ';', '\t']);
const TRANSFER_PREVIEW_ROWS = 5;
// Rows read to decide the delimiter, from at most this many characters of the file's start.
const DELIMITER_SAMPLE_ROWS = 20;
const DELIMITER_SAMPLE_CHARS = 65536;

// Header names, compared trimmed and in lower case: the codes, and each language's name in the
// four interface languages.
const TRANSFER_COLUMN_NAMES = Object.freeze({
  pt: ['pt', 'portuguese', 'portugiesisch', 'portugais', 'portoghese'],
  en: ['en', 'english', 'englisch', 'anglais', 'inglese'],
  de: ['de', 'german', 'deutsch', 'allemand', 'tedesco'],
  fr: ['fr', 'french', 'französisch', 'français', 'francese'],
  it: ['it', 'italian', 'italienisch', 'italien', 'italiano'],
});

// --- Reading the file -----------------------------------------------------------------------------

// Lines a row's fields span beyond its first: line breaks inside quoted fields.
function extraLines(row) {
  let count = 0;
  for (const field of row) {
    if (field.indexOf('\n') < 0 && field.indexOf('\r') < 0) continue;
    const breaks = field.match(/\r\n|\r|\n/g);
    count += breaks ? breaks.length : 0;
  }
  return count;
}

// A cell as a card text: what normalizeOwnText makes of it, without asking for form C where
// there is nothing to compose (most cells of most files are ASCII).
function importText(value) {
  const text = String(value === undefined || value === null ? '' : value).trim();
  return /[^\x00-\x7f]/.test(text) ? text.normalize('NFC') : text;
}

// Whether a text has more characters than a card may hold; a text no longer in UTF-16 units
// than the limit has no more characters either.
function isTooLongForCard(text) {
  return text.length > OWN_CARD_TEXT_MAX_LENGTH && ownTextLength(text) > OWN_CARD_TEXT_MAX_LENGTH;
}

// What the preview shows of a skipped row's text: its start.
function skippedText(key) {
  return key.length > 60 ? Array.from(key).slice(0, 60).join('') + '…' : key;
}

function isBlankRow(row) {
  return row.every((field) => field.trim() === '');
}

// The delimiter whose first rows split most consistently into more than one field; a comma when
// none does (a file of one column).
function detectDelimiter(text) {
  let best = { delimiter: ',', score: 0, fields: 1 };
  const start = text.length > DELIMITER_SAMPLE_CHARS ? text.slice(0, DELIMITER_SAMPLE_CHARS) : text;
  for (const delimiter of TRANSFER_DELIMITERS) {
    const sample = Papa.parse(start, { delimiter, preview: DELIMITER_SAMPLE_ROWS, skipEmptyLines: 'greedy' }).data;
    if (!sample.length) continue;
    const fields = sample[0].length;
    if (fields < 2) continue;
    const score = sample.filter((row) => row.length === fields).length / sample.length;
    if (score > best.score || (score === best.score && fields > best.fields)) best = { delimiter, score, fields };
  }
  return best.delimiter;
}

// The file's rows with the line each starts on. Returns { rows, lines, delimiter } or { error }:
// "empty" when there is nothing but blank lines, "unbalanced_quote" (with its line) when a quoted
// field never ends.
export function parseTable(text) {
  const source = String(text).replace(/^\uFEFF/, '');
  if (source.trim() === '') return { error: 'empty' };
  const delimiter = detectDelimiter(source);
  const parsed = Papa.parse(source, { delimiter, skipEmptyLines: false });
  const rows = [];
  const lines = [];
  let line = 1;
  for (const row of parsed.data) {
    if (!isBlankRow(row)) {
      rows.push(row);
      lines.push(line);
    }
    line += 1 + extraLines(row);
  }
  const unbalanced = parsed.errors.find((error) => error.code === 'MissingQuotes');
  if (unbalanced) {
    const index = Math.min(unbalanced.row === undefined ? parsed.data.length - 1 : unbalanced.row, parsed.data.length - 1);
    let at = 1;
    for (let i = 0; i < index; i++) at += 1 + extraLines(parsed.data[i]);
    return { error: 'unbalanced_quote', line: at };
  }
  if (!rows.length) return { error: 'empty' };
  return { rows, lines, delimiter };
}

// The column of each language named by a header row ({ pt: 0, en: 2, ... }), or null when the
// row is not a header. A row is a header when it names the Portuguese column or when every
// non-empty cell of it names a language; cells naming nothing are columns to ignore.
export function columnsFromHeader(row) {
  const columns = {};
  let named = 0;
  let unnamed = 0;
  row.forEach((cell, index) => {
    const name = String(cell).replace(/^\uFEFF/, '').trim().toLowerCase();
    if (!name) return;
    const lang = Object.keys(TRANSFER_COLUMN_NAMES).find((code) => TRANSFER_COLUMN_NAMES[code].includes(name));
    if (!lang) {
      unnamed += 1;
      return;
    }
    named += 1;
    if (!(lang in columns)) columns[lang] = index;
  });
  if (!named) return null;
  if ('pt' in columns || unnamed === 0) return columns;
  return null;
}

// Columns of a file without a header: Portuguese first, then the meanings in the order the
// learner picked (a language per following column, '' to ignore that column).
export function columnsFromOrder(order) {
  const columns = { pt: 0 };
  (order || []).forEach((lang, i) => {
    if (TRANSFER_LANGS.includes(lang) && !(lang in columns)) columns[lang] = i + 1;
  });
  return columns;
}

// --- The preview ------------------------------------------------------------------------------------

// What importing the table into a deck holding existingItems would do, before anything is stored.
// columns: from the header or the learner's order; hasHeader: whether the first row is the header.
// Returns { cards: [{ key, meanings, line }], newCount, updateCount, skipped: [{ line, reason, text }],
// firstRows } or { error: "no_portuguese_column" }. Reasons: "empty", "too_long", "duplicate" (with
// the line of the first one), "no_meaning".
export function buildImportPreview(table, columns, hasHeader, existingItems) {
  if (!columns || !('pt' in columns)) return { error: 'no_portuguese_column' };
  const existing = existingItems || {};
  const cards = [];
  const skipped = [];
  const firstLineOf = new Map();
  let newCount = 0;
  let updateCount = 0;
  const langs = TRANSFER_LANGS.filter((lang) => lang in columns);
  for (let i = hasHeader ? 1 : 0; i < table.rows.length; i++) {
    const row = table.rows[i];
    const line = table.lines[i];
    const key = importText(row[columns.pt]);
    const meanings = {};
    let tooLong = isTooLongForCard(key);
    let hasMeaning = false;
    for (const lang of langs) {
      const meaning = importText(row[columns[lang]]);
      if (isTooLongForCard(meaning)) tooLong = true;
      if (meaning) {
        meanings[lang] = meaning;
        hasMeaning = true;
      }
    }
    if (!key) {
      skipped.push({ line, reason: 'empty', text: '' });
      continue;
    }
    if (tooLong) {
      skipped.push({ line, reason: 'too_long', text: skippedText(key) });
    } else if (firstLineOf.has(key)) {
      skipped.push({ line, reason: 'duplicate', text: skippedText(key), firstLine: firstLineOf.get(key) });
    } else if (!hasMeaning) {
      skipped.push({ line, reason: 'no_meaning', text: skippedText(key) });
    } else {
      firstLineOf.set(key, line);
      cards.push({ key, meanings, line });
      if (Object.prototype.hasOwnProperty.call(existing, key)) updateCount += 1;
      else newCount += 1;
    }
  }
  return { cards, newCount, updateCount, skipped, firstRows: cards.slice(0, TRANSFER_PREVIEW_ROWS) };
}

// The deck's items after the import: updated cards keep their place and any meaning the file does
// not give, new cards follow in the file's order. Other members of a card (its level) are kept.
export function applyImport(existingItems, cards) {
  // A Map, so that a card named "__proto__" is a card like any other.
  const items = new Map(Object.entries(existingItems || {}));
  for (const card of cards) {
    const before = items.get(card.key);
    const old = before && typeof before === 'object' ? before : null;
    const stored = {};
    for (const lang of MEANING_LANGS) {
      const meaning = ownHas(card.meanings, lang) ? card.meanings[lang] : old && old[lang];
      if (typeof meaning === 'string') stored[lang] = meaning;
    }
    items.set(card.key, old ? Object.assign(stored, old, card.meanings) : Object.assign(stored, { lvl: 0, next: 0 }));
  }
  return Object.fromEntries(items);
}

// --- Export -------------------------------------------------------------------------------------

// The deck as CSV: a header "pt,en,de,fr,it", one row per card in card order, fields quoted where
// RFC 4180 asks for it, lines ended by CRLF. Missing meanings are empty fields.
export function exportDeckCsv(items) {
  const rows = [['pt', ...TRANSFER_LANGS]];
  for (const [key, card] of Object.entries(items || {})) {
    const value = card && typeof card === 'object' ? card : {};
    rows.push([key, ...TRANSFER_LANGS.map((lang) => (typeof value[lang] === 'string' ? value[lang] : ''))]);
  }
  return Papa.unparse(rows, { newline: '\r\n', quotes: false, escapeFormulae: false }) + '\r\n';
}

// A file name for the deck's export: its title without characters that file systems refuse.
export function exportFileName(title) {
  const base = String(title || '').replace(/[\\/:*?"<>|\u0000-\u001f]/g, ' ').replace(/\s+/g, ' ').trim();
  const safe = base.replace(/^\.+/, '').slice(0, 80).trim();
  return (safe || 'vocanto') + '.csv';
}