// A package of the other trainer with a recording, imported in the real app through the dialog
// hook: the recording is copied into the data folder, named on its card and played from there in
// both study modes, the review history becomes log lines and progress, a backup carries it,
// deleting the deck removes its recordings, and restoring the backup brings them back.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  ANKI_PACKAGE_WRITER, IDENTIFIER, SAMPLE_RECORDING, WATCH_PLAYERS, launchApp, waitFor, exposeTrainerView,
} from '../support/app.mjs';

describe('an Anki package with a recording in the real app', () => {
  let app;
  let files;
  const answerFile = () => path.join(files, 'dialog-answer');
  const page = (script, ...args) => app.driver.executeScript(script, ...args);
  const click = (selector) => page('document.querySelector(arguments[0]).click();', selector);
  const textOf = (selector) => page('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', selector);
  const readDocument = (name) => JSON.parse(fs.readFileSync(path.join(app.dataDir, name), 'utf8'));
  const players = () => page('return window.__players;');

  // Waits until the app shows a file dialog, then answers it with a path, renamed into place so
  // that the app never reads half of it.
  async function answerDialog(chosen) {
    await waitFor(() => fs.existsSync(`${answerFile()}.request`), { message: 'a file dialog' });
    fs.writeFileSync(`${answerFile()}.tmp`, chosen);
    fs.renameSync(`${answerFile()}.tmp`, answerFile());
    await waitFor(() => !fs.existsSync(answerFile()), { message: 'the dialog to take its answer' });
  }

  // Studies the deck on the flip card until 'a colher' is shown, turns it and returns the player
  // that played to its end.
  async function playOnFlipCard() {
    await page(`window.__players = []; Math.random = () => 0.99;
      vocanto.navigate('trainer?deck=${deckId}&limit=10&mode=flash&t=' + Date.now());`);
    await waitFor(() => page("return trainerState && trainerState.currentWord === 'a colher' && Boolean(document.querySelector('#trainer-content .flashcard .play-btn'));"),
      { message: 'the card with its recording' });
    await page("document.querySelector('#trainer-content .flashcard').click();");
    const [flipped] = await waitFor(async () => ((await players())[0]?.ended ? players() : null), { message: 'the recording played to its end' });
    return flipped;
  }

  before(async () => {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vocanto-anki-'));
    files = path.join(root, 'picked');
    fs.mkdirSync(files);
    // What an import and a restore killed midway by an earlier run left in the media folder.
    for (const left of ['.own-old.import-Ab12Cd', '.own-old.restore-Ef34Gh']) {
      const folder = path.join(root, 'data', IDENTIFIER, 'media', left);
      fs.mkdirSync(folder, { recursive: true });
      fs.writeFileSync(path.join(folder, 'half-1.mp3'), 'ID3 half');
    }
    app = await launchApp({ home: root, args: [`--answer-dialogs-from=${answerFile()}`] });
    await page("localStorage.setItem('vc_lang', 'en');");
  });
  after(async () => {
    await app?.quit();
    app?.removeData();
  });

  let deckId;
  let stored;

  test('the start removed what a killed import and restore left behind', () => {
    assert.deepEqual(fs.readdirSync(path.join(app.dataDir, 'media')), []);
  });

  test('the import copies the recording into the data folder and names it on its card', async () => {
    const packagePath = path.join(files, 'Cozinha.apkg');
    execFileSync('python3', [ANKI_PACKAGE_WRITER, packagePath, SAMPLE_RECORDING]);
    await page("vocanto.navigate('cards');");
    await waitFor(() => page("return Boolean(document.getElementById('anki-import'));"), { message: 'the own decks' });
    await click('#anki-import');
    await waitFor(() => fs.existsSync(`${answerFile()}.request`), { message: 'the package dialog' });
    fs.writeFileSync(`${answerFile()}.tmp`, packagePath);
    fs.renameSync(`${answerFile()}.tmp`, answerFile());
    await waitFor(() => textOf('#anki-summary'), { message: 'the preview' });
    assert.equal(await page("return document.getElementById('anki-recordings').checked;"), true);
    assert.equal(await textOf('label:has(#anki-recordings)'), 'Keep the recording (1 card)');
    await click('#anki-progress');
    await waitFor(() => page("return document.getElementById('anki-progress').checked;"), { message: 'the history switch' });
    await click('#anki-confirm');

    await waitFor(() => page("return /Review history taken along/.test(document.getElementById('cards-status')?.textContent || '');"),
      { message: 'the import' });
    [[deckId, stored]] = Object.entries(readDocument('user_decks.json'));
    const name = stored.items['a colher'].recording;
    assert.match(name, /^colher_1-[0-9a-f]{8}\.mp3$/);
    assert.equal(stored.items['o garfo'].recording, undefined);
    const file = path.join(app.dataDir, 'media', deckId, name);
    assert.deepEqual(fs.readFileSync(file), fs.readFileSync(SAMPLE_RECORDING));
    assert.deepEqual(fs.readdirSync(path.join(app.dataDir, 'media')), [deckId], 'no private folder left behind');

    const log = fs.readFileSync(path.join(app.dataDir, 'review_log.jsonl'), 'utf8').trim().split('\n').map((line) => JSON.parse(line));
    assert.deepEqual(log.map(({ deck, card, before: from, after: to }) => [deck, card, from, to]),
      [[deckId, 'a colher', 0, 2], [deckId, 'a colher', 2, 4]]);
    assert.deepEqual(readDocument('app_data.json').word_progress['a colher'], { lvl: 4, next: 1765086400 + 4 * 86400 });
  });

  test('the recording plays from the data folder on the flip card and after a typed answer', async () => {
    const expected = `media/${deckId}/${stored.items['a colher'].recording}`;
    await exposeTrainerView(app);
    await page(WATCH_PLAYERS);
    // The card studied here already is drawn last; the last of the random choices takes it.
    const flipped = await playOnFlipCard();
    assert.equal(flipped.path, expected);
    assert.ok(flipped.duration > 0.3, `length ${flipped.duration}`);

    // The writing mode has no progress yet: deck order, and the first choice takes the card.
    await page(`window.__players = []; Math.random = () => 0;
      vocanto.navigate('trainer?deck=${deckId}&limit=10&mode=write&t=' + Date.now());`);
    await waitFor(() => page(`const card = document.querySelector('#trainer-content .writing-card');
      return Boolean(card) && trainerState.currentWord === 'a colher' && Date.now() >= Number(card.dataset.answerableAt);`), { message: 'the writing card' });
    await page(`document.querySelector('#trainer-content .write-input').value = 'a colher';
      document.querySelector('#trainer-content .write-submit').click();`);
    const [typed] = await waitFor(async () => ((await players())[0]?.ended ? players() : null), { message: 'the recording after the check' });
    assert.equal(typed.path, expected);
  });

  const backupPath = () => path.join(files, 'with-recording.json');

  test('a backup carries the recording', async () => {
    await page("vocanto.navigate('settings');");
    await waitFor(() => page("return Boolean(document.getElementById('backup-save'));"), { message: 'the settings' });
    await click('#backup-save');
    await answerDialog(backupPath());
    await waitFor(async () => /saved/.test(await textOf('#backup-status')), { message: 'the backup' });
    const backup = JSON.parse(fs.readFileSync(backupPath(), 'utf8'));
    assert.equal(backup.version, 2);
    const name = stored.items['a colher'].recording;
    assert.deepEqual(Object.keys(backup.media), [deckId]);
    assert.deepEqual(Buffer.from(backup.media[deckId][name], 'base64'), fs.readFileSync(SAMPLE_RECORDING));
  });

  test('the scheme serves nothing outside the deck\'s folder; deleting the deck removes its recordings', async () => {
    fs.writeFileSync(path.join(app.dataDir, 'media', 'outside.mp3'), fs.readFileSync(SAMPLE_RECORDING));
    const status = (url) => app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      fetch(arguments[0], { method: 'HEAD' }).then((r) => done(r.status), (e) => done(String(e)));`, url);
    assert.equal(await status(`media/${deckId}/${stored.items['a colher'].recording}`), 200);
    for (const hostile of [`media/${deckId}/..%2Foutside.mp3`, `media/${deckId}/%2E%2E%2F..%2Fapp_data.json`, 'media/..%2Fmedia/outside.mp3']) {
      assert.notEqual(await status(hostile), 200, hostile);
    }
    assert.equal(await status(`media/${deckId}/gone-00000000.mp3`), 404);

    await page(`vocanto.navigate('cards?deck=${deckId}');`);
    await waitFor(() => page("return Boolean(document.querySelector('.cards-delete-deck'));"), { message: 'the deck' });
    await click('.cards-delete-deck');
    await waitFor(() => page("return Boolean(document.getElementById('confirm-ok'));"), { message: 'the confirmation' });
    await click('#confirm-ok');
    await waitFor(() => !fs.existsSync(path.join(app.dataDir, 'media', deckId)), { message: 'the recordings removed' });
    assert.ok(fs.existsSync(path.join(app.dataDir, 'media', 'outside.mp3')));
  });

  test('restoring the backup brings the recording back, and it plays again', async () => {
    await page("vocanto.navigate('settings');");
    await waitFor(() => page("return Boolean(document.getElementById('backup-restore'));"), { message: 'the settings' });
    await click('#backup-restore');
    await answerDialog(backupPath());
    await waitFor(() => page("return Boolean(document.getElementById('confirm-ok'));"), { message: 'the restore question' });
    await click('#confirm-ok');
    await waitFor(async () => /has been restored/.test(await textOf('#backup-status')), { message: 'the restore' });
    const name = stored.items['a colher'].recording;
    assert.deepEqual(fs.readFileSync(path.join(app.dataDir, 'media', deckId, name)), fs.readFileSync(SAMPLE_RECORDING));
    assert.deepEqual(fs.readdirSync(path.join(app.dataDir, 'media')).sort(), ['outside.mp3', deckId].sort(), 'no private folder left behind');
    assert.equal(readDocument('user_decks.json')[deckId].items['a colher'].recording, name);
    const flipped = await playOnFlipCard();
    assert.equal(flipped.path, `media/${deckId}/${name}`);
  });
});
