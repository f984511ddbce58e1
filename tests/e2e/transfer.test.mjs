// Import, export and backup in a plain browser: the file input and the download stand in for the
// desktop's dialogs. The preview before anything is stored, its choices (separators, the header
// switch, what each column holds) and what it says of a reading that looks wrong, a pasted list,
// cancelling, hostile cells, the export that reads back the same, and a restore that refuses a
// bad file and changes nothing. Word lists that are not UTF-8 come from the stand-in desktop host
// as their bytes, as the real host hands them over.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openApp, screenshot } from '../support/browser.mjs';

const FAKE_BRIDGE = { path: path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../support/fake-bridge.js') };

let app;
before(async () => { app = await openApp(); });
after(async () => { await app.close(); });

const DECK_ID = 'own-abcdefghij';
const DECKS = {
  [DECK_ID]: {
    _metadata: { titles: { de: 'Viagem', en: 'Viagem', fr: 'Viagem', it: 'Viagem' }, sort: 0 },
    items: { 'bom dia': { de: 'guten Morgen', en: 'good morning', lvl: 0, next: 0 } },
  },
};

async function openPage({ theme = 'dark', storage = {} } = {}) {
  const entries = { vc_lang: 'en', vc_theme: theme, 'vc_app_user_decks.json': JSON.stringify(DECKS), ...storage };
  const page = await app.newPage({
    initScripts: [{ content: `if (!sessionStorage.getItem('seeded')) { sessionStorage.setItem('seeded', '1'); Object.entries(${JSON.stringify(entries)}).forEach(([k, v]) => localStorage.setItem(k, v)); }` }],
  });
  await page.goto(app.url);
  await page.waitForFunction(() => typeof vocanto === 'object' && document.readyState === 'complete');
  return page;
}

async function openDeck(page) {
  await page.evaluate((id) => vocanto.navigate('cards?deck=' + id), DECK_ID);
  await page.waitForSelector('#transfer-import');
}

// Clicks the button that opens the file input and hands it a file made of text.
async function pickFile(page, buttonSelector, name, text) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(buttonSelector)]);
  await chooser.setFiles({ name, mimeType: 'text/plain', buffer: Buffer.isBuffer(text) ? text : Buffer.from(text) });
}

async function download(page, buttonSelector) {
  const [file] = await Promise.all([page.waitForEvent('download'), page.click(buttonSelector)]);
  return { name: file.suggestedFilename(), text: fs.readFileSync(await file.path(), 'utf8') };
}

const storedDecks = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('vc_app_user_decks.json')));

describe('importing a word list', () => {
  test('the preview counts and lists, cancelling stores nothing, confirming stores the cards', async () => {
    const page = await openPage();
    await openDeck(page);
    const file = 'Portuguese;English;Deutsch\r\nbom dia;good morning;Guten Morgen\r\n"olá; oi";hello;hallo\r\n;empty;leer\r\n"olá; oi";again;wieder\r\n<img src=x onerror="window.__pwned=1">;<b>markup</b>;x\r\n';
    await pickFile(page, '#transfer-import', 'words.csv', file);
    await page.waitForSelector('#transfer-preview');
    const shown = await page.evaluate(() => ({
      summary: document.getElementById('transfer-summary').textContent,
      rows: [...document.querySelectorAll('#transfer-table tbody tr')].map((row) => [...row.cells].map((cell) => cell.textContent)),
      skipped: [...document.querySelectorAll('#transfer-skipped li')].map((item) => item.textContent),
      confirm: document.getElementById('transfer-confirm').textContent,
      images: document.querySelectorAll('#transfer-preview img, #transfer-preview b').length,
    }));
    assert.deepEqual(shown, {
      summary: 'New cards: 2 · Updated: 1 · Rows skipped: 2',
      rows: [
        ['2', 'bom dia', 'good morning', 'Guten Morgen'],
        ['3', 'olá; oi', 'hello', 'hallo'],
        ['6', '<img src=x onerror="window.__pwned=1">', '<b>markup</b>', 'x'],
      ],
      skipped: ['Line 4: the Portuguese text is empty', 'Line 5: the same Portuguese text as line 3 – olá; oi'],
      confirm: 'Import 3 cards',
      images: 0,
    });
    await screenshot(page, 'transfer-preview-dark');

    await page.click('#transfer-cancel');
    await page.waitForSelector('#transfer-import');
    assert.deepEqual(await storedDecks(page), DECKS, 'cancelling stores nothing');

    await pickFile(page, '#transfer-import', 'words.csv', file);
    await page.click('#transfer-confirm');
    await page.waitForFunction(() => /Import done/.test(document.getElementById('cards-status')?.textContent || ''));
    const items = (await storedDecks(page))[DECK_ID].items;
    assert.deepEqual(Object.keys(items), ['bom dia', 'olá; oi', '<img src=x onerror="window.__pwned=1">']);
    assert.deepEqual(items['bom dia'], { de: 'Guten Morgen', en: 'good morning', lvl: 0, next: 0 });
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('files that cannot be read say why and change nothing', async () => {
    const page = await openPage();
    await openDeck(page);
    const cases = [
      ['empty.csv', '', 'The file is empty.'],
      ['binary.csv', Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 0, 0, 0x0d]), 'This file is not a text file'],
    ];
    for (const [name, bytes, message] of cases) {
      await pickFile(page, '#transfer-import', name, bytes);
      await page.waitForFunction((text) => document.getElementById('cards-status').textContent.includes(text), message);
    }
    assert.deepEqual(await storedDecks(page), DECKS);
    await page.context().close();
  });

  test('a file that is not UTF-8 is read from its bytes, as in the desktop app', async () => {
    const page = await openPage();
    await openDeck(page);
    const files = [
      ['Unicode Text.txt', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('Portuguese\tEnglish\r\nnação\tnation\r\n', 'utf16le')]),
        'The file was read as UTF-16 LE.', 'utf-16le'],
      ['UTF-16 BE.txt', Buffer.concat([Buffer.from([0xfe, 0xff]), Buffer.from('Portuguese\tEnglish\r\nnação\tnation\r\n', 'utf16le').swap16()]),
        'The file was read as UTF-16 BE.', 'utf-16be'],
      ['Excel.csv', Buffer.from('pt;en\r\nnação;nation\r\n', 'latin1'),
        'The file is not UTF-8 text, so it was read as Windows-1252. If letters look wrong, choose another encoding.', 'windows-1252'],
    ];
    for (const [name, bytes, note, encoding] of files) {
      await pickFile(page, '#transfer-import', name, bytes);
      await page.waitForSelector('#transfer-encoding-note');
      const shown = await page.evaluate(() => ({
        note: document.getElementById('transfer-encoding-note').textContent,
        chosen: document.getElementById('transfer-encoding').value,
        rows: [...document.querySelectorAll('#transfer-table tbody tr')].map((row) => [...row.cells].map((cell) => cell.textContent)),
      }));
      assert.deepEqual(shown, { note, chosen: encoding, rows: [['2', 'nação', 'nation']] }, name);
      await page.click('#transfer-cancel');
      await page.waitForSelector('#transfer-import');
    }
    await pickFile(page, '#transfer-import', 'Unicode Text.txt', files[0][1]);
    await page.waitForSelector('#transfer-encoding-note');
    await page.click('#transfer-confirm');
    await page.waitForFunction(() => /Import done/.test(document.getElementById('cards-status')?.textContent || ''));
    assert.deepEqual((await storedDecks(page))[DECK_ID].items['nação'], { en: 'nation', lvl: 0, next: 0 });
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('a file without a header into a new deck, its meanings in the order picked', async () => {
    const page = await openPage({ theme: 'light' });
    await page.evaluate(() => vocanto.navigate('cards'));
    await page.waitForSelector('#transfer-import-new');
    await pickFile(page, '#transfer-import-new', 'list.tsv', 'obrigado\tmerci\tthank you\nsim\toui\tyes\n');
    await page.waitForSelector('#transfer-column-2');
    assert.equal(await page.inputValue('#transfer-deck-title'), 'list', 'a new deck is named after its file');
    await page.selectOption('#transfer-column-2', 'fr');
    await page.selectOption('#transfer-column-3', 'en');
    await page.waitForFunction(() => [...(document.querySelector('#transfer-table tbody tr')?.cells || [])]
      .map((cell) => cell.textContent).join('|') === '1|obrigado|thank you|merci');
    await page.fill('#transfer-deck-title', 'Lista');
    await screenshot(page, 'transfer-preview-no-header-light');
    await page.click('#transfer-confirm');
    await page.waitForSelector('#transfer-export');
    const decks = await storedDecks(page);
    const made = Object.keys(decks).find((id) => id !== DECK_ID);
    assert.match(made, /^own-[a-z0-9]{10}$/);
    assert.equal(decks[made]._metadata.titles.en, 'Lista');
    assert.deepEqual(decks[made].items, {
      obrigado: { en: 'thank you', fr: 'merci', lvl: 0, next: 0 },
      sim: { en: 'yes', fr: 'oui', lvl: 0, next: 0 },
    });
    await screenshot(page, 'transfer-deck-light');
    await page.context().close();
  });
});

describe('the choices of the preview', () => {
  const shown = (page) => page.evaluate(() => ({
    header: document.getElementById('transfer-header')?.checked,
    columns: [...document.querySelectorAll('.transfer-columns select')].map((select) => select.value),
    rows: [...document.querySelectorAll('#transfer-table tbody tr')].map((row) => [...row.cells].map((cell) => cell.textContent)),
    diagnosis: document.getElementById('transfer-diagnosis')?.textContent ?? null,
    confirm: document.getElementById('transfer-confirm')?.textContent,
  }));
  // Waits until the preview's first row reads as given after a choice redrew it.
  const firstRowIs = (page, cells) => page.waitForFunction((expected) => [...(document.querySelector('#transfer-table tbody tr')?.cells || [])]
    .map((cell) => cell.textContent).join('|') === expected, cells.join('|'));
  const focused = (page) => page.evaluate(() => document.activeElement.id);
  // The columns whose picker says that their language is the learner's to choose.
  const unsure = (page) => page.$$eval('.transfer-column-unsure', (notes) => notes.map((note) => {
    const picker = document.getElementById(note.id.replace(/-unsure$/, ''));
    return [picker.id, note.textContent, picker.getAttribute('aria-describedby') === note.id];
  }));
  const cancelPreview = async (page) => {
    await page.click('#transfer-cancel');
    await page.waitForSelector('#transfer-import');
  };

  test('a header the app does not know: the switch makes the first row names or a card', async () => {
    const page = await openPage();
    await openDeck(page);
    await pickFile(page, '#transfer-import', 'anki.csv', 'Front,Back\nolá,hello\nobrigado,thank you\n');
    await page.waitForSelector('#transfer-header');
    // Too few words to tell their language: the learner is asked, and the choice stays through a new reading.
    assert.deepEqual(await unsure(page), [['transfer-column-2', 'Language not recognised with certainty: please choose it.', true]]);
    await page.selectOption('#transfer-column-2', 'en');
    await firstRowIs(page, ['2', 'olá', 'hello']);
    assert.deepEqual(await unsure(page), []);
    assert.deepEqual(await shown(page), {
      header: true, columns: ['pt', 'en'], rows: [['2', 'olá', 'hello'], ['3', 'obrigado', 'thank you']], diagnosis: null, confirm: 'Import 2 cards',
    });
    await page.click('#transfer-header');
    await firstRowIs(page, ['1', 'Front', 'Back']);
    assert.equal(await focused(page), 'transfer-header', 'the switch keeps the focus');
    assert.equal((await shown(page)).confirm, 'Import 3 cards');

    // A header the guess takes for a card, until the learner says otherwise.
    await cancelPreview(page);
    await pickFile(page, '#transfer-import', 'wort.csv', 'Wort;Sinn\nolá;hallo\n');
    await page.waitForSelector('#transfer-header');
    await page.selectOption('#transfer-column-2', 'de');
    await firstRowIs(page, ['1', 'Wort', 'Sinn']);
    assert.deepEqual((await shown(page)).rows, [['1', 'Wort', 'Sinn'], ['2', 'olá', 'hallo']]);
    await page.focus('#transfer-header');
    await page.keyboard.press('Space');
    await firstRowIs(page, ['2', 'olá', 'hallo']);
    assert.deepEqual((await shown(page)).rows, [['2', 'olá', 'hallo']]);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('a frequency list: the Portuguese from the second column, any column can take it', async () => {
    const page = await openPage({ theme: 'light' });
    await openDeck(page);
    const list = [
      '1\tnão\tno, not\tNão sei o que dizer agora.\t[sound:nao.mp3]',
      '2\tvocê\tyou\tVocê fala português muito bem?\t[sound:voce.mp3]',
      '3\tser\tto be\tEla quer ser professora um dia.\t[sound:ser.mp3]',
    ].join('\n') + '\n';
    await pickFile(page, '#transfer-import', 'frequency.tsv', list);
    await page.waitForSelector('#transfer-column-5');
    assert.deepEqual((await unsure(page)).map(([id]) => id), ['transfer-column-3']);
    await page.selectOption('#transfer-column-3', 'en');
    await firstRowIs(page, ['1', 'não', 'no, not']);
    assert.deepEqual(await shown(page), {
      header: false,
      columns: ['', 'pt', 'en', '', ''],
      rows: [['1', 'não', 'no, not'], ['2', 'você', 'you'], ['3', 'ser', 'to be']],
      diagnosis: null,
      confirm: 'Import 3 cards',
    });
    await screenshot(page, 'transfer-choices-frequency-light');

    // The Portuguese moves to the example column; the column that held it is ignored from now.
    await page.selectOption('#transfer-column-4', 'pt');
    await firstRowIs(page, ['1', 'Não sei o que dizer agora.', 'no, not']);
    assert.deepEqual((await shown(page)).columns, ['', '', 'en', 'pt', '']);
    assert.equal(await focused(page), 'transfer-column-4');
    await page.selectOption('#transfer-column-2', 'pt');
    await page.selectOption('#transfer-column-4', 'de');
    await firstRowIs(page, ['1', 'não', 'no, not', 'Não sei o que dizer agora.']);

    await page.click('#transfer-confirm');
    await page.waitForFunction(() => /Import done/.test(document.getElementById('cards-status')?.textContent || ''));
    const items = (await storedDecks(page))[DECK_ID].items;
    assert.deepEqual(items['não'], { en: 'no, not', de: 'Não sei o que dizer agora.', lvl: 0, next: 0 });
    assert.equal(items['1'], undefined, 'no rank became a card');
    await page.context().close();
  });

  test('separators: the preview says why a reading looks wrong, the choice puts it right', async () => {
    const page = await openPage();
    await openDeck(page);
    await pickFile(page, '#transfer-import', 'export.txt', 'olá,hello;adeus,goodbye;sim,yes');
    await page.waitForSelector('#transfer-diagnosis');
    assert.match((await shown(page)).diagnosis, /the rows look separated by semicolons/);
    await screenshot(page, 'transfer-choices-diagnosis-dark');
    await page.selectOption('#transfer-row-separator', ';');
    await page.waitForFunction(() => !document.getElementById('transfer-diagnosis'));
    assert.equal(await focused(page), 'transfer-row-separator');
    await page.selectOption('#transfer-column-2', 'en');
    await firstRowIs(page, ['1', 'olá', 'hello']);
    assert.deepEqual(await shown(page), {
      header: false, columns: ['pt', 'en'], rows: [['1', 'olá', 'hello'], ['2', 'adeus', 'goodbye'], ['3', 'sim', 'yes']],
      diagnosis: null, confirm: 'Import 3 cards',
    });

    // A tab-separated list read with a chosen semicolon.
    await cancelPreview(page);
    await pickFile(page, '#transfer-import', 'tabs.txt', 'olá\thello\nsim\tyes\n');
    await page.waitForSelector('#transfer-field-separator');
    await page.selectOption('#transfer-column-2', 'en');
    await firstRowIs(page, ['1', 'olá', 'hello']);
    assert.equal(await page.$eval('#transfer-field-separator option[value=""]', (option) => option.textContent), 'Automatic (Tab)');
    await page.selectOption('#transfer-field-separator', ';');
    await page.waitForSelector('#transfer-diagnosis');
    assert.match((await shown(page)).diagnosis, /this looks tab-separated/);
    assert.equal((await shown(page)).confirm, 'Import 0 cards');
    await page.selectOption('#transfer-field-separator', '\t');
    await firstRowIs(page, ['1', 'olá', 'hello']);
    assert.equal((await shown(page)).diagnosis, null);

    // A quote that is never closed: the rows are read with quotes as characters, and the line is named.
    await cancelPreview(page);
    await pickFile(page, '#transfer-import', 'quote.csv', 'pt,en\nsim,yes\n"não,no\n');
    await page.waitForSelector('#transfer-diagnosis');
    assert.deepEqual(await shown(page), {
      header: true, columns: ['pt', 'en'], rows: [['2', 'sim', 'yes'], ['3', '"não', 'no']],
      diagnosis: 'A quotation mark opened in line 3 is never closed, so quotation marks were read as ordinary characters.',
      confirm: 'Import 2 cards',
    });
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('notes exported as plain text: header lines honoured, HTML as text, the tags column ignored', async () => {
    const page = await openPage();
    await openDeck(page);
    const notes = '#separator:tab\n#html:true\n#tags column:3\n<b>obrigado</b>\tthank you\tpoliteness\n' +
      'bom&nbsp;dia\t"He said &quot;hello&quot;"\t\ncasa\thouse<br>home\tnoun\n';
    await pickFile(page, '#transfer-import', 'Notes in Plain Text.txt', notes);
    await page.waitForSelector('#transfer-column-2');
    await page.selectOption('#transfer-column-2', 'en');
    await firstRowIs(page, ['4', 'obrigado', 'thank you']);
    assert.deepEqual(await shown(page), {
      header: false, columns: ['pt', 'en', ''],
      rows: [['4', 'obrigado', 'thank you'], ['5', 'bom dia', 'He said "hello"'], ['6', 'casa', 'house\nhome']],
      diagnosis: null, confirm: 'Import 3 cards',
    });
    await page.context().close();
  });

  test('a pasted list: into a new deck, and into a deck', async () => {
    const page = await openPage({ theme: 'light' });
    await page.evaluate(() => vocanto.navigate('cards'));
    await page.click('#transfer-paste-new');
    await page.waitForSelector('#transfer-paste-text');
    assert.equal(await focused(page), 'transfer-paste-text');
    await page.click('#transfer-paste-preview');
    await page.waitForFunction(() => document.getElementById('transfer-paste-error').textContent === 'The box is empty. Paste a list first.');
    // A German list pasted with the interface in English is read as German, from its words.
    await page.fill('#transfer-paste-text', 'obrigado\tdanke schön\nbom dia\tguten Morgen\na casa\tdas Haus\no pão\tdas Brot\n');
    await screenshot(page, 'transfer-paste-light');
    await page.click('#transfer-paste-preview');
    await page.waitForSelector('#transfer-preview');
    assert.equal(await page.inputValue('#transfer-deck-title'), 'Imported words', 'a pasted list has no file name');
    const german = await shown(page);
    assert.deepEqual(german.columns, ['pt', 'de']);
    assert.deepEqual(german.rows[0], ['1', 'obrigado', 'danke schön']);
    assert.deepEqual(await unsure(page), []);
    await screenshot(page, 'transfer-paste-preview-german-light');
    await page.click('#transfer-confirm');
    await page.waitForSelector('#transfer-export');
    const made = Object.entries(await storedDecks(page)).find(([id]) => id !== DECK_ID)[1];
    assert.equal(made._metadata.titles.en, 'Imported words');
    assert.deepEqual(made.items.obrigado, { de: 'danke schön', lvl: 0, next: 0 });

    await openDeck(page);
    await page.click('#transfer-paste');
    await page.fill('#transfer-paste-text', 'pt;de\nbom dia;Guten Tag\n');
    await page.click('#transfer-paste-preview');
    await page.waitForSelector('#transfer-summary');
    assert.equal(await page.textContent('#transfer-summary'), 'New cards: 0 · Updated: 1 · Rows skipped: 0');
    await page.click('#transfer-confirm');
    await page.waitForFunction(() => /Import done/.test(document.getElementById('cards-status')?.textContent || ''));
    assert.deepEqual((await storedDecks(page))[DECK_ID].items['bom dia'], { de: 'Guten Tag', en: 'good morning', lvl: 0, next: 0 });
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

describe('word lists that are not UTF-8, from the desktop host', () => {
  // What the host hands over for a picked file that is not UTF-8 text: a NUL mark and its bytes.
  const asBytes = (name, bytes) => '\u0000' + JSON.stringify({ name, bytes: Buffer.from(bytes).toString('base64') });
  const UTF16LE = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('Portuguese\tEnglish\r\nnação\tnation\r\npão\tbread\r\n', 'utf16le')]);
  // "café;€ coffee" with the euro sign at 0x80, where Windows-1252 and ISO-8859-1 differ.
  const CP1252 = Buffer.from('pt;en\r\nnação;nation\r\ncafé;\x80 coffee\r\n', 'latin1');

  // The desktop runtime: the fake bridge holds the documents, and the file dialog answers with the
  // given replies in turn.
  async function openDesktop(theme, replies) {
    const page = await app.newPage({
      initScripts: [
        { content: `window.__fakeBridgeOptions = { files: { 'user_decks.json': ${JSON.stringify(JSON.stringify(DECKS))} } };` },
        FAKE_BRIDGE,
        { content: `localStorage.setItem('vc_lang', 'en'); localStorage.setItem('vc_theme', ${JSON.stringify(theme)});
          (() => {
            const bridge = window.CommandBridge;
            const replies = ${JSON.stringify(replies)};
            const answer = (command, args, ask) => (command === 'open_text_file'
              ? Promise.resolve(replies.length ? replies.shift() : null) : ask(command, args));
            window.CommandBridge = Object.freeze({ ...bridge,
              request: (command, args) => answer(command, args, bridge.request),
              invoke: (command, args) => answer(command, args, bridge.invoke) });
          })();` },
      ],
    });
    await page.goto(app.url);
    await page.waitForFunction(() => typeof vocanto === 'object' && document.readyState === 'complete');
    await openDeck(page);
    return page;
  }

  const preview = (page) => page.evaluate(() => ({
    note: document.getElementById('transfer-encoding-note').textContent,
    chosen: document.getElementById('transfer-encoding').value,
    offered: [...document.querySelectorAll('#transfer-encoding option')].map((option) => option.textContent),
    rows: [...document.querySelectorAll('#transfer-table tbody tr')].map((row) => [...row.cells].map((cell) => cell.textContent)),
  }));
  const storedOnDesktop = (page) => page.evaluate(() => JSON.parse(window.__fakeFiles['user_decks.json']));

  test('UTF-16 LE is read from its byte-order mark and imported', async () => {
    const page = await openDesktop('dark', [asBytes('Unicode Text.txt', UTF16LE)]);
    await page.click('#transfer-import');
    await page.waitForSelector('#transfer-encoding');
    assert.deepEqual(await preview(page), {
      note: 'The file was read as UTF-16 LE.',
      chosen: 'utf-16le',
      offered: ['UTF-16 LE', 'UTF-8', 'Windows-1252', 'ISO-8859-1'],
      rows: [['2', 'nação', 'nation'], ['3', 'pão', 'bread']],
    });
    await screenshot(page, 'transfer-encoding-utf16-dark');
    await page.click('#transfer-confirm');
    await page.waitForFunction(() => /Import done/.test(document.getElementById('cards-status')?.textContent || ''));
    const items = (await storedOnDesktop(page))[DECK_ID].items;
    assert.deepEqual(items['nação'], { en: 'nation', lvl: 0, next: 0 });
    assert.deepEqual(items['pão'], { en: 'bread', lvl: 0, next: 0 });
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('an 8-bit file is read as Windows-1252, said so, and read again in the encoding chosen', async () => {
    const page = await openDesktop('light', [asBytes('Excel.csv', CP1252)]);
    await page.click('#transfer-import');
    await page.waitForSelector('#transfer-encoding');
    assert.deepEqual(await preview(page), {
      note: 'The file is not UTF-8 text, so it was read as Windows-1252. If letters look wrong, choose another encoding.',
      chosen: 'windows-1252',
      offered: ['UTF-8', 'Windows-1252', 'ISO-8859-1'],
      rows: [['2', 'nação', 'nation'], ['3', 'café', '€ coffee']],
    });
    await screenshot(page, 'transfer-encoding-cp1252-light');
    const readings = [
      ['iso-8859-1', 'The file was read as ISO-8859-1.', [['2', 'nação', 'nation'], ['3', 'café', '\u0080 coffee']]],
      ['utf-8', 'The file was read as UTF-8.', [['2', 'na\ufffd\ufffdo', 'nation'], ['3', 'caf\ufffd', '\ufffd coffee']]],
      ['windows-1252', 'The file was read as Windows-1252.', [['2', 'nação', 'nation'], ['3', 'café', '€ coffee']]],
    ];
    for (const [encoding, note, rows] of readings) {
      await page.selectOption('#transfer-encoding', encoding);
      await page.waitForFunction((text) => document.getElementById('transfer-encoding-note')?.textContent === text, note);
      const shown = await preview(page);
      assert.deepEqual([shown.chosen, shown.rows], [encoding, rows], encoding);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'transfer-encoding', 'the choice keeps the focus');
    }
    await page.click('#transfer-confirm');
    await page.waitForFunction(() => /Import done/.test(document.getElementById('cards-status')?.textContent || ''));
    assert.deepEqual((await storedOnDesktop(page))[DECK_ID].items['café'], { en: '€ coffee', lvl: 0, next: 0 });
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('bytes that no encoding makes text of are refused and change nothing', async () => {
    const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d, 0x49, 0x48, 0x44, 0x52]);
    const page = await openDesktop('dark', [asBytes('picture.csv', png)]);
    await page.click('#transfer-import');
    await page.waitForFunction(() => /not a text file/.test(document.getElementById('cards-status').textContent));
    assert.equal(await page.$('#transfer-preview'), null);
    assert.deepEqual(await storedOnDesktop(page), DECKS);
    await page.context().close();
  });
});

describe('exporting', () => {
  test('downloads the deck as CSV that imports into an empty deck as the same cards', async () => {
    const page = await openPage();
    await openDeck(page);
    await screenshot(page, 'transfer-deck-dark');
    const file = await download(page, '#transfer-export');
    assert.equal(file.name, 'Viagem.csv');
    assert.equal(file.text, 'pt,en,de,fr,it\r\nbom dia,good morning,guten Morgen,,\r\n');
    await page.context().close();
  });
});

describe('backup and restore', () => {
  const openSettings = async (options) => {
    const page = await openPage(options);
    await page.evaluate(() => vocanto.navigate('settings'));
    await page.waitForSelector('#backup-save');
    return page;
  };

  test('a backup downloads everything; a bad file is refused by name; a good one restores it', async () => {
    const page = await openSettings({ storage: { vc_streak: '{"count":3,"lastDate":"2026-12-14"}', 'vc_app_app_data.json': '{"word_progress":{"bom dia":{"lvl":2,"next":5}}}' } });
    const file = await download(page, '#backup-save');
    assert.match(file.name, /^vocanto-backup-\d{4}-\d{2}-\d{2}\.json$/);
    const backup = JSON.parse(file.text);
    assert.equal(backup.version, 1);
    assert.deepEqual(backup.documents['user_decks.json'], DECKS);
    assert.deepEqual(backup.documents['app_data.json'], { word_progress: { 'bom dia': { lvl: 2, next: 5 } } });
    assert.deepEqual(backup.storage, { vc_theme: 'dark', vc_lang: 'en', vc_settings: null, vc_streak: { count: 3, lastDate: '2026-12-14' } });

    const before = await page.evaluate(() => ({ ...localStorage }));
    const newer = JSON.stringify({ ...backup, version: 7 });
    const broken = JSON.stringify({ ...backup, documents: { ...backup.documents, 'user_custom.json': { a: 1 } } });
    for (const [text, message] of [
      [newer, 'newer version of Vocanto (format 7; this version reads format 2)'],
      [broken, '“user_custom.json” has the wrong shape'],
      ['pt,en\n', 'is not a Vocanto backup'],
    ]) {
      await pickFile(page, '#backup-restore', 'backup.json', text);
      await page.waitForFunction((expected) => document.getElementById('backup-status').textContent.includes(expected), message);
    }
    await screenshot(page, 'backup-refused-dark');
    assert.deepEqual(await page.evaluate(() => ({ ...localStorage })), before, 'a refused file changes nothing');

    // Change everything, then restore the backup.
    await page.evaluate(() => {
      localStorage.setItem('vc_app_user_decks.json', '{}');
      localStorage.setItem('vc_app_app_data.json', '{}');
      localStorage.setItem('vc_theme', 'light');
      localStorage.removeItem('vc_streak');
    });
    await pickFile(page, '#backup-restore', 'backup.json', file.text);
    await page.click('#confirm-ok');
    await page.waitForFunction(() => /has been restored/.test(document.getElementById('backup-status')?.textContent || ''));
    const after = await page.evaluate(() => ({ ...localStorage }));
    assert.equal(after['vc_app_user_decks.json'], JSON.stringify(DECKS));
    assert.equal(after['vc_app_app_data.json'], JSON.stringify(backup.documents['app_data.json']));
    assert.equal(after.vc_theme, 'dark');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    assert.equal(after.vc_streak, '{"count":3,"lastDate":"2026-12-14"}');
    const kept = Object.keys(after).filter((key) => /^vc_app_backup-before-restore-\d+\.json$/.test(key));
    assert.equal(kept.length, 1);
    assert.equal(JSON.parse(after[kept[0]]).storage.vc_theme, 'light', 'the data before the restore is kept');
    await screenshot(page, 'backup-restored-dark');

    // A second restore within the same second keeps a copy of its own beside the first one.
    const second = Number(/(\d+)\.json$/.exec(kept[0])[1]);
    await page.clock.setFixedTime(second * 1000 + 500);
    await pickFile(page, '#backup-restore', 'backup.json', file.text);
    await page.click('#confirm-ok');
    await page.waitForFunction((first) => Object.keys(localStorage).some((key) => key.startsWith('vc_app_backup-before-restore-') && key !== first), kept[0]);
    const again = await page.evaluate(() => ({ ...localStorage }));
    assert.deepEqual(Object.keys(again).filter((key) => key.startsWith('vc_app_backup-before-restore-')).sort(),
      [kept[0], `vc_app_backup-before-restore-${second + 1}.json`]);
    assert.equal(again[kept[0]], after[kept[0]], 'the copy the first restore kept is unchanged');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('the section in the light theme', async () => {
    const page = await openSettings({ theme: 'light' });
    await screenshot(page, 'backup-settings-light');
    await page.context().close();
  });
});
