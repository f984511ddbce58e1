// A package of the other trainer imported on the own-decks screen, with the fake bridge answering
// the file dialog with the package as the host reads it: the preview's guesses, the learner's
// changes of fields and decks, the decks stored, hostile names shown as text, and refusals.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openApp, ARTIFACTS } from '../support/browser.mjs';
import { openTrainerPage } from './trainer-support.mjs';

let app;
before(async () => { app = await openApp(); });
after(async () => { await app.close(); });

const PACKAGE = {
  layout: 'legacy',
  decks: [{ id: 10, path: ['Português'] }, { id: 11, path: ['Português', 'Verbos'] }],
  noteTypes: [
    { id: 100, name: 'Basic', fields: ['Front', 'Back'] },
    { id: 200, name: 'Vocab', fields: ['Rank', 'Portuguese', 'English', 'Deutsch', 'Audio'] },
  ],
  notes: [
    { noteType: 100, fields: ['<b>obrigado</b>', 'thank you'], decks: [10] },
    { noteType: 100, fields: ['bom&nbsp;dia', 'good morning'], decks: [10] },
    { noteType: 200, fields: ['1', 'ser', 'to be', 'sein', '[sound:ser.mp3]'], decks: [11] },
    { noteType: 200, fields: ['2', 'ter', 'to have', 'haben', '[sound:ter.mp3]'], decks: [11] },
  ],
  media: [],
};

const storedDecks = (page) => page.evaluate(() => JSON.parse(window.__fakeFiles['user_decks.json'] || '{}'));

async function openPreview(ankiPackage, options = {}) {
  const page = await openTrainerPage(app, { fragment: 'cards', clock: false, bridgeOptions: { ankiPackage }, ...options });
  await page.click('#anki-import');
  return page;
}

describe('importing an Anki package', () => {
  test('the preview guesses the fields; sub-decks merged by default become one deck of the title given', async () => {
    const page = await openPreview(PACKAGE);
    await page.waitForSelector('#anki-preview');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Import an Anki package');
    assert.equal(await page.inputValue('#anki-pt-100'), '0');
    assert.equal(await page.inputValue('#anki-pt-200'), '1');
    assert.deepEqual(await page.$$eval('#anki-preview select', (selects) => selects.map((s) => [s.id, s.value])), [
      ['anki-pt-100', '0'], ['anki-field-100-1', 'en'],
      ['anki-pt-200', '1'], ['anki-field-200-0', ''], ['anki-field-200-2', 'en'], ['anki-field-200-3', 'de'], ['anki-field-200-4', ''],
    ]);
    assert.equal(await page.isChecked('#anki-merge'), true);
    assert.equal(await page.textContent('#anki-summary'), '4 cards in one deck; 0 notes skipped.');
    await page.fill('#anki-title', 'Do Anki');
    await page.click('#anki-confirm');
    await page.waitForSelector('#own-card-list, .own-deck-list');
    const decks = Object.values(await storedDecks(page));
    assert.deepEqual(decks.map((deck) => [deck._metadata.titles.en, Object.keys(deck.items)]),
      [['Do Anki', ['obrigado', 'bom dia', 'ser', 'ter']]]);
    assert.deepEqual(decks[0].items.ser, { en: 'to be', de: 'sein', lvl: 0, next: 0 });
    await page.context().close();
  });

  test('apart, one deck left out, a field given another language', async () => {
    const page = await openPreview(PACKAGE);
    await page.waitForSelector('#anki-preview');
    await page.uncheck('#anki-merge');
    await page.selectOption('#anki-field-200-2', 'fr');
    await page.uncheck('#anki-deck-10');
    assert.equal(await page.textContent('#anki-summary'), '2 cards in one deck; 0 notes skipped.');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'anki-deck-10', 'the focus stays on the control');
    await page.click('#anki-confirm');
    await page.waitForFunction(() => Object.keys(JSON.parse(window.__fakeFiles['user_decks.json'] || '{}')).length === 1);
    const [deck] = Object.values(await storedDecks(page));
    assert.equal(deck._metadata.titles.en, 'Português › Verbos');
    assert.deepEqual(deck.items.ter, { fr: 'to have', de: 'haben', lvl: 0, next: 0 });
    await page.context().close();
  });

  test('a cancelled preview, a cancelled dialog and a refused package change nothing', async () => {
    const cases = [
      ['cancelled dialog', null, ''],
      ['refused package', { error: 'the file is not a package (no collection inside)' },
        'The Anki package cannot be read: the file is not a package (no collection inside)'],
      ['no notes', { ...PACKAGE, notes: [] }, 'The package holds no notes that could become cards.'],
    ];
    for (const [label, ankiPackage, message] of cases) {
      const page = await openPreview(ankiPackage);
      await page.waitForFunction(() => !document.getElementById('anki-import').disabled);
      assert.equal(await page.textContent('#anki-import-error'), message, label);
      assert.equal(await page.$('#anki-preview'), null, label);
      await page.context().close();
    }
    const page = await openPreview(PACKAGE);
    await page.click('#anki-cancel');
    await page.waitForSelector('#anki-import');
    assert.deepEqual(await storedDecks(page), {});
    await page.context().close();
  });

  test('names and fields from the package are shown as text', async () => {
    const hostile = {
      decks: [{ id: 1, path: ['<img src=x onerror="window.__pwned=1">'] }],
      noteTypes: [{ id: 2, name: '<script>window.__pwned=2</script>', fields: ['Front', '<b>Back</b>'] }],
      notes: [{ noteType: 2, fields: ['olá', '<img src=x onerror="window.__pwned=3">hello'], decks: [1] }],
    };
    const page = await openPreview(hostile);
    await page.waitForSelector('#anki-preview');
    assert.equal(await page.textContent('.anki-deck span'), '<img src=x onerror="window.__pwned=1"> (1)');
    assert.equal(await page.textContent('.anki-note-type legend'), 'Note type “<script>window.__pwned=2</script>” (1 note)');
    assert.equal(await page.$$eval('#anki-preview img, #anki-preview script, #anki-preview b', (found) => found.length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.context().close();
  });

  test('screenshots: the preview in both themes', async () => {
    for (const theme of ['dark', 'light']) {
      const page = await openPreview(PACKAGE, { theme, lang: 'de' });
      await page.waitForSelector('#anki-preview');
      await page.screenshot({ path: path.join(ARTIFACTS, `anki-preview-${theme}.png`), fullPage: true });
      await page.context().close();
    }
  });
});
