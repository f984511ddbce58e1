// Crash consistency of the learner's documents in the real app: a stream of answers, personal-list
// changes, session saves and answers (a card's progress and its session in one change) runs
// through the page's data store while the whole process tree (app,
// web process, network process) is killed with SIGKILL at a random moment; after every kill both
// documents (the AppData document as the next start reads it: the file with the journal's later
// lines laid over it) must parse, every change whose completion the test had seen must be there, and the
// documents must be exactly what some run of the changes in their order would have left. Each
// answer also appends its line to the review log: every acknowledged line must be there, in
// order, and only the log's last line may be cut short.
//
// A second test kills the app at random moments during restores of a backup and resets of all
// data: after the restart every document is all as before or all as after the change, and the
// page says which when the host had to finish or undo it. A third does the same while an own deck
// is being deleted: the deck and its open sessions go together or not at all.
//
// VOCANTO_CRASH_KILLS sets the number of kills (8 by default, `make crash-test` runs 50) and
// VOCANTO_CRASH_SECONDS bounds the run's time; VOCANTO_CRASH_SEED repeats a run's random moments.
// VOCANTO_CRASH_CHANGE_KILLS sets the kills during restores and resets (6 by default),
// VOCANTO_CRASH_DELETE_KILLS those during deletions of an own deck (4 by default).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// The copy of the app whose update check goes to a loopback port keeps the many starts of this
// test off the network.
if (process.env.VOCANTO_UPDATES_BIN && fs.existsSync(process.env.VOCANTO_UPDATES_BIN)) {
  process.env.VOCANTO_BIN = process.env.VOCANTO_UPDATES_BIN;
}
const { isRunning, launchApp, processName, processTree, waitFor } = await import('../support/app.mjs');
const { applyChanges, parseRedoLog } = await import('../../web/js/rules/redo-log.js');

const KILLS = Number(process.env.VOCANTO_CRASH_KILLS || 8);
const TIME_LIMIT_MS = Number(process.env.VOCANTO_CRASH_SECONDS || 60 + KILLS * 20) * 1000;
const SEED = Number(process.env.VOCANTO_CRASH_SEED || Date.now() % 100000);
const CHANGE_KILLS = Number(process.env.VOCANTO_CRASH_CHANGE_KILLS || 6);
const OPS_PER_ROUND = 600;
const LIST_LIMIT = 25;

// A small deterministic random source, so a failing run can be repeated with its seed.
function randomSource(seed) {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13; state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5; state >>>= 0;
    return state / 2 ** 32;
  };
}

// The changes of one round, numbered from `first`; the page runs them in this order.
function changesFrom(first) {
  const cards = ['Olá', 'Bom dia', 'pão', 'o "livro"', 'coração', 'até já', 'isto\\aquilo'];
  return Array.from({ length: OPS_PER_ROUND }, (_, k) => {
    const n = first + k;
    switch (n % 5) {
      case 0: return { n, doc: 'app', kind: 'progress', card: cards[n % cards.length], lvl: n, next: 1.7e9 + n, mode: 'flash' };
      case 1: return { n, doc: 'app', kind: 'progress', card: cards[(n * 3) % cards.length], lvl: n, next: 1.7e9 + n, mode: 'write' };
      case 2: return { n, doc: 'list', kind: 'list', word: `palavra ${n} ç` };
      case 3: return { n, doc: 'app', kind: 'session', record: { cardIds: cards.slice(0, 3), history: [String(n)], ignore: [] } };
      // An answer of the writing screen: the card's progress and its session step together.
      default: return { n, doc: 'app', kind: 'answer', card: cards[(n * 2) % cards.length], lvl: n, next: 1.7e9 + n, mode: 'write',
        record: { cardIds: cards.slice(2, 5), history: [String(n)], ignore: [] } };
    }
  });
}

// What a change does to the documents, as the data store would do it.
function applyChange(state, change) {
  if (change.kind === 'progress' || change.kind === 'answer') {
    const key = change.mode === 'write' ? 'word_progress_write' : 'word_progress';
    const map = { ...(state.app[key] || {}) };
    map[change.card] = { lvl: change.lvl, next: change.next };
    const app = { ...state.app, [key]: map };
    if (change.kind === 'answer') app['vc_session:a1:10:write'] = change.record;
    return { ...state, app };
  }
  if (change.kind === 'session') {
    return { ...state, app: { ...state.app, 'vc_session:a1:10:flash': change.record } };
  }
  return { ...state, list: [...state.list, change.word].slice(-LIST_LIMIT) };
}

// Runs the changes through the page's data store, at most three at a time as overlapping callers
// would, and records each one whose promise has resolved. Each answer's progress comes with its
// line in the review log, appended beside it and not awaited, as the trainer does.
const STREAM = `
  const changes = arguments[0];
  const limit = arguments[1];
  const stream = { done: [], failed: [], logged: [] };
  window.__crashStream = stream;
  (async () => {
    const { appendReviewLog, loadPersonalList, saveAnswerStep, savePersonalList, saveSession, saveWordProgress } = await import('./js/platform/learner-data.js');
    const { reviewLogLine } = await import('./js/rules/review-log.js');
    let list = await loadPersonalList();
    const running = new Set();
    for (const change of changes) {
      while (running.size >= 3) await Promise.race(running);
      let pending;
      if (change.kind === 'progress' || change.kind === 'answer') {
        const line = reviewLogLine({ t: change.next, deck: 'a1', card: change.card, mode: change.mode, right: true, before: change.n, after: change.lvl });
        appendReviewLog(line).then(() => { stream.logged.push(change.n); }, (error) => { stream.failed.push(change.n + ' log: ' + error); });
      }
      if (change.kind === 'progress') pending = saveWordProgress(change.card, change.lvl, change.next, change.mode);
      else if (change.kind === 'session') pending = saveSession('a1', 10, change.record, 'flash');
      else if (change.kind === 'answer') {
        pending = saveAnswerStep({ deckId: 'a1', limit: 10, mode: 'write', key: change.card, level: change.lvl, due: change.next, session: change.record });
      } else {
        list = [...list, change.word].slice(-limit);
        pending = savePersonalList(list);
      }
      const tracked = pending.then(() => { stream.done.push(change.n); },
                                   (error) => { stream.failed.push(change.n + ': ' + error); });
      running.add(tracked);
      tracked.then(() => running.delete(tracked));
    }
  })();`;

function killTree(root) {
  const tree = processTree(root);
  for (const pid of tree) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  return tree;
}

// What a kill may leave beside the documents: the temporary of an interrupted write, or the
// recovery record and temporaries of an interrupted checkpoint (the next start clears those).
const TEMPORARY = /^\.(app_data\.json|user_custom\.json|store_journal\.jsonl|\.store_transaction\.json)\.\d+-\d+-\d+\.tmp$|^\.store_transaction\.json$/;

// Plain files in the data folder other than the documents, the review log and the journal.
function straysIn(dataDir) {
  return fs.readdirSync(dataDir, { withFileTypes: true })
    .filter((entry) => entry.isFile() && !['app_data.json', 'user_custom.json', 'review_log.jsonl', 'store_journal.jsonl'].includes(entry.name))
    .map((entry) => entry.name);
}

// What a kill left in the review log, against the text it held after the previous kill: the old
// text unchanged at its start (nothing rewritten), then whole lines for the answers in the order
// they were given, every acknowledged one among them, and at most the very last line cut short.
function checkLog(round, before, after, changes, logged) {
  assert.ok(after.startsWith(before), `round ${round}: the review log was rewritten`);
  const added = after.slice(before.length).split('\n');
  if (added[0] === '') added.shift();  // the break that ended a line cut short by the previous kill
  const lastCutShort = !after.endsWith('\n') && added.length > 0;
  if (!lastCutShort) assert.equal(added.pop() ?? '', '', `round ${round}: the log ends with a line break`);
  const whole = lastCutShort ? added.slice(0, -1) : added;
  const numbers = whole.map((line, i) => {
    try {
      return JSON.parse(line).before;
    } catch (error) {
      assert.fail(`round ${round}: line ${i + 1} of this round is damaged and is not the last: ${JSON.stringify(line.slice(0, 120))}`);
    }
  });
  const answers = changes.filter((c) => c.kind === 'progress' || c.kind === 'answer').map((c) => c.n);
  assert.deepEqual(numbers, answers.slice(0, numbers.length), `round ${round}: the log's lines are the answers in order`);
  for (const n of logged) assert.ok(numbers.includes(n), `round ${round}: acknowledged answer ${n} is not in the log`);
  return { whole: numbers.length, cutShort: lastCutShort ? 1 : 0 };
}

function readDocument(dir, name) {
  const file = path.join(dir, name);
  if (!fs.existsSync(file)) return { exists: false };
  const text = fs.readFileSync(file, 'utf8');
  try {
    return { exists: true, value: JSON.parse(text) };
  } catch (error) {
    return { exists: true, text, error: error.message };
  }
}

// The AppData document as the next start reads it: the file, with the journal's later changes.
function readAppData(dir) {
  const found = readDocument(dir, 'app_data.json');
  const journalFile = path.join(dir, 'store_journal.jsonl');
  if (found.error || !fs.existsSync(journalFile)) return found;
  const journal = parseRedoLog(fs.readFileSync(journalFile, 'utf8'));
  assert.equal(journal.refused, null);
  if (journal.changes.length === 0) return found;
  const base = found.exists ? found.value : {};
  return { exists: true, value: applyChanges(new Map([['app_data.json', base]]), journal.changes).get('app_data.json') };
}

// The stored state must be the base changed by the first j changes of the document, for some j at
// or after the last change the test saw complete.
function matchingPrefix(base, changes, doc, confirmedUpTo, stored) {
  let state = base;
  const own = changes.filter((c) => c.doc === doc);
  const start = own.findIndex((c) => c.n === confirmedUpTo);
  for (let j = -1; j < own.length; j++) {
    if (j >= 0) state = applyChange(state, own[j]);
    if (j < start) continue;
    if (JSON.stringify(doc === 'app' ? state.app : state.list) === JSON.stringify(stored)) return { j, state };
  }
  return null;
}

test(`the documents survive ${KILLS} kills of the whole app at random moments`, { timeout: TIME_LIMIT_MS + 120000 }, async (t) => {
  const random = randomSource(SEED);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vocanto-crash-'));
  const deadline = Date.now() + TIME_LIMIT_MS;
  const figures = { kills: 0, confirmed: 0, landedInFlight: 0, processesKilled: new Map(), logged: 0, logLines: 0, logCutShort: 0 };
  let state = { app: {}, list: [] };
  let logText = '';
  let next = 0;
  let app = await launchApp({ home });
  t.diagnostic(`seed ${SEED}`);
  try {
    for (let round = 0; round < KILLS; round++) {
      assert.ok(Date.now() < deadline, `the time limit ended the run after ${round} of ${KILLS} kills`);
      const changes = changesFrom(next);
      next += OPS_PER_ROUND;
      await app.driver.executeScript(STREAM, changes, LIST_LIMIT);
      // Sometimes before the first change completes, mostly in the middle of the stream.
      const delay = random() < 0.15 ? random() * 30 : 20 + random() * 600;
      await new Promise((resolve) => setTimeout(resolve, delay));
      const seen = await app.driver.executeScript('const s = window.__crashStream; return { done: s.done.slice(), failed: s.failed.slice(), logged: s.logged.slice() };');
      const killed = killTree(app.pid);
      figures.kills += 1;
      for (const pid of killed) {
        const name = processName(pid);
        figures.processesKilled.set(name, (figures.processesKilled.get(name) || 0) + 1);
      }
      await waitFor(() => killed.every((pid) => !isRunning(pid)), { message: 'the killed processes to end' });
      await app.quit();

      assert.deepEqual(seen.failed, [], 'no change failed before the kill');
      const byN = new Map(changes.map((c) => [c.n, c]));
      for (const doc of ['app', 'list']) {
        const own = changes.filter((c) => c.doc === doc);
        const done = seen.done.filter((n) => byN.get(n).doc === doc);
        // Completions of one document arrive in the order the changes were made.
        assert.deepEqual(done, own.slice(0, done.length).map((c) => c.n), `${doc}: completions in order`);
      }

      const dataDir = path.join(home, 'data', 'com.vocanto.desktop');
      const stored = { app: readAppData(dataDir), list: readDocument(dataDir, 'user_custom.json') };
      const nextState = { ...state };
      for (const [doc, name, empty] of [['app', 'app_data.json', {}], ['list', 'user_custom.json', []]]) {
        const found = stored[doc];
        assert.ok(!found.error, `round ${round}: ${name} does not parse (${found.error}): ${JSON.stringify(found.text)?.slice(0, 200)}`);
        const done = seen.done.filter((n) => byN.get(n).doc === doc);
        const confirmedUpTo = done.length ? done[done.length - 1] : null;
        const value = found.exists ? found.value : empty;
        assert.ok(found.exists || confirmedUpTo === null, `round ${round}: ${name} is missing after a completed write`);
        const match = matchingPrefix(state, changes, doc, confirmedUpTo, value);
        assert.ok(match, `round ${round}: ${name} is not what its changes in order leave (confirmed up to ${confirmedUpTo}): ${JSON.stringify(value).slice(0, 300)}`);
        figures.confirmed += done.length;
        figures.landedInFlight += match.j + 1 - done.length;
        nextState[doc] = match.state[doc];
      }
      state = nextState;

      const logFile = path.join(dataDir, 'review_log.jsonl');
      const logAfter = fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : '';
      const log = checkLog(round, logText, logAfter, changes, seen.logged);
      figures.logged += seen.logged.length;
      figures.logLines += log.whole;
      figures.logCutShort += log.cutShort;
      logText = logAfter;

      // Beside the documents (and the web view's own storage folders) a kill may leave only the
      // temporary file of a write it interrupted.
      const strays = straysIn(dataDir);
      assert.deepEqual(strays.filter((name) => !TEMPORARY.test(name)), [], `round ${round}: files left beside the documents`);
      figures.temporaries = new Set([...(figures.temporaries || []), ...strays]);

      app = await launchApp({ home });
      // The restarted app reads what the disk holds.
      const reread = await app.driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        import('./js/platform/learner-data.js').then(({ loadData, loadPersonalList }) => Promise.all([loadData(), loadPersonalList()])).then(([data, list]) => done({ data, list }), (e) => done({ error: String(e) }));`);
      assert.deepEqual(reread, { data: state.app, list: state.list }, `round ${round}: the restarted app reads the documents`);
      const history = await app.driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        Promise.all([import('./js/platform/learner-data.js'), import('./js/rules/review-log.js')])
          .then(([{ readReviewLogText }, { parseReviewLog }]) => readReviewLogText().then((text) => {
            const log = parseReviewLog(text);
            done({ entries: log.entries.length, skipped: log.skipped });
          }));`);
      assert.deepEqual(history, { entries: figures.logLines, skipped: figures.logCutShort }, `round ${round}: the restarted app reads the log`);
    }
    // The next write of each document clears the temporary files that the kills left behind.
    const written = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      import('./js/platform/learner-data.js').then(({ saveDeckOrder, savePersonalList }) => Promise.all([saveDeckOrder({ a1: 0 }), savePersonalList(['fim'])])).then(() => done('ok'), (e) => done(String(e)));`);
    assert.equal(written, 'ok');
    assert.deepEqual(straysIn(path.join(home, 'data', 'com.vocanto.desktop')), [], 'temporary files after the next writes');
  } finally {
    await app.quit();
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
  const killedNames = [...figures.processesKilled].map(([name, count]) => `${name} ×${count}`).join(', ');
  t.diagnostic(`${figures.kills} kills (${killedNames}); ${figures.confirmed} confirmed changes all present; ` +
    `${figures.landedInFlight} changes in flight at a kill landed whole; 0 damaged documents; ` +
    `${figures.temporaries?.size || 0} interrupted writes left a temporary file, all cleared by the next write; ` +
    `review log: ${figures.logged} acknowledged answers all present, ${figures.logLines} whole lines, ${figures.logCutShort} last lines cut short`);
  assert.ok(figures.processesKilled.has('WebKitWebProces'), 'the web process was among the killed');
  assert.ok(figures.confirmed > 0, 'changes completed before the kills');
});

// --- Restores and resets ------------------------------------------------------------------------

const DOCUMENTS = ['app_data.json', 'user_custom.json', 'user_decks.json', 'review_log.jsonl'];
const KEPT_COPY = /^backup-before-restore-\d+\.json$/;

// The documents of one generation of a learner's data, large enough that a restore takes a while:
// every document differs from every other generation's.
function generation(g) {
  const progress = {};
  for (let i = 0; i < 20000; i++) progress[`palavra ${i} ç`] = { lvl: g, next: 1.7e9 + i };
  const app = {
    word_progress: progress,
    word_progress_write: { 'Bom dia': { lvl: g, next: 1 } },
    'vc_session:a1:10:flash': { cardIds: ['Olá'], history: [String(g)], ignore: [] },
    vc_deck_order: { a1: g },
    kept_by_reset: g,
  };
  const deck = { _metadata: { titles: { de: `G${g}`, en: `G${g}`, fr: `G${g}`, it: `G${g}` }, sort: 0 }, items: { [`carta ${g}`]: { en: 'card', lvl: 0, next: 0 } } };
  const log = Array.from({ length: 20000 }, (_, i) => JSON.stringify({ t: 1.7e9 + i, deck: 'a1', card: `palavra ${i} ç`, mode: 'flash', right: true, before: g, after: g + 1 })).join('\n') + '\n';
  return {
    'app_data.json': JSON.stringify(app),
    'user_custom.json': JSON.stringify([`geração ${g}`]),
    'user_decks.json': JSON.stringify({ [`own-g${g}`]: deck }),
    'review_log.jsonl': log,
  };
}

// What a reset leaves of the documents.
function afterReset(texts) {
  const app = JSON.parse(texts['app_data.json']);
  for (const key of Object.keys(app)) {
    if (key === 'word_progress' || key === 'word_progress_write' || key === 'vc_deck_order' || key.startsWith('vc_session:')) delete app[key];
  }
  return { ...texts, 'app_data.json': JSON.stringify(app), 'review_log.jsonl': '' };
}

const sameDocuments = (a, b) => DOCUMENTS.every((name) => a[name] === b[name]);

// The settings record each generation's backup carries (a reset removes it): after a restart it
// must belong to the same generation as the documents.
const settingsOf = (g) => ({ muted: g % 2 === 1, generation: g });

function backupOf(texts, g) {
  return {
    format: 'vocanto-backup', version: 1, created: new Date().toISOString(),
    documents: Object.fromEntries(DOCUMENTS.map((name) => [name, name.endsWith('.jsonl') ? texts[name] : JSON.parse(texts[name])])),
    storage: { vc_theme: null, vc_lang: 'en', vc_settings: settingsOf(g), vc_streak: null },
  };
}

function storedTexts(dataDir) {
  const texts = {};
  for (const name of DOCUMENTS) {
    const file = path.join(dataDir, name);
    texts[name] = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null;
  }
  return texts;
}

const keptCopies = (dataDir) => fs.readdirSync(dataDir).filter((name) => KEPT_COPY.test(name)).sort();

// Starts the change in the page and returns at once; window.__storeChange says when it is done.
// The backup to restore was handed over before, so that the moment of the kill is measured from
// the change's start, not from the transfer of megabytes through the driver.
const START_CHANGE = `
  const kind = arguments[0];
  const backup = window.__nextBackup;
  const change = { done: false, error: null };
  window.__storeChange = change;
  const run = kind === 'restore'
    ? import('./js/screens/settings-backup.js').then((m) => m.replaceAllData(backup, Date.now()))
    : import('./js/platform/learner-data.js').then((m) => m.resetAllProgress());
  run.then(() => { change.done = true; }, (error) => { change.error = String(error); });`;

// The notice the restarted page shows: {kind, outcome, text, expected} or null once the page's
// start has asked the host and found nothing.
async function shownNotice(app) {
  await app.driver.wait(async () => {
    const shown = await app.driver.executeScript("return Boolean(document.getElementById('store-notice') || document.querySelector('#deck-list .deck-card'))");
    return shown;
  }, 20000);
  // The host answers data commands in order: once this answer is here, the page's own question
  // at its start has been answered too.
  const again = await app.invoke('take_store_recovery_notice');
  assert.deepEqual(again, { value: null }, 'the notice is given once');
  return app.driver.executeScript(`
    const banner = document.getElementById('store-notice');
    if (!banner) return null;
    const { kind, outcome } = banner.dataset;
    return { kind, outcome, text: banner.querySelector('.update-text').textContent, expected: window.vocanto.__('store.recovery.' + kind + '_' + outcome) };`);
}

test(`restores and resets survive ${CHANGE_KILLS} kills at random moments: all old or all new, and the app says which`, { timeout: TIME_LIMIT_MS + 120000 }, async (t) => {
  const random = randomSource(SEED + 1);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vocanto-crash-change-'));
  const dataDir = path.join(home, 'data', 'com.vocanto.desktop');
  fs.mkdirSync(dataDir, { recursive: true });
  let current = generation(0);
  let currentSettings = null;
  for (const [name, text] of Object.entries(current)) fs.writeFileSync(path.join(dataDir, name), text);
  const deadline = Date.now() + TIME_LIMIT_MS;
  const durations = {};
  const figures = { old: 0, new: 0, undone: 0, completed: 0, acknowledged: 0 };
  t.diagnostic(`seed ${SEED + 1}`);
  let app = await launchApp({ home });
  try {
    // Two rounds measure a restore and a reset; each later one is killed at a random moment up to
    // a little past the measured time. Restores and resets take turns, but a reset of documents
    // that a reset already left (the restore before it was undone) would change nothing, and its
    // outcome could not be told from the files: a restore takes its turn then.
    for (let round = 0; round < CHANGE_KILLS + 2; round++) {
      assert.ok(Date.now() < deadline, `the time limit ended the run after ${round} rounds`);
      const resetChangesNothing = sameDocuments(afterReset(current), current);
      const kind = round % 2 === 0 || resetChangesNothing ? 'restore' : 'reset';
      const after = kind === 'restore' ? generation(round + 1) : afterReset(current);
      assert.ok(!sameDocuments(after, current), `round ${round}: the ${kind} changes the documents`);
      const afterSettings = kind === 'restore' ? JSON.stringify(settingsOf(round + 1)) : null;
      const copiesBefore = keptCopies(dataDir);
      await app.driver.executeScript('window.__nextBackup = arguments[0];', kind === 'restore' ? backupOf(after, round + 1) : null);
      const started = Date.now();
      await app.driver.executeScript(START_CHANGE, kind);
      const killed = round >= 2;
      if (!killed) {
        await waitFor(() => app.driver.executeScript('return window.__storeChange.done || window.__storeChange.error'), { timeout: 60000, message: `the ${kind}` });
        durations[kind] = Date.now() - started;
      } else {
        await new Promise((resolve) => setTimeout(resolve, random() * durations[kind] * 1.3));
      }
      const change = await app.driver.executeScript('return window.__storeChange');
      assert.equal(change.error, null, `round ${round}: the ${kind} failed`);
      let record = null;
      if (killed) {
        const tree = killTree(app.pid);
        await waitFor(() => tree.every((pid) => !isRunning(pid)), { message: 'the killed processes to end' });
        const recordFile = path.join(dataDir, '.store_transaction.json');
        if (fs.existsSync(recordFile)) record = JSON.parse(fs.readFileSync(recordFile, 'utf8'));
      }
      await app.quit();
      if (killed && change.done) figures.acknowledged += 1;

      app = await launchApp({ home });
      const notice = await shownNotice(app);
      const stored = storedTexts(dataDir);
      const isOld = DOCUMENTS.every((name) => stored[name] === current[name]);
      const isNew = DOCUMENTS.every((name) => stored[name] === after[name]);
      const mixed = DOCUMENTS.map((name) => `${name}: ${stored[name] === current[name] ? 'old' : stored[name] === after[name] ? 'new' : 'other'}`);
      assert.ok(isOld || isNew, `round ${round} (${kind}): the documents are a mix (${mixed.join(', ')})`);
      if (change.done) assert.ok(isNew, `round ${round}: the acknowledged ${kind} is there`);
      // The records of this device changed with the documents: set before the kill, or by this start.
      const expectedSettings = isNew ? afterSettings : currentSettings;
      const settingsNow = () => app.driver.executeScript("return localStorage.getItem('vc_settings')");
      await waitFor(async () => (await settingsNow()) === expectedSettings, { timeout: 10000 }).catch(() => {});
      assert.equal(await settingsNow(), expectedSettings, `round ${round} (${kind}): the settings record is of the same generation as the documents`);
      if (kind === 'restore') {
        assert.equal(keptCopies(dataDir).length, copiesBefore.length + (isNew ? 1 : 0), `round ${round}: the copy kept before the restore is there exactly when the restore is`);
      }
      // A record that had committed is completed, one that had not is undone; without one the
      // change had not begun on disk or had ended, and nothing is said.
      const expected = record === null ? null : record.state === 'committed' ? 'completed' : 'undone';
      if (expected === null) {
        assert.equal(notice, null, `round ${round}: a notice without an interrupted change`);
      } else {
        assert.ok(notice, `round ${round}: no notice after a ${record.state} ${kind}`);
        assert.deepEqual({ kind: notice.kind, outcome: notice.outcome }, { kind, outcome: expected }, `round ${round}`);
        assert.equal(notice.text, notice.expected, `round ${round}: the notice's text`);
        assert.equal(isNew, expected === 'completed', `round ${round}: the notice says ${expected}`);
        figures[expected] += 1;
      }
      figures[isNew ? 'new' : 'old'] += 1;
      const strays = fs.readdirSync(dataDir, { withFileTypes: true })
        .filter((entry) => entry.isFile() && !DOCUMENTS.includes(entry.name) && !KEPT_COPY.test(entry.name) &&
          !['store_journal.jsonl', 'device_records.json'].includes(entry.name))
        .map((entry) => entry.name);
      assert.deepEqual(strays, [], `round ${round}: files left beside the documents after the restart`);
      if (isNew) {
        current = after;
        currentSettings = afterSettings;
      }
    }
  } finally {
    await app.quit();
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
  t.diagnostic(`restore ${durations.restore} ms, reset ${durations.reset} ms unkilled; ${CHANGE_KILLS} kills: ` +
    `${figures.old} left all old, ${figures.new} all new (${figures.acknowledged} acknowledged); ` +
    `the restart completed ${figures.completed} and undid ${figures.undone} interrupted changes`);
});

// --- Deleting an own deck ---------------------------------------------------------------------
// The deck goes from user_decks.json and its open sessions from app_data.json in one change: a
// kill at any moment leaves both documents old (the deck and its sessions there) or both new.

const DELETE_KILLS = Number(process.env.VOCANTO_CRASH_DELETE_KILLS || 4);

// Before the deletion: a large AppData document (the change writes it whole) with two sessions of
// the deck and one of another, and the deck beside one that stays.
function deckToDelete(round) {
  const id = `own-gone${round}`;
  const progress = {};
  for (let i = 0; i < 20000; i++) progress[`palavra ${i} ç`] = { lvl: round, next: 1.7e9 + i };
  const app = {
    word_progress: progress,
    [`vc_session:${id}:10:flash`]: { cardIds: ['carta'], history: [], ignore: [] },
    [`vc_session:${id}:20:write`]: { cardIds: ['carta'], history: ['carta'], ignore: [] },
    'vc_session:own-kept:10:flash': { cardIds: ['fica'], history: [], ignore: [] },
    vc_deck_order: { [id]: 1001, 'own-kept': 1000 },
  };
  const deck = (title, card) => ({ _metadata: { titles: { de: title, en: title, fr: title, it: title }, sort: 0 }, items: { [card]: { en: card, lvl: 0, next: 0 } } });
  const decks = { 'own-kept': deck('Fica', 'fica'), [id]: deck('Vai', 'carta') };
  const before = { 'app_data.json': JSON.stringify(app), 'user_decks.json': JSON.stringify(decks) };
  const appAfter = { ...app };
  delete appAfter[`vc_session:${id}:10:flash`];
  delete appAfter[`vc_session:${id}:20:write`];
  const decksAfter = { ...decks };
  delete decksAfter[id];
  return { id, before, after: { 'app_data.json': JSON.stringify(appAfter), 'user_decks.json': JSON.stringify(decksAfter) } };
}

// The AppData document as a start reads it: the file with the journal's later lines laid over.
function appDataAsRead(dataDir) {
  const journalFile = path.join(dataDir, 'store_journal.jsonl');
  const text = fs.readFileSync(path.join(dataDir, 'app_data.json'), 'utf8');
  const { changes } = parseRedoLog(fs.existsSync(journalFile) ? fs.readFileSync(journalFile, 'utf8') : '');
  if (changes.length === 0) return text;
  return JSON.stringify(applyChanges(new Map([['app_data.json', JSON.parse(text)]]), changes).get('app_data.json'));
}

test(`deleting an own deck survives ${DELETE_KILLS} kills at random moments: the deck and its sessions all old or all new`, { timeout: TIME_LIMIT_MS + 120000 }, async (t) => {
  const random = randomSource(SEED + 2);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vocanto-crash-delete-'));
  const dataDir = path.join(home, 'data', 'com.vocanto.desktop');
  fs.mkdirSync(dataDir, { recursive: true });
  const deadline = Date.now() + TIME_LIMIT_MS;
  const figures = { old: 0, new: 0, acknowledged: 0 };
  let duration = null;
  let app = null;
  t.diagnostic(`seed ${SEED + 2}`);
  try {
    // The first round measures the deletion; each later one is killed up to a little past that time.
    for (let round = 0; round < DELETE_KILLS + 1; round++) {
      assert.ok(Date.now() < deadline, `the time limit ended the run after ${round} rounds`);
      const { id, before, after } = deckToDelete(round);
      fs.rmSync(path.join(dataDir, 'store_journal.jsonl'), { force: true });
      for (const [name, text] of Object.entries(before)) fs.writeFileSync(path.join(dataDir, name), text);
      app = await launchApp({ home });
      await app.driver.wait(() => app.driver.executeScript("return Boolean(document.querySelector('#deck-list .deck-card'))"), 20000);
      const started = Date.now();
      await app.driver.executeScript(`
        const change = { done: false, error: null };
        window.__deckDeletion = change;
        import('./js/platform/own-decks-store.js').then((m) => m.deleteOwnDeck(arguments[0]))
          .then(() => { change.done = true; }, (error) => { change.error = String(error); });`, id);
      const killed = round > 0;
      if (!killed) {
        await waitFor(() => app.driver.executeScript('return window.__deckDeletion.done || window.__deckDeletion.error'), { timeout: 60000, message: 'the deletion' });
        duration = Date.now() - started;
      } else {
        await new Promise((resolve) => setTimeout(resolve, random() * duration * 1.3));
      }
      const change = await app.driver.executeScript('return window.__deckDeletion');
      assert.equal(change.error, null, `round ${round}: the deletion failed`);
      if (killed) {
        const tree = killTree(app.pid);
        await waitFor(() => tree.every((pid) => !isRunning(pid)), { message: 'the killed processes to end' });
        if (change.done) figures.acknowledged += 1;
      }
      await app.quit();

      // The next start finishes or undoes an interrupted change before the page reads anything.
      app = await launchApp({ home });
      await app.driver.wait(() => app.driver.executeScript("return Boolean(document.querySelector('#deck-list .deck-card'))"), 20000);
      const stored = { 'app_data.json': appDataAsRead(dataDir), 'user_decks.json': fs.readFileSync(path.join(dataDir, 'user_decks.json'), 'utf8') };
      const state = (name) => (stored[name] === before[name] ? 'old' : stored[name] === after[name] ? 'new' : 'other');
      const states = Object.keys(stored).map((name) => `${name}: ${state(name)}`);
      const isOld = Object.keys(stored).every((name) => state(name) === 'old');
      const isNew = Object.keys(stored).every((name) => state(name) === 'new');
      assert.ok(isOld || isNew, `round ${round}: the documents are a mix (${states.join(', ')})`);
      if (change.done) assert.ok(isNew, `round ${round}: the acknowledged deletion is there`);
      if (killed) figures[isNew ? 'new' : 'old'] += 1;
      await app.quit();
      app = null;
    }
  } finally {
    if (app) await app.quit();
    fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
  t.diagnostic(`deletion ${duration} ms unkilled; ${DELETE_KILLS} kills: ${figures.old} left all old, ` +
    `${figures.new} all new (${figures.acknowledged} acknowledged)`);
});

// --- A normal close -----------------------------------------------------------------------------

test('closing the window writes the changes waiting in the journal into app_data.json', { timeout: 120000 }, async () => {
  const app = await launchApp();
  const file = (name) => path.join(app.dataDir, name);
  try {
    const stored = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      import('./js/platform/learner-data.js').then(async (store) => {
        await store.saveWordProgress('Adeus', 3, 42, 'flash');
        await store.saveSession('a1', 10, { cardIds: ['Adeus'], history: ['Adeus'], ignore: [] }, 'flash');
      }).then(() => done('ok'), (error) => done(String(error)));`);
    assert.equal(stored, 'ok');
    // Closed at once, well before the page would write the document on its own after a pause.
    await app.driver.close();
    await waitFor(() => !isRunning(app.pid), { message: 'the app to end after its window closed' });
    const data = JSON.parse(fs.readFileSync(file('app_data.json'), 'utf8'));
    assert.deepEqual(data.word_progress, { Adeus: { lvl: 3, next: 42 } });
    assert.deepEqual(data['vc_session:a1:10:flash'], { cardIds: ['Adeus'], history: ['Adeus'], ignore: [] });
    assert.deepEqual(parseRedoLog(fs.readFileSync(file('store_journal.jsonl'), 'utf8')).changes, [], 'nothing left to replay');
  } finally {
    await app.quit();
    app.removeData();
  }
});
