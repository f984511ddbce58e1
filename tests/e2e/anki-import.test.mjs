// A package of the other trainer imported on the own-decks screen, with the fake bridge answering
// the file dialog with the package as the host reads it: the preview's guesses, the learner's
// changes of fields and decks, the decks stored, hostile names shown as text, and refusals.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openApp, ARTIFACTS } from '../support/browser.mjs';
import fs from 'node:fs';
import { openTrainerPage, someRecording } from './trainer-support.mjs';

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

// From now on the named commands fail with their reasons, or answer with their replies, where the
// fake bridge would have done otherwise.
const answerCommands = (page, { failures = {}, replies = {} }) => page.evaluate(([failing, answers]) => {
  const bridge = window.CommandBridge;
  const answer = (command, args, ask) => {
    if (command in failing) return Promise.reject(ask === bridge.request ? window.__hostFailure(failing[command]) : failing[command]);
    if (command in answers) return Promise.resolve(answers[command]);
    return ask(command, args);
  };
  window.CommandBridge = { ...bridge,
    request: (command, args) => answer(command, args, bridge.request),
    invoke: (command, args) => answer(command, args, bridge.invoke) };
}, [failures, replies]);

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
      ['no notes the host could read', { ...PACKAGE, notes: [], skippedNotes: 3 },
        'The package holds no notes that could become cards. Notes that could not be read (a field too large, or a note type the package does not describe): 3'],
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

  test('a refusal is told by its code in the learner\'s language, the system\'s words only where they say more', async () => {
    const cases = [
      ['en', 'damaged: the collection ends before its zstd data does', 'The Anki package cannot be read: the package is damaged.'],
      ['de', 'damaged: the collection is not a database', 'Das Anki-Paket kann nicht gelesen werden: Das Paket ist beschädigt.'],
      ['de', 'disk_full: cannot copy the collection: No space left on device (os error 28)',
        'Das Anki-Paket kann nicht gelesen werden: Auf dem Datenträger ist nicht mehr genug Platz.'],
      ['fr', 'not_package: not a package (Not a zip archive)', 'Impossible de lire le paquet Anki\u00a0: ce fichier n’est pas un paquet Anki.'],
      ['it', 'too_much_text: the notes hold more than 32 MiB of text',
        'Impossibile leggere il pacchetto Anki: le sue note contengono più testo di quanto Vocanto possa importare in una volta. Esporta meno mazzi alla volta e importali uno dopo l’altro.'],
      ['en', 'system: cannot read the file: Permission denied (os error 13)',
        'The Anki package cannot be read: You do not have permission to use this file or folder. (System message: cannot read the file: Permission denied (os error 13))'],
      ['en', 'unheard_of: a code this page does not know', 'The Anki package cannot be read: something unexpected went wrong (a code this page does not know).'],
    ];
    for (const [lang, error, message] of cases) {
      const page = await openPreview({ error }, { lang });
      await page.waitForFunction(() => !document.getElementById('anki-import').disabled && document.getElementById('anki-import-error').textContent);
      assert.equal(await page.textContent('#anki-import-error'), message, error);
      await page.context().close();
    }
  });

  test('the summary counts the notes the host skipped, in the singular where one is, and says why notes were skipped', async () => {
    const cases = [
      ['en', '4 cards in one deck; 1 note skipped.'],
      ['de', '4 Karten in einem Deck; 1 Notiz übersprungen.'],
      ['fr', '4 cartes dans un paquet, 1 note ignorée.'],
      ['it', '4 carte in un mazzo; 1 nota saltata.'],
    ];
    for (const [lang, summary] of cases) {
      const page = await openPreview({ ...PACKAGE, skippedNotes: 1 }, { lang });
      await page.waitForSelector('#anki-preview');
      assert.equal(await page.textContent('#anki-summary'), summary, lang);
      assert.equal(await page.$$eval('#anki-skipped li', (items) => items.length), 1, lang);
      await page.context().close();
    }
    const pictures = {
      ...PACKAGE,
      notes: [
        { noteType: 100, fields: ['<img src="gato.jpg">', '<img src="cat.jpg">'], decks: [10] },
        { noteType: 100, fields: ['<div><img src="cao.jpg"></div>', 'dog'], decks: [10] },
      ],
    };
    const page = await openPreview(pictures);
    await page.waitForSelector('#anki-preview');
    assert.equal(await page.textContent('#anki-summary'), '0 cards in 0 decks; 2 notes skipped.');
    assert.deepEqual(await page.$$eval('#anki-skipped li', (items) => items.map((item) => item.textContent)),
      ['Notes whose Portuguese field holds only pictures (pictures are not imported): 2']);
    assert.equal(await page.isDisabled('#anki-confirm'), true);
    await page.context().close();
  });

  test('a full disk is told as such when the decks cannot be saved', async () => {
    const page = await openPreview(PACKAGE, { lang: 'de' });
    await page.waitForSelector('#anki-preview');
    await answerCommands(page, { failures: { write_data_file: 'write: No space left on device (os error 28)' } });
    await page.click('#anki-confirm');
    await page.waitForFunction(() => document.getElementById('anki-error').textContent);
    assert.equal(await page.textContent('#anki-error'), 'Die Decks konnten nicht gespeichert werden: Auf dem Datenträger ist nicht mehr genug Platz.');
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

  test('screenshots: the preview with its reasons for skipped notes, and a refusal, in two languages and both themes', async () => {
    const withSkipped = {
      ...PACKAGE, skippedNotes: 1,
      notes: [...PACKAGE.notes, { noteType: 100, fields: ['<img src="gato.jpg">', 'cat'], decks: [10] }],
    };
    for (const lang of ['de', 'en']) {
      for (const theme of ['dark', 'light']) {
        const page = await openPreview(withSkipped, { theme, lang });
        await page.waitForSelector('#anki-skipped');
        await page.screenshot({ path: path.join(ARTIFACTS, `anki-preview-${lang}-${theme}.png`), fullPage: true });
        await page.context().close();
        const refused = await openPreview({ error: 'disk_full: cannot copy the collection: No space left on device (os error 28)' }, { theme, lang });
        await refused.waitForFunction(() => document.getElementById('anki-import-error').textContent);
        await refused.screenshot({ path: path.join(ARTIFACTS, `anki-refused-${lang}-${theme}.png`) });
        await refused.context().close();
      }
    }
  });
});

// The same package with note ids, the recordings it holds, and two answers given to "ser".
const T0 = 1_765_000_000;
const WITH_RECORDINGS = {
  ...PACKAGE,
  notes: PACKAGE.notes.map((note, index) => ({ id: index + 1, ...note })),
  media: [
    { name: 'ser.mp3', present: true, size: 5000 },
    { name: 'ter.mp3', present: true, size: 5000 },
    { name: 'ir.mp3', present: false, size: 5000 },
  ],
  reviews: [
    [T0 * 1000, 3, 3, -600, 0],
    [(T0 + 86400) * 1000, 3, 3, 5, 1],
  ],
};

// Imports the package's Verbos deck alone (so that "ser" is the trainer's first card) and returns
// the page and the new deck's id.
async function importVerbs(choose = async () => {}) {
  const page = await openPreview(WITH_RECORDINGS);
  await page.waitForSelector('#anki-preview');
  await page.uncheck('#anki-merge');
  await page.uncheck('#anki-deck-10');
  await choose(page);
  await page.click('#anki-confirm');
  await page.waitForSelector('.own-deck-list, #own-card-list');
  await page.waitForFunction(() => !window.__bridgeCalls.some((call) => call.command === 'import_anki_recordings')
    || Object.values(JSON.parse(window.__fakeFiles['user_decks.json'])).every((deck) => deck.items.ser.recording));
  const [id] = Object.keys(await storedDecks(page));
  return { page, id };
}

describe('recordings and progress from an Anki package', () => {
  test('the recordings are kept by default and named on their cards; the review history only when asked', async () => {
    const page = await openPreview(WITH_RECORDINGS);
    await page.waitForSelector('#anki-preview');
    assert.equal(await page.inputValue('#anki-audio-200'), '4', 'the field full of [sound:…] is the recordings field');
    assert.equal(await page.inputValue('#anki-audio-100'), '-1');
    assert.equal(await page.isChecked('#anki-recordings'), true);
    assert.equal(await page.textContent('label:has(#anki-recordings)'), 'Keep the recordings (2 cards)');
    assert.equal(await page.isChecked('#anki-progress'), false);
    // Without the recordings field no card has a recording left.
    await page.selectOption('#anki-audio-200', '-1');
    assert.equal(await page.textContent('label:has(#anki-recordings)'), 'Keep the recordings (0 cards)');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'anki-audio-200');
    await page.context().close();

    const { page: imported, id } = await importVerbs();
    const deck = (await storedDecks(imported))[id];
    assert.deepEqual(deck.items.ser, { en: 'to be', de: 'sein', recording: 'ser-0000abcd.mp3', lvl: 0, next: 0 });
    assert.equal(deck.items.ter.recording, 'ter-0000abcd.mp3');
    const copies = await imported.evaluate(() => window.__bridgeCalls.filter((call) => call.command === 'import_anki_recordings').map((call) => call.args));
    assert.deepEqual(copies, [{ deck: id, names: 'ser.mp3\nter.mp3' }]);
    assert.equal(await imported.evaluate(() => window.__fakeFiles['review_log.jsonl']), undefined, 'no history unless asked');
    await imported.context().close();
  });

  test('an own card plays its recording from the host on the flip card; deleting the deck removes them', async () => {
    const { page, id } = await importVerbs();
    const served = [];
    const recording = fs.readFileSync(someRecording());
    await page.route('**/media/**', (route) => {
      served.push(new URL(route.request().url()).pathname);
      return route.fulfill({ contentType: 'audio/mpeg', body: recording });
    });
    await page.evaluate((deckId) => window.vocanto.navigate('trainer?deck=' + deckId + '&limit=10&mode=flash&t=1'), id);
    await page.waitForSelector('#trainer-content .flashcard .audio-container-back', { state: 'attached' });
    await page.keyboard.press('Space');
    await page.waitForFunction(async () => {
      const { currentAudio } = await import('./js/ui/audio-player.js');
      return currentAudio && !currentAudio.player.paused && currentAudio.player.currentTime > 0;
    });
    const path = await page.evaluate(async () => (await import('./js/ui/audio-player.js')).currentAudio.path);
    assert.equal(path, `media/${id}/ser-0000abcd.mp3`);
    assert.ok(served.every((each) => each === `/media/${id}/ser-0000abcd.mp3`) && served.length >= 2, served.join());

    await page.evaluate((deckId) => window.vocanto.navigate('cards?deck=' + deckId), id);
    await page.click('.cards-delete-deck');
    await page.click('#confirm-ok');
    await page.waitForFunction((deckId) => window.__bridgeCalls.some((call) => call.command === 'remove_deck_media' && call.args.deck === deckId), id);
    assert.deepEqual(await page.evaluate(() => window.__fakeMedia), {});
    await page.context().close();
  });

  test('with the switch on, the answers become review-log lines and the flip-card level', async () => {
    const { page, id } = await importVerbs((preview) => preview.check('#anki-progress'));
    await page.waitForFunction(() => typeof window.__fakeFiles['review_log.jsonl'] === 'string');
    const lines = (await page.evaluate(() => window.__fakeFiles['review_log.jsonl'])).trim().split('\n').map((line) => JSON.parse(line));
    assert.deepEqual(lines, [
      { t: T0, deck: id, card: 'ser', mode: 'flash', right: true, before: 0, after: 2 },
      { t: T0 + 86400, deck: id, card: 'ser', mode: 'flash', right: true, before: 2, after: 4 },
    ]);
    const data = await page.evaluate(() => JSON.parse(window.__fakeFiles['app_data.json']));
    assert.deepEqual(data.word_progress, { ser: { lvl: 4, next: T0 + 86400 + 4 * 86400 } });
    assert.match(await page.textContent('#cards-status'), /Review history taken along \(answers: 2; cards with progress: 1\)\./);
    await page.context().close();
  });

  // The desktop's open dialog answers with this text, and restore_deck_media fails with
  // mediaError when one is given, as do the commands named in failures (command -> reason);
  // every other command goes to the fake bridge, either way the page asks.
  const answerRestoreDialog = (page, text, mediaError = null, failures = {}) => page.evaluate(([picked, error, failing]) => {
    const bridge = window.CommandBridge;
    const answer = (command, args, ask) => {
      if (command === 'open_text_file') return Promise.resolve(picked);
      const failure = command === 'restore_deck_media' && error ? error : failing[command];
      if (failure) {
        window.__bridgeCalls.push({ command, args });
        return Promise.reject(ask === bridge.request ? window.__hostFailure(failure) : failure);
      }
      return ask(command, args);
    };
    window.CommandBridge = { ...bridge,
      request: (command, args) => answer(command, args, bridge.request),
      invoke: (command, args) => answer(command, args, bridge.invoke) };
  }, [text, mediaError, failures]);
  const restoreStatus = (page, pattern) => page.waitForFunction((source) => new RegExp(source).test(document.getElementById('backup-status')?.textContent || ''), pattern.source);

  test('a backup carries the recordings; restored after the deck was deleted, they come back before the documents', async () => {
    const { page, id } = await importVerbs();
    const imported = await page.evaluate(() => JSON.parse(JSON.stringify(window.__fakeMediaBytes)));
    assert.deepEqual(Object.keys(imported[id]).sort(), ['ser-0000abcd.mp3', 'ter-0000abcd.mp3']);
    await page.evaluate(() => window.vocanto.navigate('settings'));
    await page.click('#backup-save');
    await restoreStatus(page, /Backup saved/);
    const saved = await page.evaluate(() => window.__bridgeCalls.find((call) => call.command === 'save_text_file').args.contents);
    const backup = JSON.parse(saved);
    assert.equal(backup.version, 2);
    assert.deepEqual(backup.media, imported);

    await page.evaluate((deckId) => window.vocanto.navigate('cards?deck=' + deckId), id);
    await page.click('.cards-delete-deck');
    await page.click('#confirm-ok');
    await page.waitForFunction(() => Object.keys(window.__fakeMedia).length === 0);
    assert.deepEqual(await storedDecks(page), {});

    await page.evaluate(() => window.vocanto.navigate('settings'));
    await page.waitForSelector('#backup-restore');
    await answerRestoreDialog(page, saved);
    const callsBefore = await page.evaluate(() => window.__bridgeCalls.length);
    await page.click('#backup-restore');
    await page.click('#confirm-ok');
    await restoreStatus(page, /has been restored/);
    const calls = await page.evaluate((from) => window.__bridgeCalls.slice(from).map((call) => call.command + (call.args && call.args.kind ? ':' + call.args.kind : '')), callsBefore);
    assert.ok(calls.indexOf('restore_deck_media') >= 0 && calls.indexOf('restore_deck_media') < calls.indexOf('write_data_files:restore'), calls.join());
    assert.deepEqual(await page.evaluate(() => window.__fakeMediaBytes), imported);
    assert.equal((await storedDecks(page))[id].items.ser.recording, 'ser-0000abcd.mp3');
    const kept = await page.evaluate(() => Object.keys(window.__fakeFiles).filter((name) => name.startsWith('backup-before-restore-')));
    assert.equal(JSON.parse(await page.evaluate((name) => window.__fakeFiles[name], kept[0])).version, 1, 'the data kept before had no recordings');
    assert.deepEqual(page.consoleErrors, []);
    await page.context().close();
  });

  test('a restore whose recordings cannot be written changes no document and says why, in the learner\'s words', async () => {
    const page = await openTrainerPage(app, { fragment: 'settings', clock: false, files: { 'user_decks.json': '{}' } });
    await page.waitForSelector('#backup-restore');
    const backup = {
      format: 'vocanto-backup', version: 2, created: '2026-12-01T10:00:00.000Z',
      documents: { 'app_data.json': {}, 'user_custom.json': [], 'user_decks.json': { 'own-x': { items: { sim: { en: 'yes', recording: 'sim-1.mp3' } } } }, 'review_log.jsonl': null },
      storage: {}, media: { 'own-x': { 'sim-1.mp3': 'SUQz' } },
    };
    await answerRestoreDialog(page, JSON.stringify(backup), 'deck media: cannot write "sim-1.mp3": No space left on device (os error 28)');
    await page.click('#backup-restore');
    await page.click('#confirm-ok');
    await restoreStatus(page, /The restore failed/);
    assert.equal(await page.textContent('#backup-status'), 'The restore failed: There is not enough space left on the disk.');
    assert.equal(await page.evaluate(() => window.__bridgeCalls.some((call) => call.command === 'write_data_files')), false);
    assert.equal(await page.evaluate(() => window.__fakeFiles['user_decks.json']), '{}');
    await page.context().close();
  });

  test('a restore whose documents cannot be written puts back the recordings it replaced', async () => {
    const { page, id } = await importVerbs();
    const before = await page.evaluate(() => JSON.parse(JSON.stringify(window.__fakeMediaBytes)));
    await page.evaluate(() => window.vocanto.navigate('settings'));
    await page.waitForSelector('#backup-restore');
    const backup = {
      format: 'vocanto-backup', version: 2, created: '2026-12-01T10:00:00.000Z',
      documents: {
        'app_data.json': {}, 'user_custom.json': [], 'review_log.jsonl': null,
        'user_decks.json': {
          [id]: { items: { ser: { en: 'to be', recording: 'ser-1.mp3' } } },
          'own-new': { items: { sim: { en: 'yes', recording: 'sim-1.mp3' } } },
        },
      },
      storage: {}, media: { [id]: { 'ser-1.mp3': 'SUQz' }, 'own-new': { 'sim-1.mp3': 'SUQz' } },
    };
    await answerRestoreDialog(page, JSON.stringify(backup), null, { write_data_files: 'write: No space left on device (os error 28)' });
    await page.click('#backup-restore');
    await page.click('#confirm-ok');
    await restoreStatus(page, /The restore failed/);
    const restores = await page.evaluate(() => window.__bridgeCalls.filter((call) => call.command === 'restore_deck_media').map((call) => call.args.deck));
    assert.deepEqual(restores, [id, 'own-new', id], 'both decks written, then the old one put back');
    assert.deepEqual(await page.evaluate(() => window.__fakeMediaBytes), before, 'the new deck\'s folder is gone, the old one as it was');
    assert.deepEqual(Object.keys(await storedDecks(page)), [id]);
    await page.context().close();
  });

  test('recordings left out for a full disk say so in the learner\'s words', async () => {
    const page = await openPreview(WITH_RECORDINGS, { lang: 'de' });
    await page.waitForSelector('#anki-preview');
    const full = 'disk_full: cannot write the recording: No space left on device (os error 28)';
    await answerCommands(page, { replies: { import_anki_recordings: JSON.stringify({ stored: {}, failed: { 'ser.mp3': full, 'ter.mp3': full } }) } });
    await page.click('#anki-confirm');
    await page.waitForFunction(() => /Aufnahmen/.test(document.getElementById('cards-status')?.textContent || ''));
    assert.match(await page.textContent('#cards-status'),
      /Nicht kopierte Aufnahmen: 2\. Diese Karten werden vorgesprochen\. Auf dem Datenträger ist nicht mehr genug Platz\.$/);
    await page.context().close();
  });

  test('a copy that fails leaves the deck, spoken instead, and says so', async () => {
    const page = await openPreview(WITH_RECORDINGS, { bridgeOptions: { ankiPackage: WITH_RECORDINGS, ankiRecordingsError: 'no data folder' } });
    await page.waitForSelector('#anki-preview');
    await page.click('#anki-confirm');
    await page.waitForFunction(() => /recordings could not be copied/.test(document.body.textContent));
    const [deck] = Object.values(await storedDecks(page));
    assert.equal(Object.keys(deck.items).length, 4);
    assert.equal(deck.items.ser.recording, undefined);
    await page.context().close();
  });
});
