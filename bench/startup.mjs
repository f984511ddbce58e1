// Start-up: wall time from spawning the app until the deck list has drawn its cards, against the
// floor program (a bare window showing a one-line page from a private scheme) measured the same
// way in the same run. Launches alternate between the two after one warm-up of each, so that
// the machine's other work falls on both. Also reports the CPU time of each process tree at that
// moment.
//
//   xvfb-run -a node bench/startup.mjs [runs]      (runs >= 7, default 9)
import { cpuSeconds, figureLine, launch, median } from './lib/launch.mjs';

const TARGET = 1.15;
const runs = Math.max(7, Number(process.argv[2]) || 9);

async function startOnce(kind) {
  const run = await launch(kind);
  try {
    const drawnAt = await run.waitDrawn('.deck-card');
    return { wallMs: drawnAt - run.spawnedAt, cpuMs: cpuSeconds(run.tree()) * 1000 };
  } finally {
    await run.quit();
  }
}

const results = { app: [], floor: [] };
await startOnce('app');
await startOnce('floor');
for (let i = 0; i < runs; ++i) {
  for (const kind of i % 2 ? ['floor', 'app'] : ['app', 'floor']) {
    const sample = await startOnce(kind);
    results[kind].push(sample);
    console.log(`  ${kind.padEnd(5)} run ${i + 1}: ${sample.wallMs.toFixed(0)} ms wall, ${sample.cpuMs.toFixed(0)} ms CPU`);
  }
}

const wall = (kind) => median(results[kind].map((s) => s.wallMs));
const cpu = (kind) => median(results[kind].map((s) => s.cpuMs));
console.log(`\nStart-up, median of ${runs} launches each (after one warm-up):`);
console.log(figureLine('start-up to the deck list drawn (wall)', wall('app'), wall('floor'), TARGET, 'ms'));
console.log(`${'CPU time of the process tree'.padEnd(40)} ${cpu('app').toFixed(0).padStart(9)} ms vs floor ` +
  `${cpu('floor').toFixed(0).padStart(9)} ms  ratio ${(cpu('app') / cpu('floor')).toFixed(2)}x  (reported, no target)`);
