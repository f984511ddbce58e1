// Word lists in and out of own decks without a page: reading CSV/TSV files, what each column
// holds, the preview of an import, merging it into a deck, and the export that must read back the
// same.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadModules } from '../support/load-scripts.mjs';
import { francAll } from '../../web/js/vendor/franc-min.js';

const ctx = await loadModules(['js/vendor/papaparse.min.js', 'js/rules/own-decks.js', 'js/rules/deck-transfer.js',
  'js/rules/word-list-formats.js', 'js/rules/word-list-columns.js', 'js/platform/picked-files.js']);
const fn = (name) => ctx.run(name);
const plain = (value) => JSON.parse(JSON.stringify(value));
const read = (text, options = {}) => fn('readWordList')(ctx.run('Papa'), text, options);
const choicesOf = (text, options) => plain(fn('guessColumnChoices')(read(text, options), francAll));

// Preview of a list into a deck, with the columns the preview offers first (or the given choices).
function preview(text, existing = {}, choices) {
  const list = read(text);
  assert.notEqual(list.diagnosis, 'empty', 'the list reads');
  const columns = fn('columnsFromChoices')(choices || fn('guessColumnChoices')(list, francAll));
  return plain(fn('buildImportPreview')(list, columns, existing));
}

describe('reading a table', () => {
  const cases = [
    ['commas, LF', 'pt,en\nolá,hello\n', ',', [['pt', 'en'], ['olá', 'hello']]],
    ['semicolons, CRLF', 'pt;en\r\nolá;hello\r\n', ';', [['pt', 'en'], ['olá', 'hello']]],
    ['tabs', 'pt\ten\tde\nsim\tyes\tja', '\t', [['pt', 'en', 'de'], ['sim', 'yes', 'ja']]],
    ['vertical bars', 'sim|yes\nnão|no\n', '|', [['sim', 'yes'], ['não', 'no']]],
    ['a byte-order mark', '\uFEFFpt,en\nsim,yes\n', ',', [['pt', 'en'], ['sim', 'yes']]],
    ['semicolons beside commas inside the texts', 'pt;en\nsim, claro;yes, sure\nnão;no\n', ';',
      [['pt', 'en'], ['sim, claro', 'yes, sure'], ['não', 'no']]],
    ['quoted delimiters, quotes and line breaks', 'pt,en\n"a, b","say ""hi"""\n"duas\r\nlinhas",two\n', ',',
      [['pt', 'en'], ['a, b', 'say "hi"'], ['duas\r\nlinhas', 'two']]],
    ['one column', 'olá\nadeus\n', ',', [['olá'], ['adeus']]],
  ];
  for (const [name, text, separator, rows] of cases) {
    test(name, () => {
      const list = read(text, { firstRowIsHeader: false });
      assert.equal(list.fieldSeparator, separator);
      assert.deepEqual(plain(list.rows), rows);
    });
  }

  test('rows keep the line they start on past blank lines and line breaks inside fields', () => {
    const list = read('pt,en\n\n"um\r\ndois\ntrês",x\n\nquatro,y\n');
    assert.deepEqual(plain(list.rows.map((row) => row[0])), ['um\r\ndois\ntrês', 'quatro']);
    assert.deepEqual(plain(list.lines), [3, 7]);
  });

  test('a quote that never closes is read as a character, and its line is named', () => {
    const list = read('pt,en\nsim,yes\n"duas\nlinhas",two\n"não,no\ntalvez,maybe\n');
    assert.deepEqual([list.diagnosis, list.diagnosisLine], ['quote_never_closed', 5]);
    assert.deepEqual(plain(list.rows.at(-2)), ['"não', 'no']);
  });

  test('nothing but blank lines and a mark reads as empty', () => {
    assert.equal(read('\uFEFF\r\n\r\n  \n').diagnosis, 'empty');
  });

  test('a row of 1,000 columns reads, and only the named languages are used', () => {
    const header = ['pt', 'en', ...Array.from({ length: 998 }, (_, i) => `extra${i}`)];
    const row = ['olá', 'hello', ...Array.from({ length: 998 }, () => 'x')];
    const result = preview(`${header.join(',')}\n${row.join(',')}\n`);
    assert.deepEqual(result.cards, [{ key: 'olá', meanings: { en: 'hello' }, line: 2 }]);
  });
});

describe('what each column holds, as the preview offers it first', () => {
  const cases = [
    ['codes in any case and order', 'IT,Pt,en\nx,y,z\n', ['it', 'pt', 'en']],
    ['long names', 'Portuguese,English,German\nx,y,z\n', ['pt', 'en', 'de']],
    ['German names', 'Portugiesisch;Deutsch;Französisch\nx;y;z\n', ['pt', 'de', 'fr']],
    ['French names', 'portugais,anglais,italien\nx,y,z\n', ['pt', 'en', 'it']],
    ['Italian names', ' portoghese ,tedesco,francese\nx,y,z\n', ['pt', 'de', 'fr']],
    ['other columns beside named languages are ignored', 'pt,notes,en\nx,y,z\n', ['pt', '', 'en']],
    ['a meaning of no given language takes the language of its text',
      'Front,Back\nbom dia,guten Morgen\no cão,der Hund\na casa,das Haus\no pão,das Brot\nobrigado,danke schön\n', ['pt', 'de']],
    ['a meaning of no given language with too little text is left to the learner', 'Front,Back\nolá,hello\n', ['pt', '']],
    ['a header naming other languages only leaves the Portuguese to the learner', 'en,de\nyes,ja\n', ['en', 'de']],
    ['a language named twice comes from its first column', 'pt,en,en\nx,y,z\n', ['pt', 'en', '']],
    ['without a header: each meaning column takes the language of its text, whatever its place',
      'o cão;le chien;der Hund\no gato;le chat;die Katze\na casa;la maison;das Haus\nbom dia;bonjour;guten Morgen\n' +
      'o pão;le pain;das Brot\no leite;le lait;die Milch\nmuito obrigado;merci beaucoup;danke schön\n', ['pt', 'fr', 'de']],
    ['without a header: meanings too short to tell are left to the learner', 'sim;oui;yes\nnão;non;no\n', ['pt', '', '']],
    ['a frequency list: the rank, sentences and sounds are no meanings',
      '1\tnão\tno, not\tNão sei o que dizer agora.\t[sound:nao.mp3]\n2\tvocê\tyou\tVocê fala português muito bem?\t[sound:voce.mp3]\n',
      ['', 'pt', '', '', '']],
    ['the columns of tags and note type stay ignored',
      '#separator:tab\n#tags column:3\n#notetype column:4\nboa tarde\tGood afternoon\tgreeting\tBasic\ndesculpe\tExcuse me\tpolite\tBasic\n' +
      'como está?\tHow are you?\tgreeting\tBasic\nnão percebo\tI do not understand\tpolite\tBasic\na conta, por favor\tThe bill, please\tfood\tBasic\n' +
      'onde fica a estação?\tWhere is the station?\ttravel\tBasic\n',
      ['pt', 'en', '', '']],
  ];
  for (const [name, text, expected] of cases) test(name, () => assert.deepEqual(choicesOf(text), expected));

  test('the header switch makes an unknown first row the names, guessed by content', () => {
    assert.deepEqual(choicesOf('Wort;Sinn\nolá;hallo\nobrigado;danke schön\nbom dia;guten Morgen\na casa;das Haus\n', { firstRowIsHeader: true }), ['pt', 'de']);
  });

  const chosen = [
    ['a language moves from the column that had it', ['pt', 'en', 'de'], 2, 'en', ['pt', '', 'en']],
    ['the Portuguese moves, and its old column is ignored', ['pt', 'en', ''], 2, 'pt', ['', 'en', 'pt']],
    ['ignoring a column leaves the others', ['pt', 'en', 'de'], 1, '', ['pt', '', 'de']],
    ['a choice that is none is ignoring', ['pt', 'en'], 1, 'xx', ['pt', '']],
  ];
  for (const [name, before, column, choice, after] of chosen) {
    test(name, () => assert.deepEqual(plain(fn('chooseColumn')(before, column, choice)), after));
  }

  test('the columns the preview takes from the choices', () => {
    assert.deepEqual(plain(fn('columnsFromChoices')(['', 'fr', 'pt', 'en'])), { fr: 1, pt: 2, en: 3 });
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

  test('rows of only invisible characters are empty, and blanks around a cell are trimmed', () => {
    const result = preview('pt,en\n\u200b\u200f,hello\n\u2066sim\u200b,\u200eyes\u2069\nnão,\u200b\n');
    assert.deepEqual(result.skipped.map(({ line, reason }) => [line, reason]), [[2, 'empty'], [4, 'no_meaning']]);
    assert.deepEqual(result.cards.map((card) => [card.key, card.meanings]), [['sim', { en: 'yes' }]]);
  });

  test('one line of 19 MB is one row too long, shown by its start', () => {
    const line = 'palavra '.repeat(19 * 1024 * 1024 / 8);
    const result = preview(`pt,en\n${line},word\nsim,yes\n`);
    assert.deepEqual(plain(result.skipped), [{ line: 2, reason: 'too_long', text: line.slice(0, 60) + '…' }]);
    assert.equal(result.newCount, 1);
  });

  test('form C is asked for before the length is judged', () => {
    // 600 letters written as letter and accent are 1200 code points; composed they are too long.
    const decomposed = 'a\u0301'.repeat(600);
    const fits = 'a\u0301'.repeat(500);
    const result = preview(`pt,en\n${decomposed},x\n${fits},y\n`);
    assert.deepEqual(result.skipped.map(({ line, reason }) => [line, reason]), [[2, 'too_long']]);
    assert.equal(result.cards[0].key, 'á'.repeat(500));
  });

  test('no Portuguese column is refused', () => {
    assert.deepEqual(preview('sim,yes\n', {}, ['', 'en']), { error: 'no_portuguese_column' });
  });

  test('a file without a header starts with a card, read as the columns were chosen', () => {
    const result = preview('sim;oui;yes\nnão;non;no\n', {}, ['pt', 'fr', 'en']);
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
    const csv = fn('exportDeckCsv')(ctx.run('Papa'), {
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
    const result = preview(fn('exportDeckCsv')(ctx.run('Papa'), deck));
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

  const titles = [
    ['Vocabulário A1.csv', 'Vocabulário A1'],
    ['  lista.de.palavras.tsv ', 'lista.de.palavras'],
    ['Lista\nnova.txt', 'Lista nova'],
    ['sem extensão', 'sem extensão'],
    ['.csv', null],
    [null, null],
  ];
  for (const [name, expected] of titles) {
    test(`the deck imported from ${JSON.stringify(name)} is named ${JSON.stringify(expected)}`, () => {
      assert.equal(fn('deckTitleFromFileName')(name), expected);
    });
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
