// Word lists as other tools write them: the bytes of a file decoded (UTF-8, UTF-16 by its
// byte-order mark, else Windows-1252), the other trainer's header lines and HTML fields, header
// rows in more languages, any column as the Portuguese one, chosen field and row separators, and a
// diagnosis when a reading looks wrong. Plain functions of data: no DOM, no storage, no bridge; the
// CSV parser (Papa Parse) is passed in by the caller.

// --- Bytes to text --------------------------------------------------------------------------------

// The encodings a learner may pick when the guess is wrong.
export const OFFERED_ENCODINGS = Object.freeze(['utf-8', 'windows-1252', 'iso-8859-1']);

// Windows-1252 differs from ISO-8859-1 only in 0x80-0x9F; the five bytes it leaves undefined
// keep their ISO-8859-1 meaning, as the web's decoders do.
const CP1252_HIGH = [
  0x20ac, 0x81, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8d, 0x017d, 0x8f,
  0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x9d, 0x017e, 0x0178,
];

// Single-byte decoding by hand: some runtimes read the label "windows-1252" as ISO-8859-1, and the
// web's decoders read "iso-8859-1" as Windows-1252.
function decodeSingleByte(bytes, windows1252) {
  const parts = [];
  for (let i = 0; i < bytes.length; i += 8192) {
    const chunk = Array.from(bytes.subarray(i, i + 8192), (byte) =>
      (windows1252 && byte >= 0x80 && byte < 0xa0 ? CP1252_HIGH[byte - 0x80] : byte));
    parts.push(String.fromCharCode.apply(null, chunk));
  }
  return parts.join('');
}

function decodeWith(bytes, encoding) {
  if (encoding === 'iso-8859-1' || encoding === 'windows-1252') return decodeSingleByte(bytes, encoding === 'windows-1252');
  return new TextDecoder(encoding).decode(bytes);
}

// Whether UTF-16 without a byte-order mark is likely: ASCII text in UTF-16 has a NUL in every
// other byte. 'utf-16le', 'utf-16be' or null.
function utf16WithoutMark(bytes) {
  const sample = bytes.subarray(0, 4096);
  if (sample.length < 4) return null;
  let evenNul = 0;
  let oddNul = 0;
  for (let i = 0; i + 1 < sample.length; i += 2) {
    if (sample[i] === 0) evenNul += 1;
    if (sample[i + 1] === 0) oddNul += 1;
  }
  const pairs = Math.floor(sample.length / 2);
  if (oddNul > pairs * 0.4 && evenNul < pairs * 0.1) return 'utf-16le';
  if (evenNul > pairs * 0.4 && oddNul < pairs * 0.1) return 'utf-16be';
  return null;
}

// bytes: a Uint8Array. encoding: the learner's choice from OFFERED_ENCODINGS, or undefined to
// guess. Returns { text, encoding, notice }: notice is 'not_utf8' when the bytes were not UTF-8
// and were read as Windows-1252, so that the preview can say so and offer the others.
export function decodeText(bytes, encoding) {
  if (encoding) {
    const start = encoding === 'utf-8' && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf ? 3 : 0;
    return { text: decodeWith(bytes.subarray(start), encoding), encoding, notice: null };
  }
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) {
    return { text: decodeWith(bytes.subarray(3), 'utf-8'), encoding: 'utf-8', notice: null };
  }
  if (bytes[0] === 0xff && bytes[1] === 0xfe) {
    return { text: new TextDecoder('utf-16le').decode(bytes.subarray(2)), encoding: 'utf-16le', notice: null };
  }
  if (bytes[0] === 0xfe && bytes[1] === 0xff) {
    return { text: new TextDecoder('utf-16be').decode(bytes.subarray(2)), encoding: 'utf-16be', notice: null };
  }
  const utf16 = utf16WithoutMark(bytes);
  if (utf16) return { text: new TextDecoder(utf16).decode(bytes), encoding: utf16, notice: null };
  try {
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes), encoding: 'utf-8', notice: null };
  } catch {
    return { text: decodeWith(bytes, 'windows-1252'), encoding: 'windows-1252', notice: 'not_utf8' };
  }
}

// A picked word list comes as this character (which no text reply holds) and then {"name", "text"}
// for UTF-8 text, or {"name", "bytes": base64} for any other file.
export const PICKED_WORD_LIST_MARK = '\u0000';

// The names an encoding is shown by; the same in every interface language.
export const ENCODING_NAMES = Object.freeze({
  'utf-8': 'UTF-8', 'utf-16le': 'UTF-16 LE', 'utf-16be': 'UTF-16 BE', 'windows-1252': 'Windows-1252', 'iso-8859-1': 'ISO-8859-1',
});

function bytesFromBase64(base64) {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// What the file dialog handed over, as the import reads it: { text, bytes: null, name } for UTF-8
// text; { text, bytes, encoding, notice, name } as decodeText reads the bytes of any other file;
// or { error: 'not_text' } for bytes that no encoding makes text of (a NUL character, as binary
// files have). name is the picked file's name, null when the reply is a bare text.
export function readPickedWordList(reply) {
  const value = String(reply);
  if (!value.startsWith(PICKED_WORD_LIST_MARK)) return { text: value, bytes: null, name: null };
  let picked;
  try {
    picked = JSON.parse(value.slice(PICKED_WORD_LIST_MARK.length));
  } catch {
    return { error: 'not_text' };
  }
  const name = picked && typeof picked.name === 'string' ? picked.name : null;
  if (picked && typeof picked.text === 'string') return { text: picked.text, bytes: null, name };
  if (!picked || typeof picked.bytes !== 'string') return { error: 'not_text' };
  let bytes;
  try {
    bytes = bytesFromBase64(picked.bytes);
  } catch {
    return { error: 'not_text' };
  }
  return decodedWordList(bytes, name);
}

function decodedWordList(bytes, name) {
  const decoded = decodeText(bytes);
  if (decoded.text.includes('\u0000')) return { error: 'not_text' };
  return { ...decoded, bytes, name };
}

// A picked file's bytes read as the desktop host hands them over and readPickedWordList reads
// them, so that a file reads the same in a plain browser: UTF-8 text without NUL characters as
// its text (a byte-order mark kept; readWordList drops it), any other file decoded from its bytes.
export function readWordListFile(bytes, name) {
  if (bytes.indexOf(0) < 0) {
    try {
      return { text: new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes), bytes: null, name };
    } catch {
      // Not UTF-8: decoded below as any other file.
    }
  }
  return decodedWordList(bytes, name);
}

// --- HTML fields to plain text --------------------------------------------------------------------

// Named character references that word lists use: Latin-1 by code point from 160, then a few
// typographic ones.
const LATIN1_NAMES = ('nbsp iexcl cent pound curren yen brvbar sect uml copy ordf laquo not shy reg macr deg ' +
  'plusmn sup2 sup3 acute micro para middot cedil sup1 ordm raquo frac14 frac12 frac34 iquest Agrave Aacute ' +
  'Acirc Atilde Auml Aring AElig Ccedil Egrave Eacute Ecirc Euml Igrave Iacute Icirc Iuml ETH Ntilde Ograve ' +
  'Oacute Ocirc Otilde Ouml times Oslash Ugrave Uacute Ucirc Uuml Yacute THORN szlig agrave aacute acirc ' +
  'atilde auml aring aelig ccedil egrave eacute ecirc euml igrave iacute icirc iuml eth ntilde ograve oacute ' +
  'ocirc otilde ouml divide oslash ugrave uacute ucirc uuml yacute thorn yuml').split(' ');
const NAMED_ENTITIES = new Map([
  ['amp', '&'], ['lt', '<'], ['gt', '>'], ['quot', '"'], ['apos', "'"],
  ['ndash', '\u2013'], ['mdash', '\u2014'], ['lsquo', '\u2018'], ['rsquo', '\u2019'], ['ldquo', '\u201c'],
  ['rdquo', '\u201d'], ['hellip', '\u2026'], ['euro', '\u20ac'], ['bull', '\u2022'], ['OElig', '\u0152'],
  ['oelig', '\u0153'], ['trade', '\u2122'], ['laquo', '\u00ab'], ['raquo', '\u00bb'],
  ...LATIN1_NAMES.map((name, i) => [name, String.fromCodePoint(160 + i)]),
]);

function decodeEntities(text) {
  return text.replace(/&(#[xX][0-9a-fA-F]{1,6}|#[0-9]{1,7}|[A-Za-z][A-Za-z0-9]{1,31});/g, (whole, ref) => {
    if (ref[0] === '#') {
      const code = ref[1] === 'x' || ref[1] === 'X' ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
      const valid = code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
      return valid ? String.fromCodePoint(code) : '\ufffd';
    }
    return NAMED_ENTITIES.has(ref) ? NAMED_ENTITIES.get(ref) : whole;
  });
}

// Elements that a page shows on lines of their own: a line break where one begins and where it
// ends. A <br> that ends its block adds no line of its own; table cells are set apart by a space.
const BLOCK_NAMES = 'address|article|aside|blockquote|dd|div|dl|dt|figcaption|figure|footer|h[1-6]|header|hr|li|main|nav|ol|p|pre|section|table|tbody|tfoot|thead|tr|ul';
const BLOCK_EDGE = new RegExp(`<\\/?(?:${BLOCK_NAMES})(?:\\s[^>]*)?\\/?>`, 'gi');
const BR_BEFORE_BLOCK_EDGE = new RegExp(`<br\\s*\\/?>(?=\\s*<\\/?(?:${BLOCK_NAMES})(?:[\\s>/]))`, 'gi');
const CELL_EDGE = /<\/?t[dh](?:\s[^>]*)?>/gi;
// Stands for a block's edge until neighbouring edges are made one line break.
const EDGE = '\u0000';

// HTML as plain text: tags removed, <br> and blocks as line breaks, entities decoded, no-break
// spaces as spaces, each line trimmed, no empty lines at the start or end.
export function htmlToText(html) {
  const text = String(html)
    .replace(/\u0000/g, '')
    .replace(/<!--[\s\S]*?-->/g, '')
    .replace(/<(script|style)\b[\s\S]*?<\/\1\s*>/gi, '')
    .replace(BR_BEFORE_BLOCK_EDGE, '')
    .replace(/<br\s*\/?>/gi, '\n')
    .replace(BLOCK_EDGE, EDGE)
    .replace(CELL_EDGE, ' ')
    .replace(/<\/?[A-Za-z][^>]*>/g, '')
    .replace(/\u0000(?:[ \t]*\u0000)*/g, '\n');
  return decodeEntities(text)
    .replace(/\u00a0/g, ' ')
    .split(/\r\n|\r|\n/)
    .map((line) => line.replace(/[ \t]+/g, ' ').trim())
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

const CLOZE = /\{\{c\d+::((?:(?!\{\{c\d+::)[\s\S])*?)\}\}/g;

// A note's field as a card text: cloze deletions show their answer, [sound:…] references and
// pictures leave the text and are listed, and the HTML becomes text.
// Returns { text, sounds, images }.
export function fieldToText(field) {
  const sounds = [];
  const images = [];
  let html = String(field).replace(/\[sound:(.+?)\]/g, (whole, name) => {
    if (name.trim()) sounds.push(name.trim());
    return '';
  });
  html = html.replace(/<img\b[^>]*>/gi, (tag) => {
    const src = /\bsrc\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))/i.exec(tag);
    if (src) images.push(decodeEntities(src[1] ?? src[2] ?? src[3]));
    return '';
  });
  // Innermost first, so that a cloze inside another shows its answer inside the outer answer.
  for (let previous = ''; previous !== html;) {
    previous = html;
    html = html.replace(CLOZE, (whole, inner) => {
      const hint = inner.indexOf('::');
      return hint < 0 ? inner : inner.slice(0, hint);
    });
  }
  return { text: htmlToText(html), sounds, images };
}

// --- The other trainer's header lines -----------------------------------------------------------

const SEPARATOR_NAMES = Object.freeze({
  tab: '\t', comma: ',', semicolon: ';', space: ' ', pipe: '|', colon: ':',
});
const COLUMN_HEADERS = Object.freeze({
  'tags column': 'tags', 'notetype column': 'notetype', 'deck column': 'deck', 'guid column': 'guid',
});

// The lines "#key:value" at the start of a text exported as notes in plain text. Returns
// { separator, html, columnNames, special: { tags, notetype, deck, guid } (0-based column
// indexes), body (the text after them), skippedLines }. Unknown keys are passed over; a text
// without such lines comes back whole with nothing set.
export function readHeaderLines(text) {
  const result = { separator: null, html: null, columnNames: null, special: {}, body: text, skippedLines: 0 };
  let rest = text;
  let columnsValue = null;
  for (;;) {
    const match = /^#([A-Za-z ]+):([^\r\n]*)(?:\r\n|\r|\n|$)/.exec(rest);
    if (!match) break;
    const key = match[1].trim().toLowerCase();
    const value = match[2];
    if (key === 'separator') {
      const name = value.trim().toLowerCase();
      result.separator = SEPARATOR_NAMES[name] ?? (value.length === 1 ? value : null);
    } else if (key === 'html') {
      result.html = value.trim().toLowerCase() === 'true';
    } else if (key === 'columns') {
      columnsValue = value;
    } else if (key in COLUMN_HEADERS) {
      const column = parseInt(value, 10);
      if (column >= 1) result.special[COLUMN_HEADERS[key]] = column - 1;
    }
    rest = rest.slice(match[0].length);
    result.skippedLines += 1;
  }
  if (columnsValue !== null) {
    result.columnNames = columnsValue.split(result.separator ?? '\t').map((name) => name.trim());
  }
  result.body = rest;
  return result;
}

// --- Header rows and columns ----------------------------------------------------------------------

// Header names by column role, compared in lower case without accents: the language codes, each
// language's name in Portuguese and in the four interface languages, and the other trainer's
// default field names (Front is the Portuguese, Back a meaning whose language the learner picks).
const ROLE_NAMES = Object.freeze({
  pt: ['pt', 'pt-pt', 'portuguese', 'portugues', 'portugiesisch', 'portugais', 'portoghese', 'front'],
  en: ['en', 'english', 'ingles', 'englisch', 'anglais', 'inglese'],
  de: ['de', 'german', 'alemao', 'deutsch', 'allemand', 'tedesco'],
  fr: ['fr', 'french', 'frances', 'franzosisch', 'francais', 'francese'],
  it: ['it', 'italian', 'italiano', 'italienisch', 'italien'],
  meaning: ['back', 'meaning', 'translation', 'traducao', 'bedeutung', 'ubersetzung', 'traduction', 'traduzione'],
});

function plainName(cell) {
  return String(cell).replace(/^\uFEFF/, '').trim().toLowerCase().normalize('NFD').replace(/\p{M}/gu, '');
}

// The role a header cell names: 'pt', 'en', 'de', 'fr', 'it', 'meaning', or null.
export function columnRole(cell) {
  const name = plainName(cell);
  if (!name) return null;
  return Object.keys(ROLE_NAMES).find((role) => ROLE_NAMES[role].includes(name)) ?? null;
}

// Whether the first row looks like a header, and the role of each of its columns (null where it
// names nothing). It does when it names the Portuguese column, or when every non-empty cell names
// a role.
export function guessHeader(row) {
  const roles = row.map(columnRole);
  const named = roles.filter(Boolean).length;
  const unnamed = row.filter((cell, i) => plainName(cell) && !roles[i]).length;
  const isHeader = named > 0 && (roles.includes('pt') || unnamed === 0);
  return { isHeader, roles: isHeader ? roles : row.map(() => null) };
}

const LETTER = /\p{L}/u;

// The words of a trimmed cell, as many as split(/\s+/) gives, counted up to max + 1 at most, so
// that a cell holding a whole file is not split into millions of strings.
export function wordCount(cell, max) {
  const words = /\S+/g;
  let count = 0;
  while (count <= max && words.exec(cell)) count += 1;
  return Math.max(count, 1);
}

// Cells with more words than this, in the middle, are sentences.
const SENTENCE_WORDS = 4;
const PORTUGUESE_MARKS = /[ãõçâêôàáéíóú]/iu;

// The column most likely to hold the Portuguese in rows without a header: of the columns whose
// cells mostly hold letters (a rank or an id column has none; [sound:…] references do not count)
// and are words rather than sentences (example sentences are often Portuguese too), the one with
// the most cells in Portuguese spelling, the first on a tie; the first column when none qualifies.
export function guessPortugueseColumn(rows, skipColumns = []) {
  const sample = rows.slice(0, 200);
  const width = Math.max(0, ...sample.map((row) => row.length));
  let best = -1;
  let bestMarks = -1;
  for (let column = 0; column < width; column++) {
    if (skipColumns.includes(column)) continue;
    const cells = sample.map((row) => String(row[column] ?? '').replace(/\[sound:[^\]]*\]/g, '').trim());
    const withLetters = cells.filter((cell) => LETTER.test(cell));
    if (withLetters.length * 2 < sample.length) continue;
    const words = withLetters.map((cell) => wordCount(cell, SENTENCE_WORDS)).sort((a, b) => a - b);
    if (words[Math.floor(words.length / 2)] > SENTENCE_WORDS) continue;
    const marks = cells.filter((cell) => PORTUGUESE_MARKS.test(cell)).length;
    if (marks > bestMarks) {
      best = column;
      bestMarks = marks;
    }
  }
  return best < 0 ? 0 : best;
}

// --- Separators and the diagnosis -----------------------------------------------------------------

const FIELD_SEPARATORS = Object.freeze([',', ';', '\t', '|']);

// The field separator whose first rows split most evenly into more than one field; a comma when
// none does.
function detectSeparator(Papa, text) {
  let best = { separator: ',', score: 0, fields: 1 };
  const start = text.slice(0, 65536);
  for (const separator of FIELD_SEPARATORS) {
    const rows = Papa.parse(start, { delimiter: separator, preview: 20, skipEmptyLines: 'greedy' }).data;
    if (!rows.length || rows[0].length < 2) continue;
    const score = rows.filter((row) => row.length === rows[0].length).length / rows.length;
    if (score > best.score || (score === best.score && rows[0].length > best.fields)) {
      best = { separator, score, fields: rows[0].length };
    }
  }
  return best.separator;
}

const SEPARATOR_KEYS = Object.freeze({
  '\t': 'looks_tab_separated', ';': 'looks_semicolon_separated', ',': 'looks_comma_separated', '|': 'looks_pipe_separated',
});

// The first `count` lines of text that are not blank, without splitting the rest of it.
function firstLines(text, count) {
  const lines = [];
  const line = /([^\r\n]*)(?:\r\n|\r|\n|$)/y;
  while (lines.length < count && line.lastIndex < text.length) {
    const match = line.exec(text);
    if (!match || !match[0]) break;
    if (match[1].trim()) lines.push(match[1]);
  }
  return lines;
}

// Why a reading looks wrong, as a key for the preview, or null: every row is one field while the
// lines hold another separator; one long row whose fields hold a row separator; a quote never
// closed (the rows are then read with quotes as plain characters).
function diagnose(rows, separator, rowSeparator, body, quoteNeverClosed) {
  if (quoteNeverClosed) return 'quote_never_closed';
  if (rows.length && rows.every((row) => row.length === 1)) {
    const lines = firstLines(body, 20);
    for (const candidate of FIELD_SEPARATORS) {
      if (candidate !== separator && lines.length && lines.every((line) => line.includes(candidate))) {
        return SEPARATOR_KEYS[candidate];
      }
    }
    return 'one_column';
  }
  if (rows.length === 1 && rows[0].length > 2 && rowSeparator === undefined) {
    const inner = rows[0].slice(1, -1);
    if (inner.length && inner.every((field) => field.includes(';'))) return 'rows_look_semicolon_separated';
  }
  return null;
}

// The text with each row separator outside double quotes made a line break, since the parser
// takes only line breaks between rows.
function rowsOnLines(text, rowSeparator) {
  let out = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    if (text[i] === '"') quoted = !quoted;
    if (!quoted && text.startsWith(rowSeparator, i)) {
      out += '\n';
      i += rowSeparator.length - 1;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Line breaks inside a row's quoted fields.
function breaksIn(row) {
  return row.reduce((sum, field) => sum + (field.match(/\r\n|\r|\n/g) || []).length, 0);
}

// Reads a word list's text. options: { fieldSeparator, rowSeparator (e.g. ';'; default: line
// breaks), firstRowIsHeader (true/false; default: guessed), portugueseColumn (default: from the
// header or guessed), html (default: the header line, else false) }.
// Returns { rows, lines, columns, roles, headerRow, portugueseColumn, hasHeader, fieldSeparator,
// diagnosis, diagnosisLine, special } where rows are the data rows as plain text (header lines and
// the header row left out), lines the line each row starts on (the row's number when rows are
// separated by another character), roles the role of each column from the header (null where
// none), headerRow the header's names (null without one), diagnosisLine the line where an
// unclosed quote opens, and special the columns that hold tags, note type, deck or guid, which
// are not meanings. An empty text gives no rows and the diagnosis 'empty'.
export function readWordList(Papa, text, options = {}) {
  const headerLines = readHeaderLines(String(text).replace(/^\uFEFF/, ''));
  const rowSeparator = /^(\r\n|\r|\n)?$/.test(options.rowSeparator ?? '') ? undefined : options.rowSeparator;
  const body = rowSeparator ? rowsOnLines(headerLines.body, rowSeparator) : headerLines.body;
  const fieldSeparator = options.fieldSeparator || headerLines.separator || detectSeparator(Papa, body);
  let parsed = Papa.parse(body, { delimiter: fieldSeparator, skipEmptyLines: false });
  const unclosed = parsed.errors.find((error) => error.code === 'MissingQuotes');
  const quoteNeverClosed = Boolean(unclosed);
  let diagnosisLine = null;
  if (unclosed) {
    const index = Math.min(unclosed.row ?? parsed.data.length - 1, parsed.data.length - 1);
    diagnosisLine = headerLines.skippedLines + 1;
    for (let i = 0; i < index; i++) diagnosisLine += 1 + (rowSeparator ? 0 : breaksIn(parsed.data[i]));
    parsed = Papa.parse(body, { delimiter: fieldSeparator, quoteChar: '\u0000', skipEmptyLines: false });
  }
  const html = options.html ?? headerLines.html ?? false;
  const rows = [];
  const lines = [];
  let line = headerLines.skippedLines + 1;
  for (const row of parsed.data) {
    const breaks = rowSeparator ? 0 : breaksIn(row);
    if (row.some((field) => field.trim() !== '')) {
      rows.push(Array.from(row, (field) => (html ? fieldToText(field).text : field.trim())));
      lines.push(line);
    }
    line += 1 + breaks;
  }

  const special = headerLines.special;
  // Names from a "#columns:" line make the first row data; otherwise the learner's switch decides,
  // or the guess.
  let headerRow = headerLines.columnNames;
  let roles = headerRow ? headerRow.map(columnRole) : null;
  const hasHeader = Boolean(rows.length) && (options.firstRowIsHeader ?? (!roles && guessHeader(rows[0]).isHeader));
  if (hasHeader) {
    headerRow = rows[0];
    roles = headerRow.map(columnRole);
  }
  const dataRows = hasHeader ? rows.slice(1) : rows;
  const dataLines = hasHeader ? lines.slice(1) : lines;
  const fromRoles = roles ? roles.indexOf('pt') : -1;
  // Columns that the header gives to another language, or that hold tags and the like, are not
  // the Portuguese.
  const skipColumns = [...Object.values(special), ...(roles || []).flatMap((role, i) => (role && role !== 'meaning' ? [i] : []))];
  const portugueseColumn = options.portugueseColumn ?? (fromRoles >= 0 ? fromRoles : guessPortugueseColumn(dataRows, skipColumns));
  const columns = Math.max(0, ...rows.map((row) => row.length));
  const diagnosis = rows.length ? diagnose(rows, fieldSeparator, rowSeparator, body, quoteNeverClosed) : 'empty';
  return {
    rows: dataRows, lines: dataLines, columns, roles: roles ?? Array(columns).fill(null), headerRow: headerRow ?? null,
    portugueseColumn, hasHeader, fieldSeparator, diagnosis, diagnosisLine, special,
  };
}

// --- Note types of a package ----------------------------------------------------------------------

// The defaults the preview offers for one note type: the role each field's name says (as header
// names do, so "Português", "Front", "English"…), the Portuguese field (by its name, else guessed
// from the notes' text as for a list without a header), and the field that holds the recordings
// (the first whose notes mostly carry a [sound:…] reference; null when none does).
// fieldNames: the note type's fields in order; notes: a sample of its notes' fields as stored.
// Returns { roles, portugueseField, audioField }.
export function guessNoteFields(fieldNames, notes) {
  const roles = fieldNames.map(columnRole);
  const texts = notes.map((fields) => fieldNames.map((name, i) => fieldToText(fields[i] ?? '').text));
  const named = roles.indexOf('pt');
  const portugueseField = named >= 0 ? named : guessPortugueseColumn(texts);
  let audioField = null;
  for (let i = 0; i < fieldNames.length && audioField === null; i++) {
    const withSound = notes.filter((fields) => fieldToText(fields[i] ?? '').sounds.length > 0).length;
    if (notes.length && withSound * 2 > notes.length) audioField = i;
  }
  return { roles, portugueseField, audioField };
}
