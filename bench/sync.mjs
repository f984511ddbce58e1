// Sync in the real app, four figures, each a ratio within one run, and one more:
//
// 1. A first start with sync on, on a folder that holds two other devices' journals of 50,000
//    answers each (read, merged, laid over the documents, the review log included), against a
//    start without sync. Measured from the program's spawn to the deck list drawn and, with sync,
//    to the first look at the folder finished with every change laid over the documents.
//    Target ≤ 1.3 ×. Beside it, the same start to the deck list alone (the merge goes on behind a
//    page the learner can use), and the longest time between two frames while it merges.
// 2. A later start of that same profile with nothing new in the folder, against a start of a copy
//    of its data without sync. Target ≤ 1.05 ×.
// 3. The answer path (key press to the next card drawn) with sync on, against sync off. Target
//    ≤ 1.1 ×.
// 4. From an answer on A to its progress in B's documents, through two Syncthing instances on
//    loopback, minus the engine's own part: from the line in A's journal to the same bytes in B's
//    copy. Target ≤ 2 s.
//
//   xvfb-run -a node bench/sync.mjs [starts] [answers]     (defaults 3 and 20)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { figureLine, launch, median, waitFor } from './lib/launch.mjs';
import { answerCards, openSession } from './lib/trainer.mjs';
import { encodeEntry, makeEntry } from '../web/js/rules/sync-merge.js';
import { startSyncthingPair } from '../tests/support/syncthing.mjs';

const numbers = process.argv.slice(2).filter((a) => /^\d+$/.test(a)).map(Number);
const starts = Math.max(1, numbers[0] || 3);
const answers = Math.max(1, numbers[1] || 20);
const ANSWERS_PER_DEVICE = 50000;
const JOURNAL_LIMIT = 4 * 1024 * 1024; // a device begins its next journal past this
const DEVICES = ['benchdevaaaaaaaaaaaa', 'benchdevbbbbbbbbbbbb'];

// Two devices' folders: 50,000 answers each over 2,000 cards of the first deck's kind, spread
// over the last 200 days and interleaved in time, in journals of at most 4 MiB.
function makeSyncFolder() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vocanto-bench-sync-'));
  const startMs = Date.now() - 200 * 86400000;
  DEVICES.forEach((device, d) => {
    const dir = path.join(folder, 'vocanto-sync', device);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'device.json'), JSON.stringify({ device, name: `bench ${d + 1}` }));
    let number = 1;
    let chunk = [];
    let size = 0;
    const flush = () => {
      fs.writeFileSync(path.join(dir, `journal-${number}.jsonl`), chunk.join(''));
      number += 1;
      chunk = [];
      size = 0;
    };
    for (let i = 0; i < ANSWERS_PER_DEVICE; ++i) {
      const ms = startMs + i * 300000 + d * 1000;
      const line = encodeEntry(makeEntry({
        clock: { t: ms, c: 0 }, device, seq: i + 1, op: 'answer',
        deck: 'a1', card: `palavra ${(i * 7 + d) % 2000}`, mode: i % 3 ? 'flash' : 'write', right: i % 4 !== 0,
        at: Math.floor(ms / 1000),
      })) + '\n';
      if (size + line.length > JOURNAL_LIMIT) flush();
      chunk.push(line);
      size += line.length;
    }
    flush();
  });
  return folder;
}

const syncChoice = (folder) => ({ 'sync.json': JSON.stringify({ folder }) });

// The page's sync state, or null while sync has not begun.
const SYNC_VIEW = `
  const done = arguments[arguments.length - 1];
  import('./js/platform/sync.js').then((sync) => done(sync.getSyncView()), () => done(null));`;

async function syncSettled(run, merged) {
  return waitFor(async () => {
    const view = await run.driver.executeAsyncScript(SYNC_VIEW).catch(() => null);
    return view && view.ready && !view.waiting && view.merged >= merged ? view : null;
  }, { timeout: 900000, interval: 50, message: 'the first look at the folder finished' });
}

// Watches the page's frames from the deck list on: the longest time between two of them is the
// longest the page could not answer the learner while sync merged.
const WATCH_FRAMES = `
  const watch = { longest: 0, last: performance.now(), on: true };
  const tick = (now) => {
    watch.longest = Math.max(watch.longest, now - watch.last);
    watch.last = now;
    if (watch.on) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  window.__benchFrames = watch;`;
const LONGEST_FRAME = 'window.__benchFrames.on = false; return window.__benchFrames.longest;';

// One start: ms from spawn to the deck list drawn and, when `merged` is given, to sync settled,
// with the deck list's time and the longest gap between frames until then.
async function timeStart(options, merged = null) {
  const run = await launch('app', options);
  try {
    await run.driver.manage().setTimeouts({ script: 300000 });
    const drawn = await run.waitDrawn('.deck-card', { timeout: 900000 });
    let end = drawn;
    let longestFrame = null;
    if (merged !== null) {
      await run.driver.executeScript(WATCH_FRAMES);
      const view = await syncSettled(run, merged);
      // The page's own time of it: a poll from here would add its interval and the driver's delay.
      end = Math.max(end, view.readyAt);
      longestFrame = await run.driver.executeScript(LONGEST_FRAME);
      if (view.merged !== merged) throw new Error(`${view.merged} changes merged, ${merged} expected`);
    }
    return { ms: end - run.spawnedAt, drawnMs: drawn - run.spawnedAt, longestFrame, run };
  } catch (error) {
    await run.quit();
    throw error;
  }
}

async function startFigures(folder) {
  const first = [];
  const firstDrawn = [];
  const frames = [];
  const plain = [];
  const later = [];
  const plainLater = [];
  for (let round = 0; round < starts; ++round) {
    const without = await timeStart({});
    await without.run.quit();
    plain.push(without.ms);
    const synced = await timeStart({ state: syncChoice(folder), keep: true }, ANSWERS_PER_DEVICE * DEVICES.length);
    first.push(synced.ms);
    firstDrawn.push(synced.drawnMs);
    frames.push(synced.longestFrame);
    const home = synced.run.root;
    await synced.run.quit();
    // A copy of the merged data without sync, and the synced profile again, nothing new.
    const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'vocanto-bench-copy-'));
    fs.cpSync(path.join(home, 'data'), path.join(copy, 'data'), { recursive: true });
    const copied = await timeStart({ home: copy });
    await copied.run.quit();
    plainLater.push(copied.ms);
    const again = await timeStart({ home, state: syncChoice(folder) }, 0);
    await again.run.quit();
    later.push(again.ms);
    console.log(`  round ${round + 1}: first start ${first[round].toFixed(0)} ms (deck list ${firstDrawn[round].toFixed(0)} ms, ` +
      `longest frame ${frames[round].toFixed(0)} ms) vs ${plain[round].toFixed(0)} ms without sync; ` +
      `later start ${later[round].toFixed(0)} ms vs ${plainLater[round].toFixed(0)} ms`);
  }
  return {
    first: median(first), firstDrawn: median(firstDrawn), longestFrame: median(frames), plain: median(plain),
    later: median(later), plainLater: median(plainLater),
  };
}

async function answerFigures() {
  const empty = fs.mkdtempSync(path.join(os.tmpdir(), 'vocanto-bench-sync-empty-'));
  const on = [];
  const off = [];
  for (let round = 0; round < 2; ++round) {
    for (const withSync of [false, true]) {
      const run = await launch('app', { state: withSync ? syncChoice(empty) : {} });
      try {
        await run.waitDrawn('.deck-card');
        if (withSync) await syncSettled(run, 0);
        await openSession(run, 'a1', 200);
        const times = await answerCards(run, answers);
        (withSync ? on : off).push(...times);
        console.log(`  answers with sync ${withSync ? 'on' : 'off'}: ${times.map((t) => t.toFixed(0)).join(' ')} ms`);
      } finally {
        await run.quit();
      }
    }
  }
  fs.rmSync(empty, { recursive: true, force: true });
  return { on: median(on), off: median(off) };
}

// Size of the file, 0 while it is not there.
const sizeOf = (file) => {
  try {
    return fs.statSync(file).size;
  } catch {
    return 0;
  }
};

// Polls `check` every few ms and resolves with the time it first held.
async function timeWhen(check, what) {
  await waitFor(check, { timeout: 60000, interval: 5, message: what });
  return Date.now();
}

async function latencyFigure() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vocanto-bench-pair-'));
  const folders = [path.join(root, 'a'), path.join(root, 'b')];
  const pair = await startSyncthingPair({ folders });
  const runs = [];
  const appMs = [];
  const totalMs = [];
  try {
    for (const folder of folders) runs.push(await launch('app', { state: syncChoice(folder) }));
    const [a, b] = runs;
    for (const run of runs) {
      await run.waitDrawn('.deck-card');
      await syncSettled(run, 0);
    }
    const device = await a.driver.executeAsyncScript(SYNC_VIEW).then((view) => view.device);
    const journalOn = (folder) => path.join(folder, 'vocanto-sync', device, 'journal-1.jsonl');
    for (let i = 0; i < 7; ++i) {
      const card = `cartão de medida ${i}`;
      const sizeA = sizeOf(journalOn(folders[0]));
      const sizeB = sizeOf(journalOn(folders[1]));
      const shown = `
        const done = arguments[arguments.length - 1];
        import('./js/platform/learner-data.js').then(async (store) => done(Boolean((await store.loadAllWordProgress('flash'))[arguments[0]])));`;
      const answeredAt = Date.now();
      await a.driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        (async () => {
          const store = await import('./js/platform/learner-data.js');
          const at = Math.floor(Date.now() / 1000);
          await store.appendReviewLog(JSON.stringify({ t: at, deck: 'a1', card: arguments[0], mode: 'flash', right: true, before: 0, after: 1 }));
          await store.saveWordProgress(arguments[0], 1, at + 60, 'flash');
        })().then(done, done);`, card);
      const [written, arrived, displayed] = await Promise.all([
        timeWhen(() => sizeOf(journalOn(folders[0])) > sizeA, "the answer in A's journal"),
        timeWhen(() => sizeOf(journalOn(folders[1])) > sizeB && sizeOf(journalOn(folders[1])) === sizeOf(journalOn(folders[0])),
          "A's journal whole on B"),
        timeWhen(() => b.driver.executeAsyncScript(shown, card), "the answer in B's progress"),
      ]);
      totalMs.push(displayed - answeredAt);
      appMs.push(displayed - answeredAt - (arrived - written));
      console.log(`  answer ${i + 1}: ${displayed - answeredAt} ms in all, of which the engine's ${arrived - written} ms`);
    }
  } finally {
    for (const run of runs) await run.quit();
    await pair.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
  return { app: median(appMs), total: median(totalMs) };
}

const load = () => os.loadavg().map((n) => n.toFixed(2)).join(' ');
console.log(`load average at the start: ${load()} (${os.cpus().length} cores)`);
const folder = makeSyncFolder();
let startup;
let answer;
let latency;
try {
  startup = await startFigures(folder);
  answer = await answerFigures();
  latency = await latencyFigure();
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}
console.log(`\nSync, medians (load average at the end: ${load()}):`);
console.log(figureLine('first start, 2 x 50,000 answers merged', startup.first, startup.plain, 1.3, 'ms'));
console.log(figureLine('first start, to the deck list', startup.firstDrawn, startup.plain, 1.3, 'ms'));
console.log(`${'longest frame while merging'.padEnd(40)} ${startup.longestFrame.toFixed(0).padStart(9)} ms  (no target: printed)`);
console.log(figureLine('later start, nothing new', startup.later, startup.plainLater, 1.05, 'ms'));
console.log(figureLine('answer path with sync on', answer.on, answer.off, 1.1, 'ms'));
const verdict = latency.app <= 2000 ? 'met' : 'MISSED';
console.log(`${'answer on A to its progress on B'.padEnd(40)} ${latency.app.toFixed(0).padStart(9)} ms without the engine's part ` +
  `(${latency.total.toFixed(0)} ms in all)  target <= 2000 ms  ${verdict}`);
