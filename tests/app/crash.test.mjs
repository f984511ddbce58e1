// Crash consistency of the learner's documents in the real app: a stream of answers, personal-list
// changes and session saves runs through the page's data store while the whole process tree (app,
// web process, network process) is killed with SIGKILL at a random moment; after every kill both
// documents must parse, every change whose completion the test had seen must be there, and the
// documents must be exactly what some run of the changes in their order would have left. Each
// answer also appends its line to the review log: every acknowledged line must be there, in
// order, and only the log's last line may be cut short.
//
// VOCANTO_CRASH_KILLS sets the number of kills (8 by default, `make crash-test` runs 50) and
// VOCANTO_CRASH_SECONDS bounds the run's time; VOCANTO_CRASH_SEED repeats a run's random moments.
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

const KILLS = Number(process.env.VOCANTO_CRASH_KILLS || 8);
const TIME_LIMIT_MS = Number(process.env.VOCANTO_CRASH_SECONDS || 60 + KILLS * 20) * 1000;
const SEED = Number(process.env.VOCANTO_CRASH_SEED || Date.now() % 100000);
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
    switch (n % 4) {
      case 0: return { n, doc: 'app', kind: 'progress', card: cards[n % cards.length], lvl: n, next: 1.7e9 + n, mode: 'flash' };
      case 1: return { n, doc: 'app', kind: 'progress', card: cards[(n * 3) % cards.length], lvl: n, next: 1.7e9 + n, mode: 'write' };
      case 2: return { n, doc: 'list', kind: 'list', word: `palavra ${n} ç` };
      default: return { n, doc: 'app', kind: 'session', record: { cardIds: cards.slice(0, 3), history: [String(n)], ignore: [] } };
    }
  });
}

// What a change does to the documents, as the data store would do it.
function applyChange(state, change) {
  if (change.kind === 'progress') {
    const key = change.mode === 'write' ? 'word_progress_write' : 'word_progress';
    const map = { ...(state.app[key] || {}) };
    map[change.card] = { lvl: change.lvl, next: change.next };
    return { ...state, app: { ...state.app, [key]: map } };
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
    const { appendReviewLog, loadCustomList, saveCustomList, saveSession, saveWordProgress } = await import('./js/platform/store.js');
    const { reviewLogLine } = await import('./js/rules/review-log.js');
    let list = await loadCustomList();
    const running = new Set();
    for (const change of changes) {
      while (running.size >= 3) await Promise.race(running);
      let pending;
      if (change.kind === 'progress') {
        const line = reviewLogLine({ t: change.next, deck: 'a1', card: change.card, mode: change.mode, right: true, before: change.n, after: change.lvl });
        appendReviewLog(line).then(() => { stream.logged.push(change.n); }, (error) => { stream.failed.push(change.n + ' log: ' + error); });
      }
      if (change.kind === 'progress') pending = saveWordProgress(change.card, change.lvl, change.next, change.mode);
      else if (change.kind === 'session') pending = saveSession('a1', 10, change.record, 'flash');
      else {
        list = [...list, change.word].slice(-limit);
        pending = saveCustomList(list);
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

const TEMPORARY = /^\.(app_data|user_custom)\.json\.\d+-\d+-\d+\.tmp$/;

// Plain files in the data folder other than the documents and the review log.
function straysIn(dataDir) {
  return fs.readdirSync(dataDir, { withFileTypes: true })
    .filter((entry) => entry.isFile() && !['app_data.json', 'user_custom.json', 'review_log.jsonl'].includes(entry.name))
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
  const answers = changes.filter((c) => c.kind === 'progress').map((c) => c.n);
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
      const stored = { app: readDocument(dataDir, 'app_data.json'), list: readDocument(dataDir, 'user_custom.json') };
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
        import('./js/platform/store.js').then(({ loadData, loadCustomList }) => Promise.all([loadData(), loadCustomList()])).then(([data, list]) => done({ data, list }), (e) => done({ error: String(e) }));`);
      assert.deepEqual(reread, { data: state.app, list: state.list }, `round ${round}: the restarted app reads the documents`);
      const history = await app.driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        Promise.all([import('./js/platform/store.js'), import('./js/rules/review-log.js')])
          .then(([{ readReviewLogText }, { parseReviewLog }]) => readReviewLogText().then((text) => {
            const log = parseReviewLog(text);
            done({ entries: log.entries.length, skipped: log.skipped });
          }));`);
      assert.deepEqual(history, { entries: figures.logLines, skipped: figures.logCutShort }, `round ${round}: the restarted app reads the log`);
    }
    // The next write of each document clears the temporary files that the kills left behind.
    const written = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      import('./js/platform/store.js').then(({ saveDeckOrder, saveCustomList }) => Promise.all([saveDeckOrder({ a1: 0 }), saveCustomList(['fim'])])).then(() => done('ok'), (e) => done(String(e)));`);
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
