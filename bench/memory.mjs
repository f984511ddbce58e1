// Memory: resident and proportional set size of the whole process tree (host, web process,
// network process and their helpers), read from /proc/<pid>/smaps_rollup 3 s after the deck list
// is drawn and 3 s after a 30-card flip session has finished, against the floor program 3 s after
// its page is drawn. Launches alternate between app and floor; the medians are reported.
//
//   xvfb-run -a node bench/memory.mjs [launches]     (default 3 of each)
import { launch, median, memoryOf, sleep } from './lib/launch.mjs';
import { answerCards, openSession, waitFinished } from './lib/trainer.mjs';

const TARGET = 1.2;
const SETTLE_MS = 3000;  // the reading is defined 3 s after the screen is drawn
const launches = Math.max(1, Number(process.argv[2]) || 3);

const mib = (kib) => kib / 1024;

function describe(label, reading) {
  const parts = reading.processes.map((p) => `${p.name} ${mib(p.pssKiB).toFixed(1)}`).join(', ');
  console.log(`  ${label}: RSS ${mib(reading.rssKiB).toFixed(1)} MiB, PSS ${mib(reading.pssKiB).toFixed(1)} MiB (PSS by process: ${parts})`);
}

async function measureFloor() {
  const run = await launch('floor');
  try {
    await run.waitDrawn('.deck-card');
    await sleep(SETTLE_MS);
    return memoryOf(run.tree());
  } finally {
    await run.quit();
  }
}

async function measureApp() {
  const run = await launch('app');
  try {
    await run.waitDrawn('.deck-card');
    await sleep(SETTLE_MS);
    const deckList = memoryOf(run.tree());
    await openSession(run, 'a1', 30);
    await answerCards(run, 30);
    await waitFinished(run);
    await sleep(SETTLE_MS);
    return { deckList, session: memoryOf(run.tree()) };
  } finally {
    await run.quit();
  }
}

const floor = [], deckList = [], session = [];
for (let i = 0; i < launches; ++i) {
  const f = await measureFloor();
  describe(`floor, launch ${i + 1}, page drawn`, f);
  const a = await measureApp();
  describe(`app, launch ${i + 1}, deck list`, a.deckList);
  describe(`app, launch ${i + 1}, after a 30-card session`, a.session);
  floor.push(f);
  deckList.push(a.deckList);
  session.push(a.session);
}

const m = (readings, key) => mib(median(readings.map((r) => r[key])));
console.log(`\nMemory of the process tree, median of ${launches} launch(es) each:`);
console.log(`${'reading'.padEnd(30)} ${'RSS MiB'.padStart(9)} ${'PSS MiB'.padStart(9)}  PSS ratio to the floor`);
for (const [label, readings] of [['floor, page drawn', floor], ['app, deck list', deckList], ['app, after a 30-card session', session]]) {
  console.log(`${label.padEnd(30)} ${m(readings, 'rssKiB').toFixed(1).padStart(9)} ${m(readings, 'pssKiB').toFixed(1).padStart(9)}  ` +
    `${(m(readings, 'pssKiB') / m(floor, 'pssKiB')).toFixed(2)}x`);
}
const ratio = m(deckList, 'pssKiB') / m(floor, 'pssKiB');
console.log(`PSS at the deck list: ${ratio.toFixed(2)}x the floor, target <= ${TARGET.toFixed(2)}x  ${ratio <= TARGET ? 'met' : 'MISSED'}`);
