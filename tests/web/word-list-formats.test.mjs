// Word lists as other tools write them, read by the pure rules module: decoding, the other
// trainer's header lines and HTML, header rows in more languages, the Portuguese column, chosen
// separators, and the diagnosis of a reading that looks wrong.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts } from '../support/load-scripts.mjs';
import {
  decodeText, htmlToText, fieldToText, readHeaderLines, guessHeader, columnRole, guessPortugueseColumn,
  readWordList, OFFERED_ENCODINGS, guessNoteFields, readPickedWordList,
} from '../../web/js/rules/word-list-formats.js';

// The same vendored parser the page loads.
const Papa = loadScripts(['js/vendor/papaparse.min.js']).run('Papa');
const read = (text, options) => readWordList(Papa, text, options);

describe('decoding the bytes of a file', () => {
  const utf16le = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('pt\ten\r\nolá\thello\r\n', 'utf16le')]);
  const utf16be = Buffer.from(utf16le).swap16();
  const cp1252 = Buffer.from([0x70, 0x74, 0x3b, 0x65, 0x6e, 0x0a, 0x6e, 0x61, 0xe7, 0xe3, 0x6f, 0x3b, 0x80, 0x0a]);
  const cases = [
    ['UTF-8 with a byte-order mark', Buffer.from('\ufeffolá;hi'), undefined, 'olá;hi', 'utf-8', null],
    ['UTF-8 without one', Buffer.from('olá;hi'), undefined, 'olá;hi', 'utf-8', null],
    ['Excel "Unicode Text": UTF-16 LE with its mark', utf16le, undefined, 'pt\ten\r\nolá\thello\r\n', 'utf-16le', null],
    ['UTF-16 BE with its mark', utf16be, undefined, 'pt\ten\r\nolá\thello\r\n', 'utf-16be', null],
    ['UTF-16 LE without a mark', Buffer.from('pt\ten\nsim\tyes\n', 'utf16le'), undefined, 'pt\ten\nsim\tyes\n', 'utf-16le', null],
    ['Excel "CSV": Windows-1252, said so', cp1252, undefined, 'pt;en\nnação;€\n', 'windows-1252', 'not_utf8'],
    ['the same read as ISO-8859-1 on request', cp1252, 'iso-8859-1', 'pt;en\nnação;\u0080\n', 'iso-8859-1', null],
    ['the same read as UTF-8 on request', cp1252, 'utf-8', 'pt;en\nna\ufffd\ufffdo;\ufffd\n', 'utf-8', null],
  ];
  for (const [name, bytes, encoding, text, used, notice] of cases) {
    test(name, () => {
      assert.deepEqual(decodeText(new Uint8Array(bytes), encoding), { text, encoding: used, notice });
    });
  }
  test('the offered encodings', () => assert.deepEqual(OFFERED_ENCODINGS, ['utf-8', 'windows-1252', 'iso-8859-1']));
});

describe('what the file dialog of the desktop hands over', () => {
  const asBytes = (bytes) => '\u0000' + JSON.stringify({ name: 'words.csv', bytes: Buffer.from(bytes).toString('base64') });
  const utf16le = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('pt\ten\r\nnação\tnation\r\n', 'utf16le')]);
  const cp1252 = Buffer.from('pt;en\nna\xe7\xe3o;\x80\n', 'latin1');
  const cases = [
    ['UTF-8 text with the name of its file', '\u0000' + JSON.stringify({ name: 'Lista A1.csv', text: 'pt;en\nnação;nation\n' }),
      { text: 'pt;en\nnação;nation\n', bytes: null, name: 'Lista A1.csv' }],
    ['a bare text, as an older host gave it, has no name', 'pt;en\nnação;nation\n', { text: 'pt;en\nnação;nation\n', bytes: null, name: null }],
    ['UTF-16 LE read from its byte-order mark', asBytes(utf16le),
      { text: 'pt\ten\r\nnação\tnation\r\n', encoding: 'utf-16le', notice: null, bytes: new Uint8Array(utf16le), name: 'words.csv' }],
    ['an 8-bit file read as Windows-1252, said so', asBytes(cp1252),
      { text: 'pt;en\nnação;€\n', encoding: 'windows-1252', notice: 'not_utf8', bytes: new Uint8Array(cp1252), name: 'words.csv' }],
    ['a picture is no text', asBytes([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d, 0xff]), { error: 'not_text' }],
    ['a reply that is not the JSON it announces', '\u0000{"bytes": 3', { error: 'not_text' }],
    ['a reply with neither text nor bytes', '\u0000{"name": "a.csv", "bytes": 3}', { error: 'not_text' }],
  ];
  for (const [name, reply, expected] of cases) test(name, () => assert.deepEqual(readPickedWordList(reply), expected));
});

describe('HTML fields as text', () => {
  const cases = [
    ['<b>obrigado</b>', 'obrigado'],
    ['bom&nbsp;dia', 'bom dia'],
    ['house<br>home', 'house\nhome'],
    ['He said &quot;hello&quot;', 'He said "hello"'],
    ['<div>um</div><div>dois</div>', 'um\ndois'],
    ['<p>a <i>casa</i> </p>\n\n\n\n<p>b</p>', 'a casa\n\nb'],
    ['&lt;b&gt; stays text &amp; no tag', '<b> stays text & no tag'],
    ['n&atilde;o &#227; &#xE7; &euro; &bogus;', 'não ã ç € &bogus;'],
    ['<script>alert(1)</script><style>b{}</style><!-- x -->ok', 'ok'],
    ['a<br/>b<BR >c', 'a\nb\nc'],
  ];
  for (const [html, text] of cases) test(JSON.stringify(html), () => assert.equal(htmlToText(html), text));

  const fields = [
    ['a cloze shows its answer', '{{c1::falar::verb}} português', { text: 'falar português', sounds: [], images: [] }],
    ['clozes inside clozes', 'Eu {{c1::{{c2::falo}} bem}}.', { text: 'Eu falo bem.', sounds: [], images: [] }],
    ['sounds leave the text and are kept', 'obrigado [sound:obrigado (1).mp3][sound:pt_obrigado.ogg]',
      { text: 'obrigado', sounds: ['obrigado (1).mp3', 'pt_obrigado.ogg'], images: [] }],
    ['pictures leave the text', '<img src="casa&amp;1.jpg"> a casa <img src=x.png>',
      { text: 'a casa', sounds: [], images: ['casa&1.jpg', 'x.png'] }],
  ];
  for (const [name, field, expected] of fields) test(name, () => assert.deepEqual(fieldToText(field), expected));
});

describe('header lines of notes exported as plain text', () => {
  test('separator, html, special columns and names', () => {
    const lines = readHeaderLines('#separator:semicolon\n#html:true\n#tags column:3\n#notetype column:4\n' +
      '#deck column:5\n#guid column:6\n#columns:Front;Back;Tags\n#unknown:1\nolá;hi\n');
    assert.equal(lines.separator, ';');
    assert.equal(lines.html, true);
    assert.deepEqual(lines.special, { tags: 2, notetype: 3, deck: 4, guid: 5 });
    assert.deepEqual(lines.columnNames, ['Front', 'Back', 'Tags']);
    assert.equal(lines.body, 'olá;hi\n');
    assert.equal(lines.skippedLines, 8);
  });
  const separators = [['tab', '\t'], ['Comma', ','], ['pipe', '|'], ['space', ' '], ['|', '|'], ['ab', null]];
  for (const [value, separator] of separators) {
    test(`#separator:${value}`, () => assert.equal(readHeaderLines(`#separator:${value}\nx`).separator, separator));
  }
  test('a text without them comes back whole', () => {
    assert.deepEqual(readHeaderLines('# a comment\npt,en'), {
      separator: null, html: null, columnNames: null, special: {}, body: '# a comment\npt,en', skippedLines: 0,
    });
  });
});

describe('header rows and the Portuguese column', () => {
  const headers = [
    [['Português', 'Inglês'], true, ['pt', 'en']],
    [['Portugiesisch', 'Deutsch'], true, ['pt', 'de']],
    [['Portugais', 'Français'], true, ['pt', 'fr']],
    [['Portoghese', 'Italiano', 'Note'], true, ['pt', 'it', null]],
    [['Front', 'Back'], true, ['pt', 'meaning']],
    [['English', 'Alemão'], true, ['en', 'de']],
    [['Wort', 'Bedeutung'], false, [null, null]],
    [['obrigado', 'thank you'], false, [null, null]],
  ];
  for (const [row, isHeader, roles] of headers) {
    test(row.join(' | '), () => assert.deepEqual(guessHeader(row), { isHeader, roles }));
  }
  test('names compare without case or accents', () => {
    assert.equal(columnRole(' PORTUGUES '), 'pt');
    assert.equal(columnRole('\uFEFFfranzösisch'), 'fr');
  });
  test('a rank column and an example column are not the Portuguese', () => {
    const rows = [
      ['1', 'não', 'no, not', 'Não sei o que dizer, desculpa.', '[sound:nao.mp3]'],
      ['2', 'você', 'you', 'Você fala português muito bem?', '[sound:voce.mp3]'],
      ['3', 'de', 'of, from', 'Ela é de Lisboa e mora no Porto.', '[sound:de.mp3]'],
    ];
    assert.equal(guessPortugueseColumn(rows), 1);
    assert.equal(guessPortugueseColumn([['hello', 'olá'], ['house', 'casa']]), 1);
    assert.equal(guessPortugueseColumn([['12', '34']]), 0);
  });
});

describe('reading word lists as other tools write them', () => {
  test('notes exported as plain text: header lines, HTML, quoted fields and a tags column', () => {
    const text = '#separator:tab\n#html:true\n#tags column:3\n' +
      '<b>obrigado</b>\tthank you\tpoliteness\n' +
      'bom&nbsp;dia\tgood morning\t\n' +
      'casa\thouse<br>home\tnoun\n' +
      '"dizer ""olá"""\tHe said &quot;hello&quot;\tverb\n' +
      '"duas\nlinhas"\ttwo lines\t\n' +
      'fim\tend\t\n';
    const list = read(text);
    assert.equal(list.diagnosis, null);
    assert.equal(list.fieldSeparator, '\t');
    assert.equal(list.hasHeader, false);
    assert.deepEqual(list.special, { tags: 2 });
    assert.equal(list.portugueseColumn, 0);
    assert.deepEqual(list.rows, [
      ['obrigado', 'thank you', 'politeness'], ['bom dia', 'good morning', ''], ['casa', 'house\nhome', 'noun'],
      ['dizer "olá"', 'He said "hello"', 'verb'], ['duas\nlinhas', 'two lines', ''], ['fim', 'end', ''],
    ]);
    assert.deepEqual(list.lines, [4, 5, 6, 7, 8, 10]);
  });

  test('Excel "Unicode Text": UTF-16 LE, tabs, a header', () => {
    const bytes = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('Inglês\tPortuguês\r\nhouse\tcasa\r\n', 'utf16le')]);
    const list = read(decodeText(new Uint8Array(bytes)).text);
    assert.deepEqual([list.hasHeader, list.roles, list.portugueseColumn], [true, ['en', 'pt'], 1]);
    assert.deepEqual(list.rows, [['house', 'casa']]);
  });

  test('headers the app did not know are not cards', () => {
    assert.deepEqual(read('Português;Inglês\nobrigado;thank you\n').rows, [['obrigado', 'thank you']]);
    assert.deepEqual(read('Front,Back\nolá,hello\n').roles, ['pt', 'meaning']);
  });

  test('the header switch decides over the guess', () => {
    const unknown = read('Wort;Bedeutung\nolá;hallo\n', { firstRowIsHeader: true });
    assert.deepEqual([unknown.hasHeader, unknown.rows, unknown.lines], [true, [['olá', 'hallo']], [2]]);
    assert.deepEqual(unknown.headerRow, ['Wort', 'Bedeutung']);
    const data = read('pt;en\npt;en\n', { firstRowIsHeader: false });
    assert.equal(data.rows.length, 2);
  });

  test('a frequency list: rank first, Portuguese second, sounds last', () => {
    const text = '1\tnão\tno\tNão sei.\t[sound:nao.mp3]\n2\tvocê\tyou\tVocê está bem?\t[sound:voce.mp3]\n';
    const list = read(text);
    assert.deepEqual([list.hasHeader, list.portugueseColumn], [false, 1]);
    assert.equal(read(text, { portugueseColumn: 3 }).portugueseColumn, 3);
  });

  test('comma between term and meaning, semicolon between rows', () => {
    const text = 'olá,hello;adeus,bye;sim,yes';
    assert.equal(read(text).diagnosis, 'rows_look_semicolon_separated');
    const chosen = read(text, { fieldSeparator: ',', rowSeparator: ';' });
    assert.deepEqual(chosen.rows, [['olá', 'hello'], ['adeus', 'bye'], ['sim', 'yes']]);
    assert.equal(chosen.diagnosis, null);
  });

  test('a Windows-1252 file reads, with its notice', () => {
    const bytes = new Uint8Array(Buffer.from([0x70, 0x74, 0x3b, 0x65, 0x6e, 0x0a, 0x6e, 0x61, 0xe7, 0xe3, 0x6f, 0x3b, 0x6e, 0x61, 0x74, 0x69, 0x6f, 0x6e]));
    const decoded = decodeText(bytes);
    assert.equal(decoded.notice, 'not_utf8');
    assert.deepEqual(read(decoded.text).rows, [['nação', 'nation']]);
  });

  const diagnoses = [
    ['tabs read with a chosen semicolon', 'olá\thello\nsim\tyes\n', { fieldSeparator: ';' }, 'looks_tab_separated'],
    ['semicolons read with a chosen comma', 'olá;hello\nsim;yes\n', { fieldSeparator: ',' }, 'looks_semicolon_separated'],
    ['vertical bars read with a chosen tab', 'olá|hello\nsim|yes\n', { fieldSeparator: '\t' }, 'looks_pipe_separated'],
    ['a list of one column', 'olá\nsim\n', {}, 'one_column'],
    ['a quote never closed', 'pt,en\n"olá,hello\nsim,yes\n', {}, 'quote_never_closed'],
    ['nothing but blank lines', '\n  \n', {}, 'empty'],
  ];
  for (const [name, text, options, diagnosis] of diagnoses) {
    test(`diagnosis: ${name}`, () => assert.equal(read(text, options).diagnosis, diagnosis));
  }
  test('a quote never closed still gives its rows', () => {
    assert.deepEqual(read('pt,en\n"olá,hello\nsim,yes\n').rows, [['"olá', 'hello'], ['sim', 'yes']]);
  });
});

describe('defaults for the note types of a package', () => {
  const cases = [
    ['named fields, recordings in their own field', ['Português', 'English', 'Example', 'Audio'],
      [['<b>obrigado</b>', 'thank you', 'Muito obrigado!', '[sound:obrigado (1).mp3]'],
        ['falar', 'to speak', 'Falo.', '[sound:falar.mp3]']],
      { roles: ['pt', 'en', null, null], portugueseField: 0, audioField: 3 }],
    ['Front and Back, the recording beside the Portuguese', ['Front', 'Back'],
      [['não [sound:nao.mp3]', 'no'], ['sim [sound:sim.mp3]', 'yes'], ['casa', 'house']],
      { roles: ['pt', 'meaning'], portugueseField: 0, audioField: 0 }],
    ['unknown names: guessed from the text', ['Rank', 'Word', 'Meaning'],
      [['1', 'você', 'you'], ['2', 'não', 'no']],
      { roles: [null, null, 'meaning'], portugueseField: 1, audioField: null }],
  ];
  for (const [name, fields, notes, expected] of cases) {
    test(name, () => assert.deepEqual(guessNoteFields(fields, notes), expected));
  }
});
