// Recordings follow their cards between two real apps through two Syncthing instances on loopback:
// a package of the other trainer imported with a recording on A is offered in A's own folder of
// the sync folder, B takes the file into its data folder and plays it on the card instead of
// speaking it, and deleting the deck on A removes its recordings on both sides.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  ANKI_PACKAGE_WRITER, SAMPLE_RECORDING, WATCH_PLAYERS, launchApp, waitFor, exposeTrainerView,
} from '../support/app.mjs';
import { syncedApps } from '../support/sync-apps.mjs';

const synced = syncedApps('vocanto-sync-recordings-');
const launch = (name) => synced.launch(name, { lang: 'en' });
const { answerDialog, turnOnInSettings } = synced;

const readIfThere = (file) => (fs.existsSync(file) ? fs.readFileSync(file) : null);
const ownDecks = (app) => {
  const file = path.join(app.dataDir, 'user_decks.json');
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : {};
};

test('a recording imported on A reaches B\'s data folder and plays there; deleting the deck on A removes it on both', async () => {
  const appA = await launch('learner-a');
  const appB = await launch('learner-b');
  const deviceA = await turnOnInSettings(appA, path.join(synced.root, 'shared-a'));
  await turnOnInSettings(appB, path.join(synced.root, 'shared-b'));

  // A imports a package whose card "a colher" has a recording.
  const packagePath = path.join(synced.root, 'Cozinha.apkg');
  execFileSync('python3', [ANKI_PACKAGE_WRITER, packagePath, SAMPLE_RECORDING]);
  await appA.page("vocanto.navigate('cards');");
  await waitFor(() => appA.page("return Boolean(document.getElementById('anki-import'));"), { message: 'the own decks on A' });
  await appA.page("document.getElementById('anki-import').click();");
  await answerDialog(appA, packagePath);
  await waitFor(() => appA.page("return Boolean(document.getElementById('anki-confirm')) && document.getElementById('anki-recordings').checked;"),
    { message: 'the preview' });
  await appA.page("document.getElementById('anki-confirm').click();");
  const [deckId, name] = await waitFor(() => {
    const [entry] = Object.entries(ownDecks(appA));
    return entry && entry[1].items['a colher'].recording ? [entry[0], entry[1].items['a colher'].recording] : null;
  }, { message: 'the deck with its recording on A' });
  await appA.page("vocanto.navigate('decks');");
  const bytes = fs.readFileSync(SAMPLE_RECORDING);

  // A offers the file in its own folder of the sync folder; B gets the card and the file.
  const offered = path.join(synced.root, 'shared-a', 'vocanto-sync', deviceA, 'media', deckId, name);
  await waitFor(() => readIfThere(offered)?.equals(bytes), { timeout: 30000, interval: 200, message: 'the recording in A\'s folder' });
  // The engine says when B's copy holds all that A's does; B's app merges it at its next look.
  await synced.pair.waitInSync();
  await waitFor(() => ownDecks(appB)[deckId]?.items['a colher']?.recording === name, { timeout: 30000, interval: 200, message: 'the card and its recording\'s name on B' });
  const onB = path.join(appB.dataDir, 'media', deckId, name);
  await waitFor(() => readIfThere(onB)?.equals(bytes), { timeout: 30000, interval: 200, message: 'the recording in B\'s data folder' });
  assert.deepEqual(fs.readdirSync(path.dirname(onB)), [name], 'no temporary file left behind');
  assert.equal((JSON.parse((await appB.invoke('sync_status')).value)).unknown, 0, 'the media folder is not an unknown file');

  // B plays the recording on the card (a card without one is spoken, with no player of a file).
  await exposeTrainerView(appB);
  await appB.page(WATCH_PLAYERS);
  await appB.page(`window.__players = []; Math.random = () => 0;
    vocanto.navigate('trainer?deck=${deckId}&limit=10&mode=flash&t=' + Date.now());`);
  await waitFor(() => appB.page("return trainerState && trainerState.currentWord === 'a colher' && Boolean(document.querySelector('#trainer-content .flashcard .play-btn'));"),
    { message: 'the card with its recording on B' });
  await appB.page("document.querySelector('#trainer-content .flashcard').click();");
  const [played] = await waitFor(async () => {
    const players = await appB.page('return window.__players;');
    return players[0]?.ended ? players : null;
  }, { message: 'the recording played to its end on B' });
  assert.equal(played.path, `media/${deckId}/${name}`);
  await appB.page("vocanto.navigate('decks');");

  // A deletes the deck: its recordings leave A's folder of the sync folder and B's data folder.
  await appA.page(`vocanto.navigate('cards?deck=${deckId}');`);
  await waitFor(() => appA.page("return Boolean(document.querySelector('.cards-delete-deck'));"), { message: 'the deck on A' });
  await appA.page("document.querySelector('.cards-delete-deck').click();");
  await waitFor(() => appA.page("return Boolean(document.getElementById('confirm-ok'));"), { message: 'the confirmation' });
  await appA.page("document.getElementById('confirm-ok').click();");
  await waitFor(() => !fs.existsSync(path.dirname(offered)), { timeout: 30000, interval: 200, message: 'the recordings gone from A\'s folder' });
  await waitFor(() => !ownDecks(appB)[deckId] && !fs.existsSync(path.dirname(onB)),
    { timeout: 30000, interval: 200, message: 'the deck and its recordings gone on B' });
});
