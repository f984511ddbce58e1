// The review log in the real app, two figures:
//
// 1. The statistics screen over a log of 200,000 entries (several years of daily study): the script
//    time of drawing the history (reading the log's lines, the figures, the forecast, the SVG),
//    summed from the page's own clock around each of those functions, against a floor measured in
//    the same page: one JSON.parse per line of the same text and nothing else. Target: within
//    300 ms. The same with 100,000 entries shows that reading is linear, and the host's log lines
//    show that the log is read once per screen.
// 2. The answer path with the review log against the same answers with the log's append switched
//    off in the page (the answer path as it was before the log), median over 30 answers each, with
//    the 200,000-entry log in place. Target: ≤ 1.1 ×.
//
//   xvfb-run -a node bench/history.mjs [answers] [screens]     (defaults 30 and 5)
import { figureLine, launch, median, waitFor } from './lib/launch.mjs';
import { studiedLog } from './lib/profiles.mjs';
import { answerCards, openSession } from './lib/trainer.mjs';

const numbers = process.argv.slice(2).filter((a) => /^\d+$/.test(a)).map(Number);
const answers = Math.max(1, numbers[0] || 30);
const screens = Math.max(1, numbers[1] || 5);
const SCRIPT_TARGET_MS = 300;
const APPEND_TARGET = 1.1;
const DECK = 'a1';
const LIMIT = 200;

function progressDocument() {
  const now = Math.floor(Date.now() / 1000);
  const progress = {};
  const progressWrite = {};
  for (let i = 0; i < 5000; ++i) {
    const key = `palavra de exemplo n.º ${i}`;
    progress[key] = { lvl: i % 9, next: now + (i % 45) * 86400 };
    progressWrite[key] = { lvl: (i + 4) % 9, next: now + (i % 37) * 86400 };
  }
  return JSON.stringify({ word_progress: progress, word_progress_write: progressWrite });
}

// Wraps the functions the history's drawing runs and sums the time spent in them.
const TIME_SCRIPTS = `
  const spent = { ms: 0 };
  window.__historyScript = spent;
  for (const name of ['parseReviewLog', 'historyFigures', 'dueForecast', 'renderHistorySection']) {
    const original = window[name];
    window[name] = function (...args) {
      const start = performance.now();
      try { return original.apply(this, args); } finally { spent.ms += performance.now() - start; }
    };
  }`;

const FLOOR = `
  const done = arguments[arguments.length - 1];
  readReviewLogText().then((text) => {
    const start = performance.now();
    let n = 0;
    for (const line of text.split('\\n')) if (line) { JSON.parse(line); n++; }
    done({ ms: performance.now() - start, lines: n });
  });`;

const DRAWN = `
  const section = document.querySelector('#stats-content .history-section');
  return section && section.querySelector('.history-forecast') ? window.__historyScript.ms : null;`;

async function timeScreens(entries) {
  const run = await launch('app', { seed: { 'review_log.jsonl': studiedLog(entries), 'app_data.json': progressDocument() } });
  try {
    await run.waitDrawn('.deck-card');
    // Reading tens of megabytes across the bridge can outlast WebDriver's default 30 s on a loaded machine.
    await run.driver.manage().setTimeouts({ script: 300000 });
    const scriptMs = [];
    const floorMs = [];
    for (let i = 0; i < screens; i++) {
      await run.driver.executeScript(TIME_SCRIPTS + "location.hash = '#decks';");
      await run.waitDrawn('.deck-card');
      const readsBefore = (run.output().match(/\[read_log_file\]/g) || []).length;
      await run.driver.executeScript("vocanto.navigate('history');");
      scriptMs.push(await waitFor(() => run.driver.executeScript(DRAWN), { timeout: 300000, interval: 20, message: 'the history drawn' }));
      const reads = (run.output().match(/\[read_log_file\]/g) || []).length - readsBefore;
      if (reads !== 1) throw new Error(`the log was read ${reads} times for one screen`);
      const floor = await run.driver.executeAsyncScript(FLOOR);
      if (floor.lines !== entries) throw new Error(`the floor read ${floor.lines} of ${entries} lines`);
      floorMs.push(floor.ms);
      console.log(`  ${entries} entries, screen ${i + 1}: history script ${scriptMs[i].toFixed(1)} ms, floor ${floor.ms.toFixed(1)} ms`);
    }
    return { script: median(scriptMs), floor: median(floorMs) };
  } finally {
    await run.quit();
  }
}

async function timeAnswers(withLog, log) {
  const run = await launch('app', { seed: { 'review_log.jsonl': log } });
  try {
    await run.waitDrawn('.deck-card');
    if (!withLog) await run.driver.executeScript('window.logReviewAnswer = () => {};');
    await openSession(run, DECK, LIMIT);
    const times = await answerCards(run, answers);
    console.log(`  answers ${withLog ? 'with' : 'without'} the log: ${times.map((t) => t.toFixed(0)).join(' ')} ms`);
    const appended = () => (run.output().match(/\[append_log_line\]/g) || []).length;
    if (withLog) await waitFor(() => appended() === times.length, { message: `an append per answer (${appended()} of ${times.length})` });
    else if (appended() !== 0) throw new Error(`${appended()} appends with the log switched off`);
    return times;
  } finally {
    await run.quit();
  }
}

const half = await timeScreens(100000);
const full = await timeScreens(200000);
const log = studiedLog(200000);
// Alternating, so that the machine's load falls on both alike.
const without = [];
const withLog = [];
for (let round = 0; round < 2; round++) {
  without.push(...await timeAnswers(false, log));
  withLog.push(...await timeAnswers(true, log));
}

const line = (what, ms, floor) => `${what.padEnd(40)} ${ms.toFixed(1).padStart(9)} ms (floor ${floor.toFixed(1)} ms, ` +
  `${(ms / floor).toFixed(2)}x)  target <= ${SCRIPT_TARGET_MS} ms  ${ms <= SCRIPT_TARGET_MS ? 'met' : 'MISSED'}`;
console.log(`\nReview history, median of ${screens} screens each (floor: one JSON.parse per line of the same log):`);
console.log(line('statistics screen, 200,000 entries', full.script, full.floor));
console.log(line('statistics screen, 100,000 entries', half.script, half.floor));
console.log(`${'reading is linear: 200,000 vs 100,000'.padEnd(40)} ratio ${(full.script / half.script).toFixed(2)}x (2.00x is linear); the log read once per screen`);
console.log(`\nAnswer path with the review log, median of ${withLog.length} answers each:`);
console.log(figureLine('key press to the next card drawn', median(withLog), median(without), APPEND_TARGET, 'ms'));
