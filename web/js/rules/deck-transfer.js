// Word lists into and out of own decks: the preview of what an import would change, merging it
// into a deck, and writing a deck as CSV (the vendored Papa parser, handed in, writes it). Reading the lists
// is in word-list-formats.js, their columns in word-list-columns.js; the screen is
// screens/cards-transfer.js. Cards follow the rules of own decks (own-decks.js): texts trimmed and
// in form C, at most OWN_CARD_TEXT_MAX_LENGTH characters, at least one meaning.

import { MEANING_LANGS, OWN_CARD_TEXT_MAX_LENGTH, ownHas, ownTextLength, ownTextStart, trimOwnText } from './own-decks.js';

export const TRANSFER_LANGS = Object.freeze(['en', 'de', 'fr', 'it']);
const TRANSFER_PREVIEW_ROWS = 5;

// --- The preview ------------------------------------------------------------------------------------

// Form C composes at most four characters into one, so a text of more characters than this is
// too long for a card in any form.
const UNCOMPOSED_MAX_LENGTH = 4 * OWN_CARD_TEXT_MAX_LENGTH;

// A cell as a card text: what normalizeOwnText makes of it, without asking for form C where
// there is nothing to compose (most cells of most files are ASCII) or where the text is too long
// in any form (a whole file on one line is not copied). Returns { text, tooLong }.
function importText(value) {
  const text = trimOwnText(value);
  if (text.length <= OWN_CARD_TEXT_MAX_LENGTH) return { text: /[^\x00-\x7f]/.test(text) ? text.normalize('NFC') : text, tooLong: false };
  if (ownTextLength(text, UNCOMPOSED_MAX_LENGTH) > UNCOMPOSED_MAX_LENGTH) return { text, tooLong: true };
  const composed = text.normalize('NFC');
  return { text: composed, tooLong: ownTextLength(composed, OWN_CARD_TEXT_MAX_LENGTH) > OWN_CARD_TEXT_MAX_LENGTH };
}

// What the preview shows of a skipped row's text: its start.
function skippedText(key) {
  const start = ownTextStart(key, 60);
  return start.length < key.length ? start + '…' : key;
}

// What importing a word list into a deck holding existingItems would do, before anything is
// stored. list: { rows, lines } of the data rows (the header row left out); columns: { pt, en, ... }
// as the learner chose them. Returns { cards: [{ key, meanings, line }], newCount, updateCount, skipped: [{ line, reason, text }],
// firstRows } or { error: "no_portuguese_column" }. Reasons: "empty", "too_long", "duplicate" (with
// the line of the first one), "no_meaning".
export function buildImportPreview(list, columns, existingItems) {
  if (!columns || !('pt' in columns)) return { error: 'no_portuguese_column' };
  const existing = existingItems || {};
  const cards = [];
  const skipped = [];
  const firstLineOf = new Map();
  let newCount = 0;
  let updateCount = 0;
  const langs = TRANSFER_LANGS.filter((lang) => lang in columns);
  for (let i = 0; i < list.rows.length; i++) {
    const row = list.rows[i];
    const line = list.lines[i];
    const { text: key, tooLong: keyTooLong } = importText(row[columns.pt]);
    const meanings = {};
    let tooLong = keyTooLong;
    let hasMeaning = false;
    for (const lang of langs) {
      const { text: meaning, tooLong: meaningTooLong } = importText(row[columns[lang]]);
      if (meaningTooLong) tooLong = true;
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
// RFC 4180 asks for it, lines ended by CRLF. Missing meanings are empty fields. papa: the Papa Parse
// library, which writes it.
export function exportDeckCsv(papa, items) {
  const rows = [['pt', ...TRANSFER_LANGS]];
  for (const [key, card] of Object.entries(items || {})) {
    const value = card && typeof card === 'object' ? card : {};
    rows.push([key, ...TRANSFER_LANGS.map((lang) => (typeof value[lang] === 'string' ? value[lang] : ''))]);
  }
  return papa.unparse(rows, { newline: '\r\n', quotes: false, escapeFormulae: false }) + '\r\n';
}

// The title of a deck imported from a file: the file's name without its extension, trimmed, line
// breaks and other control characters as spaces; null when nothing is left (".csv").
export function deckTitleFromFileName(name) {
  const base = trimOwnText(String(name ?? '').replace(/\.[^.]*$/, '').replace(/[\s\u0000-\u001f\u007f]+/g, ' '));
  return base || null;
}

// A file name for the deck's export: its title without characters that file systems refuse.
export function exportFileName(title) {
  const base = String(title || '').replace(/[\\/:*?"<>|\u0000-\u001f]/g, ' ').replace(/\s+/g, ' ').trim();
  const safe = base.replace(/^\.+/, '').slice(0, 80).trim();
  return (safe || 'vocanto') + '.csv';
}