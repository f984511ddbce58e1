// Start-up with years of learner data: wall time from spawning the app until the deck list has
// drawn its cards, with 100,000 progress entries per mode and a 200,000-line review log in its data
// folder, against the same app starting on an empty profile in the same run. Launches alternate
// after one warm-up of each, so that the machine's other work falls on both.
//
//   xvfb-run -a node bench/startup_profile.mjs [runs]      (runs >= 7, default 9)
import { cpuSeconds, figureLine, launch, median } from './lib/launch.mjs';
import { largeAppData, studiedLog } from './lib/profiles.mjs';

const TARGET = 1.3;
const runs = Math.max(7, Number(process.argv[2]) || 9);
const ENTRIES = 100000;
const LOG_LINES = 200000;

const large = { 'app_data.json': largeAppData(ENTRIES), 'review_log.jsonl': studiedLog(LOG_LINES) };
const seeds = { empty: {}, large };

async function startOnce(kind) {
  const run = await launch('app', { seed: seeds[kind] });
  try {
    const drawnAt = await run.waitDrawn('.deck-card');
    return { wallMs: drawnAt - run.spawnedAt, cpuMs: cpuSeconds(run.tree()) * 1000 };
  } finally {
    await run.quit();
  }
}

const mib = (text) => (Buffer.byteLength(text) / 1048576).toFixed(1);
console.log(`Large profile: app_data.json ${mib(large['app_data.json'])} MiB (${ENTRIES} entries per mode), ` +
  `review_log.jsonl ${mib(large['review_log.jsonl'])} MiB (${LOG_LINES} lines)`);
const results = { empty: [], large: [] };
await startOnce('empty');
await startOnce('large');
for (let i = 0; i < runs; ++i) {
  for (const kind of i % 2 ? ['large', 'empty'] : ['empty', 'large']) {
    const sample = await startOnce(kind);
    results[kind].push(sample);
    console.log(`  ${kind.padEnd(5)} run ${i + 1}: ${sample.wallMs.toFixed(0)} ms wall, ${sample.cpuMs.toFixed(0)} ms CPU`);
  }
}

const of = (kind, key) => median(results[kind].map((s) => s[key]));
console.log(`\nStart-up with a large profile, median of ${runs} launches each (after one warm-up):`);
console.log(figureLine('deck list drawn, large vs empty (wall)', of('large', 'wallMs'), of('empty', 'wallMs'), TARGET, 'ms'));
console.log(figureLine('CPU time of the process tree', of('large', 'cpuMs'), of('empty', 'cpuMs'), TARGET, 'ms'));
