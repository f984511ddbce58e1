// Sync between two real apps through two Syncthing instances on loopback: each app picks its copy
// of the shared folder in the (scripted) folder dialog, writes entries to its own journal, and the
// other reads them through the host and merges them with the merge rules. A data folder copied to
// a third profile gets a device id of its own. Then two learners' apps, turned on in Settings,
// converge by what the learners do: an answer, an own deck, a deleted card.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchApp, waitFor } from '../support/app.mjs';
import { startSyncthingPair } from '../support/syncthing.mjs';
import {
  tickClock, makeEntry, encodeEntry, parseJournalText, buildSyncedState,
} from '../../web/js/rules/sync-merge.js';

const answerRule = ({ level, right, at }) => ({ level: right ? level + 1 : 0, next: at + (right ? 60 : 0) });

let root;
let pair;
const apps = [];

before(async () => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'vocanto-sync-apps-'));
  pair = await startSyncthingPair({ folders: [path.join(root, 'shared-a'), path.join(root, 'shared-b')] });
});

after(async () => {
  for (const app of apps) await app.quit().catch(() => {});
  if (pair) await pair.stop();
  fs.rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

async function launch(name, { copyDataFrom } = {}) {
  const home = path.join(root, name);
  fs.mkdirSync(home, { recursive: true });
  if (copyDataFrom) fs.cpSync(path.join(copyDataFrom.root, 'data'), path.join(home, 'data'), { recursive: true });
  const answerFile = path.join(home, 'dialog-answer');
  const app = await launchApp({ home, args: [`--answer-dialogs-from=${answerFile}`] });
  apps.push(app);
  return Object.assign(app, { answerFile });
}

// Answers the folder dialog the app shows with `folder`; resolves with what it asked.
async function answerFolderDialog(app, folder) {
  const asked = await waitFor(() => {
    try {
      return JSON.parse(fs.readFileSync(`${app.answerFile}.request`, 'utf8'));
    } catch {
      return null;
    }
  }, { message: 'the folder dialog' });
  fs.writeFileSync(`${app.answerFile}.tmp`, folder);
  fs.renameSync(`${app.answerFile}.tmp`, app.answerFile);
  return asked;
}

// Asks the app to choose a sync folder and answers its folder dialog with `folder`.
async function chooseFolder(app, folder) {
  const chosen = app.invoke('sync_choose_folder', { title: 'Sync folder' });
  const asked = await answerFolderDialog(app, folder);
  assert.deepEqual(asked, { action: 'folder', kind: 'folder', title: 'Sync folder', suggested_name: '' });
  const reply = await chosen;
  assert.ok(reply.value, `the folder was taken: ${reply.error}`);
  return JSON.parse(reply.value);
}

async function status(app) {
  const reply = await app.invoke('sync_status');
  assert.ok(reply.value, reply.error);
  return JSON.parse(reply.value);
}

// Everything the app can read of the other devices' journals, as entries.
async function readOthers(app) {
  const entries = [];
  for (const device of (await status(app)).devices) {
    for (const { file } of device.journals) {
      const reply = await app.invoke('sync_read', { device: device.device, file, offset: 0 });
      assert.ok(reply.value, reply.error);
      entries.push(...parseJournalText(JSON.parse(reply.value).text, device.device).entries);
    }
  }
  return entries;
}

test('answers written on one app are merged on the other; a copied data folder gets its own id', async () => {
  const appA = await launch('profile-a');
  const appB = await launch('profile-b');
  const onA = await chooseFolder(appA, path.join(root, 'shared-a'));
  const onB = await chooseFolder(appB, path.join(root, 'shared-b'));
  assert.notEqual(onA.device, onB.device);

  let clock = null;
  const written = [];
  for (const [seq, right] of [[1, true], [2, true], [3, false]]) {
    clock = tickClock(clock, Date.now());
    const entry = makeEntry({
      clock, device: onA.device, seq, op: 'answer',
      deck: 'a1', card: 'Bom dia', mode: 'flash', right, at: Math.floor(clock.t / 1000),
    });
    written.push(entry);
    assert.deepEqual(await appA.invoke('sync_append', { line: encodeEntry(entry) }), { value: 'journal-1.jsonl' });
  }

  const merged = await waitFor(async () => {
    const entries = await readOthers(appB);
    return entries.length === written.length ? entries : null;
  }, { timeout: 30000, message: "A's answers on B" });
  assert.deepEqual(merged, written);
  const state = buildSyncedState(merged, { answerRule });
  assert.deepEqual(state.history.map((h) => [h.before, h.after]), [[0, 1], [1, 2], [2, 0]]);
  // The device's name file may reach B after its journal: the engine sends files in any order.
  await waitFor(async () => Boolean((await status(appB)).devices.find((d) => d.device === onA.device)?.name),
    { timeout: 30000, message: "A's device name on B" });

  const appC = await launch('profile-c', { copyDataFrom: appA });
  const onC = await chooseFolder(appC, path.join(root, 'shared-a'));
  assert.notEqual(onC.device, onA.device, 'a copied data folder writes files of its own');
  assert.equal((await status(appA)).device, onA.device, 'the original keeps its id');
});

const script = (app, code, ...args) => app.driver.executeScript(code, ...args);
const pageValue = (app, code) => app.driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  (async () => { ${code} })().then(done, (error) => done({ error: String(error) }));`);
const progressOf = (app, card) => pageValue(app, `
  const store = await import('./js/platform/store.js');
  return (await store.loadAllWordProgress('flash'))[${JSON.stringify(card)}] || null;`);
// Own decks as {id: {title, cards}}, card texts in their order (the driver does not keep the
// order of an object's members).
const ownDecksOf = (app) => pageValue(app, `
  const decks = await (await import('./js/platform/store.js')).loadUserDecks();
  return Object.fromEntries(Object.entries(decks).map(([id, deck]) => [id, { title: deck._metadata.titles.en, cards: Object.keys(deck.items) }]));`);

// Sets fields as typing would and presses a button.
async function submitForm(app, fields, submit) {
  await script(app, `
    for (const [id, value] of Object.entries(arguments[0])) {
      const input = document.getElementById(id);
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
    document.querySelector(arguments[1]).click();`, fields, submit);
}

// Turns sync on as a learner does: Settings, "Choose sync folder", the folder in the dialog.
async function turnOnInSettings(app, folder) {
  await script(app, "localStorage.setItem('vc_lang', 'en'); vocanto.navigate('settings');");
  await waitFor(() => script(app, "return Boolean(document.getElementById('sync-choose'))"), { message: 'the sync section' });
  await script(app, "document.getElementById('sync-choose').click();");
  await answerFolderDialog(app, folder);
  await waitFor(() => script(app, "return document.getElementById('sync-state')?.textContent || ''"), { message: 'sync on' });
  await script(app, "vocanto.navigate('decks');");
  return (await status(app)).device;
}

test('two learners\' apps converge: an answer, an own deck, a deleted card that does not come back', async () => {
  const appA = await launch('learner-a');
  let appB = await launch('learner-b');
  const deviceA = await turnOnInSettings(appA, path.join(root, 'shared-a'));
  await turnOnInSettings(appB, path.join(root, 'shared-b'));

  // A studies a shipped deck and gets one card right. (Its review log may already hold the answers
  // merged from the devices of the test before.)
  const logLines = (app) => {
    const file = path.join(app.dataDir, 'review_log.jsonl');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim().split('\n').map((l) => JSON.parse(l)) : [];
  };
  const before = logLines(appA).length;
  await script(appA, "vocanto.navigate('trainer?deck=a1&limit=10&mode=flash&t=' + Date.now());");
  await waitFor(() => script(appA, "return Boolean(document.querySelector('#trainer-content .flashcard'))"), { message: 'a card on A' });
  await script(appA, "document.querySelector('#trainer-content .flashcard').click();");
  await waitFor(async () => {
    await script(appA, "document.querySelector('#trainer-content .control-btn.right')?.click();");
    return logLines(appA).length > before;
  }, { interval: 150, message: 'the answer on A' });
  const answered = logLines(appA)[before];
  await script(appA, "vocanto.navigate('decks');");
  const onA = await waitFor(async () => {
    const progress = await progressOf(appA, answered.card);
    return progress && progress.lvl === answered.after ? progress : null;
  }, { message: 'the progress on A' });
  // B shows the same progress after the exchange, without a restart.
  await waitFor(async () => JSON.stringify(await progressOf(appB, answered.card)) === JSON.stringify(onA),
    { timeout: 30000, interval: 250, message: "A's answer on B" });
  const logB = fs.readFileSync(path.join(appB.dataDir, 'review_log.jsonl'), 'utf8');
  assert.ok(logB.includes(JSON.stringify(answered.card)), "A's answer is in B's history");

  // B makes an own deck with two cards; it appears on A.
  await script(appB, "vocanto.navigate('cards');");
  await waitFor(() => script(appB, "return Boolean(document.getElementById('cards-new-title'))"), { message: 'the cards screen on B' });
  await submitForm(appB, { 'cards-new-title': 'Na cozinha' }, '.cards-create .cards-submit');
  await waitFor(() => script(appB, "return Boolean(document.getElementById('card-new-text'))"), { message: 'the new deck on B' });
  const deckId = await script(appB, 'return new URLSearchParams(location.hash.split("?")[1]).get("deck")');
  for (const [text, en] of [['a colher', 'the spoon'], ['o garfo', 'the fork']]) {
    await submitForm(appB, { 'card-new-text': text, 'card-new-en': en }, '.card-new .cards-submit');
    await waitFor(() => script(appB, "return [...document.querySelectorAll('.own-card-pt')].some((e) => e.textContent === arguments[0])", text),
      { message: `${text} on B` });
  }
  await script(appB, "vocanto.navigate('decks');");
  const deckOnA = await waitFor(async () => {
    const deck = (await ownDecksOf(appA))[deckId];
    return deck && deck.cards.length === 2 ? deck : null;
  }, { timeout: 30000, interval: 250, message: "B's deck on A" });
  assert.equal(deckOnA.title, 'Na cozinha');
  assert.deepEqual(deckOnA.cards, ['a colher', 'o garfo']);
  await waitFor(() => script(appA, "return document.getElementById('page-decks').textContent.includes('Na cozinha')"),
    { message: 'the deck list on A drawn again' });

  // A deletes a card; it goes on B, and stays gone after B starts again.
  await script(appA, 'vocanto.navigate("cards?deck=" + arguments[0]);', deckId);
  await waitFor(() => script(appA, "return Boolean(document.querySelector('.own-card-delete[aria-label$=\"o garfo\"]'))"), { message: 'the card on A' });
  await script(appA, "document.querySelector('.own-card-delete[aria-label$=\"o garfo\"]').click();");
  await waitFor(() => script(appA, "return Boolean(document.getElementById('confirm-ok'))"), { message: 'the question' });
  await script(appA, "document.getElementById('confirm-ok').click();");
  await script(appA, "vocanto.navigate('decks');");
  await waitFor(async () => {
    const deck = (await ownDecksOf(appB))[deckId];
    return deck && !deck.cards.includes('o garfo');
  }, { timeout: 30000, interval: 250, message: 'the deletion on B' });
  appB = await appB.restart();
  apps.push(appB);
  await waitFor(() => script(appB, "return Boolean(document.getElementById('page-decks'))"), { message: 'B again' });
  // Once B has read every journal again, the card is still gone, and A agrees.
  await waitFor(() => pageValue(appB, `
    const view = (await import('./js/platform/sync.js')).getSyncView();
    return Boolean(view && view.merged > 0 && !view.waiting);`), { timeout: 30000, interval: 250, message: 'B merged again after its restart' });
  assert.deepEqual(await progressOf(appB, answered.card), onA);
  for (const app of [appA, appB]) {
    assert.deepEqual((await ownDecksOf(app))[deckId].cards, ['a colher']);
  }
  assert.equal((await status(appB)).devices.some((d) => d.device === deviceA), true);
});
