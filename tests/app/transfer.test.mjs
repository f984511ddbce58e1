// The real app's round trip through its file dialogs, answered by this test through the automation
// build's hook: export an own deck, import the file into a new deck, back up, reset, restore, and
// find everything as it was. While a dialog waits, the page and the host go on answering.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { IDENTIFIER, launchApp, waitFor } from '../support/app.mjs';

const PACKAGE_WRITER = new URL('../support/legacy_anki_package.py', import.meta.url).pathname;

const DECK_ID = 'own-roundtrip0';
const DECKS = {
  [DECK_ID]: {
    _metadata: { titles: { de: 'Reise', en: 'Reise', fr: 'Reise', it: 'Reise' }, sort: 0 },
    items: {
      'Bom dia': { de: 'Guten Morgen', en: 'Good morning', fr: 'Bonjour', it: 'Buongiorno', lvl: 0, next: 0 },
      'vírgula, "aspas"': { en: 'comma; "quotes"', lvl: 0, next: 0 },
      'duas\nlinhas': { fr: 'deux lignes', lvl: 0, next: 0 },
      '<b>negrito</b>': { it: 'grassetto', lvl: 0, next: 0 },
    },
  },
};
const APP_DATA = { word_progress: { 'Bom dia': { lvl: 3, next: 1797350000 } }, vc_deck_order: { a1: 0, [DECK_ID]: 1 } };
const CUSTOM = ['Bom dia'];

describe('files in and out of the real app', () => {
  let app;
  let root;
  let dataDir;
  let files;
  const answerFile = () => path.join(files, 'dialog-answer');

  before(async () => {
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'vocanto-transfer-'));
    dataDir = path.join(root, 'data', IDENTIFIER);
    files = path.join(root, 'picked');
    fs.mkdirSync(dataDir, { recursive: true });
    fs.mkdirSync(files);
    fs.writeFileSync(path.join(dataDir, 'user_decks.json'), JSON.stringify(DECKS));
    fs.writeFileSync(path.join(dataDir, 'app_data.json'), JSON.stringify(APP_DATA));
    fs.writeFileSync(path.join(dataDir, 'user_custom.json'), JSON.stringify(CUSTOM));
    app = await launchApp({ home: root, args: [`--answer-dialogs-from=${answerFile()}`] });
    await app.driver.executeScript("localStorage.setItem('vc_lang', 'en'); localStorage.setItem('vc_streak', '{\"count\":5,\"lastDate\":\"2026-12-14\"}');");
  });
  after(async () => {
    await app?.quit();
    fs.rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });

  const page = (script, ...args) => app.driver.executeScript(script, ...args);
  const go = async (fragment, selector) => {
    await page('vocanto.navigate(arguments[0]);', fragment);
    await waitFor(() => page('return Boolean(document.querySelector(arguments[0]));', selector), { message: selector });
  };
  const click = (selector) => page('document.querySelector(arguments[0]).click();', selector);
  const textOf = (selector) => page('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', selector);
  const readDocument = (name) => JSON.parse(fs.readFileSync(path.join(dataDir, name), 'utf8'));

  // Waits until the app shows a dialog, then answers it with a path (null: cancel). The answer is
  // renamed into place so that the app never reads half of it.
  async function answerDialog(chosen) {
    const asked = await waitFor(() => {
      try {
        return JSON.parse(fs.readFileSync(`${answerFile()}.request`, 'utf8'));
      } catch {
        return null;
      }
    }, { message: 'a file dialog' });
    fs.writeFileSync(`${answerFile()}.tmp`, chosen === null ? '' : chosen);
    fs.renameSync(`${answerFile()}.tmp`, answerFile());
    await waitFor(() => !fs.existsSync(answerFile()), { message: 'the dialog to take its answer' });
    return asked;
  }

  test('export, import into a new deck, back up, reset, restore', async () => {
    // Export, with the page and host answering while the dialog is open.
    await go(`cards?deck=${DECK_ID}`, '#transfer-export');
    await click('#transfer-export');
    await waitFor(() => fs.existsSync(`${answerFile()}.request`), { message: 'the export dialog' });
    assert.deepEqual(await app.invoke('get_app_version'), { value: '1.0.4' }, 'the host answers while the dialog is open');
    assert.equal(await page('return 6 * 7;'), 42);
    const exportPath = path.join(files, 'Reise exportiert.csv');
    const asked = await answerDialog(exportPath);
    assert.deepEqual(asked, { action: 'save', kind: 'table', title: 'Export the deck as CSV', suggested_name: 'Reise.csv' });
    await waitFor(async () => /exported/.test(await textOf('#cards-status')), { message: 'the export' });
    const csv = fs.readFileSync(exportPath, 'utf8');
    assert.equal(csv.split('\r\n')[0], 'pt,en,de,fr,it');

    // A cancelled dialog changes nothing and says nothing is wrong.
    await go('cards', '#transfer-import-new');
    await click('#transfer-import-new');
    await answerDialog(null);
    assert.equal(await textOf('#transfer-preview'), null);
    assert.equal(await textOf('#cards-status'), '');

    // Import into a new deck: the same cards in the same order.
    await click('#transfer-import-new');
    await answerDialog(exportPath);
    await waitFor(() => textOf('#transfer-summary'), { message: 'the preview' });
    assert.equal(await textOf('#transfer-summary'), 'New cards: 4 · Updated: 0 · Rows skipped: 0');
    await click('#transfer-confirm');
    await waitFor(async () => /Import done/.test(await textOf('#cards-status')), { message: 'the import' });
    const decks = readDocument('user_decks.json');
    const copyId = Object.keys(decks).find((id) => id !== DECK_ID);
    assert.ok(copyId, 'a new deck');
    assert.deepEqual(decks[copyId]._metadata.titles, { de: 'Reise exportiert', en: 'Reise exportiert', fr: 'Reise exportiert', it: 'Reise exportiert' },
      'the new deck is named after its file');
    assert.deepEqual(decks[copyId].items, DECKS[DECK_ID].items);
    assert.deepEqual(Object.keys(decks[copyId].items), Object.keys(DECKS[DECK_ID].items));

    // Back up.
    await go('settings', '#backup-save');
    await click('#backup-save');
    const backupPath = path.join(files, 'backup.json');
    assert.equal((await answerDialog(backupPath)).kind, 'backup');
    await waitFor(async () => /saved/.test(await textOf('#backup-status')), { message: 'the backup' });
    const before = {
      app_data: readDocument('app_data.json'),
      user_custom: readDocument('user_custom.json'),
      user_decks: readDocument('user_decks.json'),
      storage: await page("return ['vc_theme', 'vc_lang', 'vc_streak'].map((key) => localStorage.getItem(key));"),
    };

    // Reset everything there is to reset, and more: the own decks and the theme.
    await click('#settings-reset');
    await waitFor(() => page("return Boolean(document.getElementById('confirm-ok'));"), { message: 'the reset question' });
    await click('#confirm-ok');
    await waitFor(() => page("return !document.getElementById('page-decks').classList.contains('hidden');"), { message: 'the deck list' });
    await app.driver.executeAsyncScript("const done = arguments[0]; import('./js/platform/own-decks-store.js').then(({ saveOwnDecksDocument }) => saveOwnDecksDocument({})).then(() => done());");
    await app.driver.executeAsyncScript("const done = arguments[0]; import('./js/ui/theme.js').then(({ setTheme }) => { setTheme('light'); done(); });");
    assert.deepEqual(readDocument('user_decks.json'), {});
    assert.equal(readDocument('app_data.json').word_progress, undefined);

    // A file that is no backup is refused and changes nothing.
    await go('settings', '#backup-restore');
    await click('#backup-restore');
    await answerDialog(exportPath);
    await waitFor(async () => /not a Vocanto backup/.test(await textOf('#backup-status')), { message: 'the refusal' });
    assert.deepEqual(readDocument('user_decks.json'), {});

    // Restore.
    await click('#backup-restore');
    await answerDialog(backupPath);
    await waitFor(() => page("return Boolean(document.getElementById('confirm-ok'));"), { message: 'the restore question' });
    await click('#confirm-ok');
    await waitFor(async () => /has been restored/.test(await textOf('#backup-status')), { message: 'the restore' });
    assert.deepEqual(readDocument('app_data.json'), before.app_data);
    assert.deepEqual(readDocument('user_custom.json'), before.user_custom);
    assert.deepEqual(readDocument('user_decks.json'), before.user_decks);
    assert.deepEqual(await page("return ['vc_theme', 'vc_lang', 'vc_streak'].map((key) => localStorage.getItem(key));"), before.storage);
    assert.equal(await page('return document.documentElement.dataset.theme;'), before.storage[0]);
    const kept = fs.readdirSync(dataDir).filter((name) => /^backup-before-restore-\d+\.json$/.test(name));
    assert.equal(kept.length, 1);
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dataDir, kept[0]), 'utf8')).documents['user_decks.json'], {},
      'the data before the restore is kept in the data folder');

    // The restored data is what the screens show: both decks with their cards.
    await go('cards', '.own-deck-row');
    assert.equal(await page("return document.querySelectorAll('.own-deck-row').length;"), 2);
  });

  test('an Anki package picked in the dialog becomes own decks, sub-decks apart', async () => {
    const packagePath = path.join(files, 'Cozinha.apkg');
    execFileSync('python3', [PACKAGE_WRITER, packagePath]);
    const before = readDocument('user_decks.json');
    await go('cards', '#anki-import');
    await click('#anki-import');
    assert.equal((await answerDialog(packagePath)).kind, 'anki_package');
    await waitFor(() => textOf('#anki-summary'), { message: 'the preview' });
    assert.equal(await textOf('#anki-summary'), '4 cards in one deck; 0 notes skipped.');
    await click('#anki-merge');
    await waitFor(async () => (await textOf('#anki-summary')) === '4 cards in 2 decks; 0 notes skipped.', { message: 'the decks apart' });
    await click('#anki-confirm');
    await waitFor(() => Object.keys(readDocument('user_decks.json')).length === Object.keys(before).length + 2,
      { message: 'the new decks written' });
    const made = Object.entries(readDocument('user_decks.json')).filter(([id]) => !(id in before)).map(([, deck]) => deck);
    assert.deepEqual(made.map((deck) => [deck._metadata.titles.en, deck.items]), [
      ['Cozinha', {
        'a colher': { en: 'the spoon', de: 'der Löffel', lvl: 0, next: 0 },
        'o garfo': { en: 'the fork', de: 'die Gabel', lvl: 0, next: 0 },
      }],
      ['Cozinha › Utensílios', {
        'a faca': { en: 'the knife', de: 'das Messer', lvl: 0, next: 0 },
        'a chávena de chá': { en: 'the teacup', lvl: 0, next: 0 },
      }],
    ]);
  });

  test('a Windows-1252 word list is read, said so, and read again as the learner chooses', async () => {
    const legacy = path.join(files, 'excel.csv');
    fs.writeFileSync(legacy, Buffer.from('pt;en\r\ncafé;\x80 coffee\r\nnação;nation\r\n', 'latin1'));
    await go('cards', '#transfer-import-new');
    await click('#transfer-import-new');
    await answerDialog(legacy);
    await waitFor(() => textOf('#transfer-encoding-note'), { message: 'the preview' });
    const firstRow = "return [...document.querySelector('#transfer-table tbody tr').cells].map((cell) => cell.textContent);";
    assert.match(await textOf('#transfer-encoding-note'), /not UTF-8 text, so it was read as Windows-1252/);
    assert.equal(await page("return document.getElementById('transfer-deck-title').value;"), 'excel', 'named after its file too');
    assert.deepEqual(await page(firstRow), ['2', 'café', '€ coffee']);

    await page(`const select = document.getElementById('transfer-encoding');
      select.value = 'iso-8859-1';
      select.dispatchEvent(new Event('change'));`);
    await waitFor(async () => (await textOf('#transfer-encoding-note')) === 'The file was read as ISO-8859-1.', { message: 'the new reading' });
    assert.deepEqual(await page(firstRow), ['2', 'café', '\u0080 coffee']);

    await page(`const select = document.getElementById('transfer-encoding');
      select.value = 'windows-1252';
      select.dispatchEvent(new Event('change'));
      document.getElementById('transfer-deck-title').value = 'Excel';`);
    await waitFor(async () => (await textOf('#transfer-encoding-note')) === 'The file was read as Windows-1252.', { message: 'the reading back' });
    await click('#transfer-confirm');
    await waitFor(async () => /Import done/.test(await textOf('#cards-status')), { message: 'the import' });
    const imported = Object.values(readDocument('user_decks.json')).find((deck) => deck._metadata.titles.en === 'Excel');
    assert.deepEqual(imported?.items, {
      'café': { en: '€ coffee', lvl: 0, next: 0 },
      'nação': { en: 'nation', lvl: 0, next: 0 },
    });
  });
});
