// Sync between two real apps through two Syncthing instances on loopback: each app picks its copy
// of the shared folder in the (scripted) folder dialog, writes entries to its own journal, and the
// other reads them through the host and merges them with the merge rules. A data folder copied to
// a third profile gets a device id of its own. Then two learners' apps, turned on in Settings,
// converge by what the learners do: an answer, an own deck, a deleted card.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor } from '../support/app.mjs';
import { syncedApps } from '../support/sync-apps.mjs';
import {
  tickClock, makeEntry, encodeEntry, parseJournalText, buildSyncedState,
} from '../../web/js/rules/sync-merge.js';

const answerRule = ({ level, right, at }) => ({ level: right ? level + 1 : 0, next: at + (right ? 60 : 0) });

const synced = syncedApps('vocanto-sync-apps-');
const { launch, status, turnOnInSettings } = synced;
const answerFolderDialog = synced.answerDialog;

// Asks the app to choose a sync folder and answers its folder dialog with `folder`.
async function chooseFolder(app, folder) {
  const chosen = app.invoke('sync_choose_folder', { title: 'Sync folder' });
  const asked = await answerFolderDialog(app, folder);
  assert.deepEqual(asked, { action: 'folder', kind: 'folder', title: 'Sync folder', suggested_name: '' });
  const reply = await chosen;
  assert.ok(reply.value, `the folder was taken: ${reply.error}`);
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
  const onA = await chooseFolder(appA, path.join(synced.root, 'shared-a'));
  const onB = await chooseFolder(appB, path.join(synced.root, 'shared-b'));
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
  const onC = await chooseFolder(appC, path.join(synced.root, 'shared-a'));
  assert.notEqual(onC.device, onA.device, 'a copied data folder writes files of its own');
  assert.equal((await status(appA)).device, onA.device, 'the original keeps its id');
});

const script = (app, code, ...args) => app.driver.executeScript(code, ...args);
const pageValue = (app, code) => app.driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  (async () => { ${code} })().then(done, (error) => done({ error: String(error) }));`);
const progressOf = (app, card) => pageValue(app, `
  const store = await import('./js/platform/learner-data.js');
  return (await store.loadAllWordProgress('flash'))[${JSON.stringify(card)}] || null;`);
// Own decks as {id: {title, cards}}, card texts in their order (the driver does not keep the
// order of an object's members).
const ownDecksOf = (app) => pageValue(app, `
  const decks = await (await import('./js/platform/own-decks-store.js')).readOwnDecksDocument();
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

test('two learners\' apps converge: an answer, an own deck, a deleted card that does not come back, a saved word', async () => {
  const appA = await launch('learner-a');
  let appB = await launch('learner-b');
  const deviceA = await turnOnInSettings(appA, path.join(synced.root, 'shared-a'));
  await turnOnInSettings(appB, path.join(synced.root, 'shared-b'));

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
  // Its history line follows the progress.
  await waitFor(() => fs.readFileSync(path.join(appB.dataDir, 'review_log.jsonl'), 'utf8').includes(JSON.stringify(answered.card)),
    { timeout: 30000, interval: 250, message: "A's answer in B's history" });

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
  // The personal list follows: a word A saves is in B's list.
  await pageValue(appA, `
    const store = await import('./js/platform/learner-data.js');
    await store.savePersonalList([...(await store.loadPersonalList()), 'obrigado']);
    return true;`);
  await waitFor(() => pageValue(appB, `
    return (await (await import('./js/platform/learner-data.js')).loadPersonalList()).includes('obrigado');`),
  { timeout: 30000, interval: 250, message: "A's saved word on B" });
  // B keeps what it merged; its next start reads only the bytes that came after.
  const keptFile = path.join(appB.dataDir, 'sync_cache.json');
  await waitFor(() => fs.existsSync(keptFile), { timeout: 30000, message: 'the state B keeps' });
  await appB.quit();
  const kept = JSON.parse(fs.readFileSync(keptFile, 'utf8'));
  const syncRoot = path.join(synced.root, 'shared-b', 'vocanto-sync');
  let total = 0;
  let unread = 0;
  for (const device of fs.readdirSync(syncRoot)) {
    for (const file of fs.readdirSync(path.join(syncRoot, device)).filter((name) => /^journal-\d+\.jsonl$/.test(name))) {
      const { size } = fs.statSync(path.join(syncRoot, device, file));
      total += size;
      unread += size - (kept.files[`${device}/${file}`]?.[0] ?? 0);
    }
  }
  assert.ok(unread < total, `B kept what it read (${unread} of ${total} bytes unread)`);
  appB = await launch('learner-b');
  await waitFor(() => script(appB, "return Boolean(document.getElementById('page-decks'))"), { message: 'B again' });
  const view = await waitFor(() => pageValue(appB, `
    const view = (await import('./js/platform/sync.js')).getSyncView();
    return view && view.ready && !view.waiting ? view : null;`), { timeout: 30000, interval: 250, message: 'B synced again after its restart' });
  assert.equal(view.bytesRead, unread, 'the start read only what came after what B kept');
  // From what it kept and what came after, the card is still gone, and A agrees.
  assert.deepEqual(await progressOf(appB, answered.card), onA);
  for (const app of [appA, appB]) {
    assert.deepEqual((await ownDecksOf(app))[deckId].cards, ['a colher']);
  }
  assert.equal((await status(appB)).devices.some((d) => d.device === deviceA), true);
});

// --- Offline, killed, and back ------------------------------------------------------------------

// Answers a card as the trainer does: the review-log line first, then the progress.
const answerCard = (app, deck, card, right) => pageValue(app, `
  const store = await import('./js/platform/learner-data.js');
  const { answerRule } = await import('./js/rules/scheduler.js');
  const { reviewLogLine } = await import('./js/rules/review-log.js');
  const [deck, card, right] = ${JSON.stringify([deck, card, right])};
  const before = (await store.loadAllWordProgress('flash'))[card]?.lvl || 0;
  const at = Math.floor(Date.now() / 1000);
  const { level, next } = answerRule({ level: before, right, at });
  await store.appendReviewLog(reviewLogLine({ t: at, deck, card, mode: 'flash', right, before, after: level }));
  await store.saveWordProgress(card, level, next, 'flash');
  return level;`);
// Changes one own deck's cards as the cards screen does: items(cards) edits them in place.
const changeCards = (app, deck, items) => pageValue(app, `
  const store = await import('./js/platform/own-decks-store.js');
  await store.changeOwnDecks((decks) => { (${items})(decks[${JSON.stringify(deck)}].items); });
  return true;`);
const newDeck = (app, id, title, cards) => pageValue(app, `
  const store = await import('./js/platform/own-decks-store.js');
  const [id, title, cards] = ${JSON.stringify([id, title, cards])};
  await store.changeOwnDecks((decks) => {
    decks[id] = { _metadata: { titles: { de: title, en: title, fr: title, it: title }, sort: 0 },
      items: Object.fromEntries(Object.entries(cards).map(([text, en]) => [text, { en, lvl: 0, next: 0 }])) };
  });
  return true;`);
// What both devices must agree on: the flip-card progress of `cards`, the deck's cards with their
// meanings, and the answers in the review log (as given: time, card, right or wrong).
async function learnerView(app, deck, cards) {
  const progress = await pageValue(app, `
    const all = await (await import('./js/platform/learner-data.js')).loadAllWordProgress('flash');
    return ${JSON.stringify(cards)}.map((card) => (all[card] ? [all[card].lvl, all[card].next] : null));`);
  const decks = await pageValue(app, `
    const decks = await (await import('./js/platform/own-decks-store.js')).readOwnDecksDocument();
    const deck = decks[${JSON.stringify(deck)}];
    return deck ? Object.entries(deck.items).map(([text, card]) => [text, card.en]) : null;`);
  const file = path.join(app.dataDir, 'review_log.jsonl');
  const answers = (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim().split('\n') : [])
    .map((line) => JSON.parse(line)).filter((record) => cards.includes(record.card))
    .map((record) => `${record.t} ${record.card} ${record.right}`).sort();
  return { progress, decks, answers };
}
// Waits until the page has looked at the folder with nothing left to lay over the documents.
const settled = (app) => waitFor(() => pageValue(app, `
  const view = (await import('./js/platform/sync.js')).getSyncView();
  return Boolean(view && view.ready && !view.waiting && view.problems.length === 0);`), { timeout: 30000, interval: 250, message: 'sync settled' });

test('both offline: the same cards answered on both, a card edited on one and deleted on the other', async () => {
  const appA = await launch('offline-a');
  const appB = await launch('offline-b');
  await turnOnInSettings(appA, path.join(synced.root, 'shared-a'));
  await turnOnInSettings(appB, path.join(synced.root, 'shared-b'));
  const deck = 'own-offline01';
  const cards = ['o pão de ló', 'a faca de mesa', 'o garfo de prata'];
  await newDeck(appB, deck, 'Na mesa', { 'o pão de ló': 'the sponge cake', 'a faca de mesa': 'the table knife', 'o garfo de prata': 'the silver fork' });
  await waitFor(async () => (await learnerView(appA, deck, cards)).decks?.length === 3,
    { timeout: 30000, interval: 250, message: "B's deck on A" });

  await synced.pair.a.pause();
  await synced.pair.b.pause();
  // Both answer the same cards; A edits a card that B then deletes, and deletes one that B then
  // edits: in each synced.pair the later change wins.
  await answerCard(appA, deck, 'o pão de ló', true);
  await answerCard(appB, deck, 'o pão de ló', true);
  await answerCard(appA, deck, 'o pão de ló', false);
  await answerCard(appB, deck, 'o garfo de prata', true);
  await changeCards(appA, deck, "(items) => { items['o garfo de prata'].en = 'the silver fork (edited)'; delete items['a faca de mesa']; }");
  await waitFor(async () => (await learnerView(appA, deck, cards)).decks.length === 2, { message: 'the changes on A' });
  await changeCards(appB, deck, "(items) => { delete items['o garfo de prata']; items['a faca de mesa'].en = 'the table knife (edited)'; }");
  await answerCard(appB, deck, 'a faca de mesa', true);
  for (const app of [appA, appB]) {
    await pageValue(app, "await (await import('./js/platform/sync.js')).syncNow(); return true;");
    await settled(app);
  }
  // Offline, each shows its own.
  assert.notDeepEqual(await learnerView(appA, deck, cards), await learnerView(appB, deck, cards));

  await synced.pair.a.resume();
  await synced.pair.b.resume();
  await synced.pair.waitInSync(60000);
  const views = await waitFor(async () => {
    const both = [await learnerView(appA, deck, cards), await learnerView(appB, deck, cards)];
    return both[0].answers.length === 5 && JSON.stringify(both[0]) === JSON.stringify(both[1]) ? both : null;
  }, { timeout: 30000, interval: 500, message: 'the same progress, decks and history on both' });
  assert.deepEqual(views[0].decks, [['o pão de ló', 'the sponge cake'], ['a faca de mesa', 'the table knife (edited)']]);
  // "o pão de ló": right on both, then wrong on A, in time order through the scheduler's rule.
  assert.equal(views[0].progress[0][0], 0);
  assert.equal(views[0].progress[1][0], 1);
  assert.equal(views[0].progress[2][0], 1, 'the progress of a deleted card stays');
  for (const app of [appA, appB]) await app.quit();
});

// The receiving engine is killed while A's journal is on its way (a slow link), and the receiving
// app is killed as soon as its own decks show A's deck: while the rest of that merge (the review
// log, what it keeps for the next start) may still be under way. Once both are back, B holds all
// of A's deck and answers, each answer once in its history, and A holds B's answer.
test('Syncthing killed in the middle of a transfer and the app in the middle of a merge: nothing lost', async () => {
  const appA = await launch('killed-a');
  let appB = await launch('killed-b');
  const deviceA = await turnOnInSettings(appA, path.join(synced.root, 'shared-a'));
  await turnOnInSettings(appB, path.join(synced.root, 'shared-b'));
  // B's engine takes nothing until all of A's changes are written, and then at 300 KiB/s: A's
  // journal of about 2 MB is on its way for several seconds, however long the answers took.
  await synced.pair.b.pause();
  await synced.pair.b.api('PATCH', '/rest/config/options', { maxRecvKbps: 300 });

  const deck = 'own-bigdeck01';
  const texts = Array.from({ length: 60 }, (_, i) => `palavra ${i + 1}`);
  await newDeck(appA, deck, 'Muitas palavras', Object.fromEntries(texts.map((text, i) => [text, `${i} ${'x'.repeat(30000)}`])));
  const answered = texts.slice(0, 5);
  for (const text of answered) await answerCard(appA, deck, text, true);
  await answerCard(appB, 'a1', 'um cartão de B', true);
  await synced.pair.b.resume();

  const dir = path.join(synced.root, 'shared-b', 'vocanto-sync', deviceA);
  await waitFor(() => fs.existsSync(dir) && fs.readdirSync(dir).some((name) => /^\.syncthing\..*\.tmp$/.test(name)),
    { timeout: 30000, interval: 20, message: "A's journal on its way to B" });
  await synced.pair.b.kill();
  await synced.pair.b.start();
  await synced.pair.b.api('PATCH', '/rest/config/options', { maxRecvKbps: 0 });

  const decksFile = path.join(appB.dataDir, 'user_decks.json');
  await waitFor(() => fs.existsSync(decksFile) && fs.readFileSync(decksFile, 'utf8').includes(deck),
    { timeout: 60000, interval: 10, message: "A's deck reaching B's documents" }).catch(async (err) => {
    err.message += `\n${await synced.pair.describe()}\n--- B's app\n${JSON.stringify(await appB.invoke('sync_status'))}\n${appB.output().slice(-2000)}`;
    throw err;
  });
  process.kill(appB.pid, 'SIGKILL');
  await appB.quit();
  appB = await launch('killed-b');
  await synced.pair.waitInSync(60000);
  await settled(appB);

  const onA = await learnerView(appA, deck, answered);
  const onB = await waitFor(async () => {
    const view = await learnerView(appB, deck, answered);
    return view.decks?.length === texts.length && JSON.stringify(view.progress) === JSON.stringify(onA.progress) ? view : null;
  }, { timeout: 30000, interval: 250, message: "all of A's deck and answers on B" });
  assert.deepEqual(onB.answers, onA.answers, "each of A's answers once in B's history");
  assert.equal(onA.answers.length, answered.length);
  await waitFor(async () => (await learnerView(appA, 'a1', ['um cartão de B'])).answers.length === 1,
    { timeout: 30000, interval: 250, message: "B's answer on A" });
  for (const app of [appA, appB]) await app.quit();
});
