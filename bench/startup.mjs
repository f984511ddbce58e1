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

// The page's own navigation and resource timings, in epoch ms: where the time after spawning went.
const PAGE_TIMINGS = `
  const nav = performance.getEntriesByType('navigation')[0] || {};
  const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
  const at = (ms) => performance.timeOrigin + ms;
  return {
    navigationStart: performance.timeOrigin,
    domContentLoaded: at(nav.domContentLoadedEventEnd || 0),
    loaded: at(nav.loadEventEnd || 0),
    firstContentfulPaint: paint ? at(paint.startTime) : NaN,
  };`;

async function startOnce(kind) {
  const run = await launch(kind);
  try {
    const drawnAt = await run.waitDrawn('.deck-card');
    const cpuMs = cpuSeconds(run.tree()) * 1000;
    const page = await run.driver.executeScript(PAGE_TIMINGS);
    const since = (t) => t - run.spawnedAt;
    return {
      wallMs: since(drawnAt),
      cpuMs,
      phases: {
        'page navigation starts': since(page.navigationStart),
        'DOMContentLoaded ends': since(page.domContentLoaded),
        'load event ends': since(page.loaded),
        'first contentful paint': since(page.firstContentfulPaint),
        'cards drawn': since(drawnAt),
      },
    };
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
console.log('\nWhere the time went (medians, ms after spawning; the page\'s own navigation and paint timings):');
console.log(`${''.padEnd(28)} ${'app'.padStart(8)} ${'floor'.padStart(8)}`);
for (const phase of Object.keys(results.app[0].phases)) {
  const at = (kind) => median(results[kind].map((s) => s.phases[phase])).toFixed(0).padStart(8);
  console.log(`${phase.padEnd(28)} ${at('app')} ${at('floor')}`);
}
