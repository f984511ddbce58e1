// Two real apps through two Syncthing instances on loopback, where the folder or a clock lets a
// device down: a sync folder that is missing when the app starts (an unmounted disk) keeps sync
// chosen and loses no answer given meanwhile, in that run or the next; and a device whose clock
// runs two days ahead neither wins over a later real answer nor pushes the others' due times,
// study days and "last change" into their future.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor } from '../support/app.mjs';
import { syncedApps } from '../support/sync-apps.mjs';

const DAY_MS = 24 * 3600 * 1000;

const synced = syncedApps('vocanto-sync-away-');
const { launch, status, turnOnInSettings } = synced;

const script = (app, code, ...args) => app.driver.executeScript(code, ...args);
const pageValue = (app, code) => app.driver.executeAsyncScript(`
  const done = arguments[arguments.length - 1];
  (async () => { ${code} })().then(done, (error) => done({ error: String(error) }));`);

// Answers a card as the trainer does, by the page's own clock: the review-log line, then the progress.
const answerCard = (app, card, right) => pageValue(app, `
  const store = await import('./js/platform/learner-data.js');
  const { answerRule } = await import('./js/rules/scheduler.js');
  const { reviewLogLine } = await import('./js/rules/review-log.js');
  const [card, right] = ${JSON.stringify([card, right])};
  const before = (await store.loadAllWordProgress('flash'))[card]?.lvl || 0;
  const at = Math.floor(Date.now() / 1000);
  const { level, next } = answerRule({ level: before, right, at });
  await store.appendReviewLog(reviewLogLine({ t: at, deck: 'a1', card, mode: 'flash', right, before, after: level }));
  await store.saveWordProgress(card, level, next, 'flash');
  return level;`);
const progressOf = (app, card) => pageValue(app, `
  return (await (await import('./js/platform/learner-data.js')).loadAllWordProgress('flash'))[${JSON.stringify(card)}] || null;`);
const syncView = (app) => pageValue(app, "return (await import('./js/platform/sync.js')).getSyncView();");
const stateLine = (app) => script(app, "return document.getElementById('sync-state')?.textContent || ''");
// This device's answers in its own journals in the sync folder `shared`, as [card, right].
function journaledAnswers(shared, device) {
  const dir = path.join(shared, 'vocanto-sync', device);
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir).filter((name) => /^journal-\d+\.jsonl$/.test(name)).sort()
    .flatMap((name) => fs.readFileSync(path.join(dir, name), 'utf8').split('\n').filter(Boolean))
    .map((line) => JSON.parse(line)).filter((entry) => entry.op === 'answer').map((entry) => [entry.card, entry.right]);
}

test('a sync folder missing at start: sync stays chosen, and the answers of that run and the next reach the journal and the other device', async () => {
  const shared = path.join(synced.root, 'shared-a');
  let appA = await launch('away-a');
  const appB = await launch('away-b');
  const deviceA = await turnOnInSettings(appA, shared);
  await turnOnInSettings(appB, path.join(synced.root, 'shared-b'));
  const card = 'o cartão fora';
  for (const right of [true, true, true]) await answerCard(appB, card, right);
  await waitFor(async () => (await progressOf(appA, card))?.lvl === 3, { timeout: 60000, interval: 250, message: "B's answers on A" });
  // A keeps its state for the next start once the answers are laid over its documents.
  await waitFor(() => fs.existsSync(path.join(appA.dataDir, 'sync_cache.json')), { timeout: 30000, message: 'the state A keeps' });
  await appA.quit();

  // The disk is unplugged: A starts without its folder, and the learner answers the card wrong.
  fs.renameSync(shared, `${shared}-unplugged`);
  appA = await launch('away-a');
  await waitFor(() => script(appA, "return Boolean(document.getElementById('page-decks'))"), { message: 'A without its folder' });
  await script(appA, "vocanto.navigate('settings');");
  const missing = await waitFor(async () => {
    const line = await stateLine(appA);
    return line.includes('the folder is missing') ? line : null;
  }, { message: 'the missing folder named' });
  assert.equal(missing, 'Sync problem: the folder is missing (is its disk attached?). Learning goes on on this computer.');
  assert.equal(await script(appA, "return document.querySelector('.sync-folder').textContent"), `Folder: ${shared}`);
  assert.equal(await answerCard(appA, card, false), 0);
  await appA.quit();

  // Still unplugged at the next start; one more wrong answer, and then the disk comes back.
  appA = await launch('away-a');
  await waitFor(async () => (await syncView(appA))?.away === true, { message: 'A waiting for its folder again' });
  assert.equal(await answerCard(appA, card, false), 0);
  fs.renameSync(`${shared}-unplugged`, shared);
  await waitFor(async () => {
    await synced.pair.a.api('POST', `/rest/db/scan?folder=${synced.pair.folderId}`).catch(() => {});
    return journaledAnswers(path.join(synced.root, 'shared-b'), deviceA).length === 2;
  }, { timeout: 90000, interval: 1000, message: "A's two answers in its journal on B's side" });
  assert.deepEqual(journaledAnswers(shared, deviceA), [[card, false], [card, false]]);
  // No merge set A's card back, and B has both wrong answers after its three right ones.
  await waitFor(async () => (await syncView(appA))?.ready, { timeout: 30000, message: 'A synced again' });
  assert.equal((await progressOf(appA, card)).lvl, 0);
  await waitFor(async () => (await progressOf(appB, card))?.lvl === 0, { timeout: 30000, interval: 250, message: "A's answers on B" });
  for (const app of [appA, appB]) await app.quit();
});

test('a clock two days ahead: a later real answer comes after its answer, and no due time, study day or last change lands in the future', async () => {
  const appA = await launch('fast-a');
  const appB = await launch('fast-b');
  const deviceA = await turnOnInSettings(appA, path.join(synced.root, 'shared-a'));
  await turnOnInSettings(appB, path.join(synced.root, 'shared-b'));
  const card = 'o relógio adiantado';
  await answerCard(appB, card, true);
  await answerCard(appB, card, true);
  await waitFor(async () => (await progressOf(appA, card))?.lvl === 2, { timeout: 60000, interval: 250, message: "B's answers on A" });
  // B's learner has a five-day run up to today.
  const today = new Date().toISOString().slice(0, 10);
  await script(appB, "localStorage.setItem('vc_streak', JSON.stringify({ count: 5, lastDate: arguments[0] }));", today);

  // A's clock jumps two days ahead; its learner gets the card wrong.
  await script(appA, `const real = Date.now.bind(Date); Date.now = () => real() + ${2 * DAY_MS};`);
  assert.equal(await answerCard(appA, card, false), 0);
  const onB = await waitFor(async () => {
    const progress = await progressOf(appB, card);
    return progress && progress.lvl === 0 ? progress : null;
  }, { timeout: 60000, interval: 250, message: "A's wrong answer on B" });
  assert.ok(onB.next * 1000 <= Date.now() + 1000, `due by B's clock, not ${new Date(onB.next * 1000).toISOString()}`);
  const shownChange = (await syncView(appB)).devices.find((device) => device.device === deviceA).lastChange;
  assert.ok(shownChange <= Date.now(), `A's last change is not shown in the future (${new Date(shownChange).toISOString()})`);
  assert.deepEqual(JSON.parse(await script(appB, "return localStorage.getItem('vc_streak')")), { count: 5, lastDate: today });
  const logB = fs.readFileSync(path.join(appB.dataDir, 'review_log.jsonl'), 'utf8').trim().split('\n').map((line) => JSON.parse(line));
  assert.ok(logB.every((record) => record.t * 1000 <= Date.now() + 1000), 'no answer in the future in B\'s history');

  // B answers the card right after it has A's answer: by the hybrid clock it comes after, on both.
  assert.equal(await answerCard(appB, card, true), 1);
  await waitFor(async () => (await progressOf(appA, card))?.lvl === 1, { timeout: 60000, interval: 250, message: "B's later answer on A" });
  assert.equal((await progressOf(appB, card)).lvl, 1);
  for (const app of [appA, appB]) await app.quit();
});
