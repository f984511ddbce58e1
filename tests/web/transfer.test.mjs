// Word lists in and out of own decks without a page: reading CSV/TSV files, finding the columns,
// the preview of an import, merging it into a deck, and the export that must read back the same.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadModules } from '../support/load-scripts.mjs';

const ctx = await loadModules(['js/vendor/papaparse.min.js', 'js/rules/own-decks.js', 'js/platform/picked-files.js', 'js/rules/deck-transfer.js']);
const fn = (name) => ctx.run(name);
const plain = (value) => JSON.parse(JSON.stringify(value));

const parseTable = (text) => plain(fn('parseTable')(text));

// Preview of a file into a deck, with the columns its header names (or the given order).
function preview(text, existing = {}, order) {
  const table = fn('parseTable')(text);
  assert.equal(table.error, undefined, `the table reads: ${table.error}`);
  const header = fn('columnsFromHeader')(table.rows[0]);
  const columns = header || fn('columnsFromOrder')(order || ['en', 'de', 'fr', 'it']);
  return plain(fn('buildImportPreview')(table, columns, Boolean(header), existing));
}

describe('reading a table', () => {
  const cases = [
    ['commas, LF', 'pt,en\nolá,hello\n', ',', [['pt', 'en'], ['olá', 'hello']]],
    ['semicolons, CRLF', 'pt;en\r\nolá;hello\r\n', ';', [['pt', 'en'], ['olá', 'hello']]],
    ['tabs', 'pt\ten\tde\nsim\tyes\tja', '\t', [['pt', 'en', 'de'], ['sim', 'yes', 'ja']]],
    ['a byte-order mark', '\uFEFFpt,en\nsim,yes\n', ',', [['pt', 'en'], ['sim', 'yes']]],
    ['semicolons beside commas inside the texts', 'pt;en\nsim, claro;yes, sure\nnão;no\n', ';',
      [['pt', 'en'], ['sim, claro', 'yes, sure'], ['não', 'no']]],
    ['quoted delimiters, quotes and line breaks', 'pt,en\n"a, b","say ""hi"""\n"duas\r\nlinhas",two\n', ',',
      [['pt', 'en'], ['a, b', 'say "hi"'], ['duas\r\nlinhas', 'two']]],
    ['one column', 'olá\nadeus\n', ',', [['olá'], ['adeus']]],
  ];
  for (const [name, text, delimiter, rows] of cases) {
    test(name, () => {
      const table = parseTable(text);
      assert.equal(table.delimiter, delimiter);
      assert.deepEqual(table.rows, rows);
    });
  }

  test('rows keep the line they start on past blank lines and line breaks inside fields', () => {
    const table = parseTable('pt,en\n\n"um\r\ndois\ntrês",x\n\nquatro,y\n');
    assert.deepEqual(table.rows.map((row) => row[0]), ['pt', 'um\r\ndois\ntrês', 'quatro']);
    assert.deepEqual(table.lines, [1, 3, 7]);
  });

  const refused = [
    ['an empty file', '', { error: 'empty' }],
    ['only blank lines and a mark', '\uFEFF\r\n\r\n  \n', { error: 'empty' }],
    ['a quote that never closes', 'pt,en\nsim,yes\n"não,no\ntalvez,maybe\n', { error: 'unbalanced_quote', line: 3 }],
  ];
  for (const [name, text, expected] of refused) {
    test(`refuses ${name}`, () => assert.deepEqual(parseTable(text), expected));
  }

  test('a row of 1,000 columns reads, and only the named languages are used', () => {
    const header = ['pt', 'en', ...Array.from({ length: 998 }, (_, i) => `extra${i}`)];
    const row = ['olá', 'hello', ...Array.from({ length: 998 }, () => 'x')];
    const result = preview(`${header.join(',')}\n${row.join(',')}\n`);
    assert.deepEqual(result.cards, [{ key: 'olá', meanings: { en: 'hello' }, line: 2 }]);
  });
});

describe('header names', () => {
  const cases = [
    ['codes in any case and order', ['IT', 'Pt', 'en'], { it: 0, pt: 1, en: 2 }],
    ['long names', ['Portuguese', 'English', 'German'], { pt: 0, en: 1, de: 2 }],
    ['German names', ['Portugiesisch', 'Deutsch', 'Französisch'], { pt: 0, de: 1, fr: 2 }],
    ['French names', ['portugais', 'anglais', 'italien'], { pt: 0, en: 1, it: 2 }],
    ['Italian names', [' portoghese ', 'tedesco', 'francese'], { pt: 0, de: 1, fr: 2 }],
    ['other columns beside the Portuguese one are ignored', ['pt', 'notes', 'en'], { pt: 0, en: 2 }],
    ['names only, no Portuguese', ['en', 'de'], { en: 0, de: 1 }],
    ['a data row', ['olá', 'hello'], null],
    ['a word that is also a code, beside a word that is not', ['de', 'of'], null],
  ];
  for (const [name, row, expected] of cases) {
    test(name, () => assert.deepEqual(plain(fn('columnsFromHeader')(row)), expected));
  }

  test('without a header the meanings follow in the order picked, unknown and repeated picks ignored', () => {
    assert.deepEqual(plain(fn('columnsFromOrder')(['fr', '', 'en', 'fr'])), { pt: 0, fr: 1, en: 3 });
  });
});

describe('the import preview', () => {
  test('counts new cards and updates of cards with the same Portuguese text', () => {
    const result = preview('pt,en,de\nolá,hello,hallo\nsim,yes,ja\nnão,no,nein\n', { sim: { en: 'yes', lvl: 3, next: 9 } });
    assert.equal(result.newCount, 2);
    assert.equal(result.updateCount, 1);
    assert.deepEqual(result.skipped, []);
    assert.deepEqual(result.firstRows[0], { key: 'olá', meanings: { en: 'hello', de: 'hallo' }, line: 2 });
  });

  test('lists every skipped row with its line and reason', () => {
    const long = 'a'.repeat(501);
    const text = [
      'pt,en',        // 1
      ',hello',       // 2 empty Portuguese
      'sim,yes',      // 3
      `${long},long`, // 4 Portuguese too long
      'sim,again',    // 5 duplicate of line 3
      'não,',         // 6 no meaning
      `talvez,${long}`, // 7 meaning too long
      '  Sim ,yes',   // 8 trimmed: a duplicate too
    ].join('\n');
    const result = preview(text);
    assert.deepEqual(result.skipped.map(({ line, reason }) => [line, reason]), [
      [2, 'empty'], [4, 'too_long'], [5, 'duplicate'], [6, 'no_meaning'], [7, 'too_long'],
    ]);
    assert.equal(result.skipped[2].firstLine, 3);
    assert.equal(result.newCount, 2, 'sim and Sim are two cards');
  });

  test('a text of exactly the longest length is kept', () => {
    const result = preview(`pt,en\n${'é'.repeat(500)},long\n`);
    assert.equal(result.newCount, 1);
  });

  test('markup in cells stays text', () => {
    const result = preview('pt,en\n"<img src=x onerror=alert(1)>","<b>bold</b>"\n');
    assert.deepEqual(result.cards[0].meanings, { en: '<b>bold</b>' });
    assert.equal(result.cards[0].key, '<img src=x onerror=alert(1)>');
  });

  test('a header without a Portuguese column is refused', () => {
    const table = fn('parseTable')('en,de\nyes,ja\n');
    const columns = fn('columnsFromHeader')(table.rows[0]);
    assert.deepEqual(plain(fn('buildImportPreview')(table, columns, true, {})), { error: 'no_portuguese_column' });
  });

  test('a file without a header starts with a card, read in the picked order', () => {
    const result = preview('sim;oui;yes\nnão;non;no\n', {}, ['fr', 'en']);
    assert.deepEqual(result.cards.map((card) => card.meanings), [{ fr: 'oui', en: 'yes' }, { fr: 'non', en: 'no' }]);
    assert.deepEqual(result.cards.map((card) => card.line), [1, 2]);
  });
});

describe('merging and exporting', () => {
  test('updates keep their place, progress and missing meanings; new cards follow in file order', () => {
    const existing = { um: { de: 'eins', lvl: 2, next: 50 }, dois: { en: 'two', lvl: 0, next: 0 } };
    const result = preview('pt,en\ntrês,three\num,one\n', existing);
    const items = plain(fn('applyImport')(existing, result.cards));
    assert.deepEqual(Object.keys(items), ['um', 'dois', 'três']);
    assert.deepEqual(items.um, { de: 'eins', en: 'one', lvl: 2, next: 50 });
    assert.deepEqual(items['três'], { en: 'three', lvl: 0, next: 0 });
  });

  test('a card named like an object\'s own members is a card', () => {
    const result = preview('pt,en\n__proto__,x\nconstructor,y\n');
    const items = fn('applyImport')({}, result.cards);
    assert.deepEqual(Object.keys(items), ['__proto__', 'constructor']);
    assert.equal(Object.getPrototypeOf(items), ctx.run('Object.prototype'));
  });

  test('exports a header, RFC 4180 quoting and CRLF line ends', () => {
    const csv = fn('exportDeckCsv')({
      'olá': { de: 'hallo', en: 'hello', lvl: 1, next: 0 },
      'a, "b"': { it: 'riga\nnuova' },
    });
    assert.equal(csv, 'pt,en,de,fr,it\r\nolá,hello,hallo,,\r\n"a, ""b""",,,,"riga\nnuova"\r\n');
  });

  test('an exported deck imported into an empty deck gives back the same cards in the same order', () => {
    const deck = {
      'Bom dia': { de: 'Guten Morgen', en: 'Good morning', fr: 'Bonjour', it: 'Buongiorno', lvl: 0, next: 0 },
      'vírgula, "aspas"': { en: 'comma; "quotes"', lvl: 0, next: 0 },
      'duas\r\nlinhas': { fr: 'deux\nlignes', lvl: 0, next: 0 },
      '<b>x</b>': { it: '\ttab', lvl: 0, next: 0 },
      '=1+1': { de: 'Formel', lvl: 0, next: 0 },
    };
    const result = preview(fn('exportDeckCsv')(deck));
    assert.deepEqual(result.skipped, []);
    const items = plain(fn('applyImport')({}, result.cards));
    assert.deepEqual(Object.keys(items), Object.keys(deck));
    for (const key of Object.keys(deck)) {
      const { lvl, next, ...meanings } = items[key];
      const { lvl: l0, next: n0, ...expected } = deck[key];
      assert.deepEqual(meanings, expected.it === '\ttab' ? { it: 'tab' } : expected, key);
    }
  });

  const names = [
    ['Minhas palavras', 'Minhas palavras.csv'],
    ['a/b\\c:d*?"<>|', 'a b c d.csv'],
    ['..', 'vocanto.csv'],
    ['', 'vocanto.csv'],
  ];
  for (const [title, expected] of names) {
    test(`export file name of ${JSON.stringify(title)}`, () => assert.equal(fn('exportFileName')(title), expected));
  }
});

describe('decoding a picked file in a plain browser', () => {
  const bytes = (...values) => new Uint8Array(values);
  const utf8 = (text) => new TextEncoder().encode(text);
  const cases = [
    ['UTF-8', utf8('pt,en\nolá,hi'), { text: 'pt,en\nolá,hi' }],
    ['UTF-8 with a byte-order mark, kept for the reader', utf8('\uFEFFpt'), { text: '\uFEFFpt' }],
    ['UTF-16 LE', bytes(0xff, 0xfe, 0x70, 0, 0x74, 0), { error: 'utf16' }],
    ['UTF-16 BE', bytes(0xfe, 0xff, 0, 0x70), { error: 'utf16' }],
    ['UTF-16 without a mark', bytes(0x70, 0, 0x74, 0), { error: 'not_text' }],
    ['Latin-1', bytes(0x6e, 0xe3, 0x6f), { error: 'not_text' }],
    ['binary', bytes(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0), { error: 'not_text' }],
  ];
  for (const [name, input, expected] of cases) {
    test(name, () => assert.deepEqual(plain(fn('decodePickedBytes')(input)), expected));
  }

  test('more than 20 MiB is refused before decoding', () => {
    assert.deepEqual(plain(fn('decodePickedBytes')(new Uint8Array(20 * 1024 * 1024 + 1))), { error: 'too_large' });
  });
});
