// The deck list with own decks: in the real app, the time to draw the deck list again (its
// documents read, every ring computed, the cards on screen and a frame drawn), median over many
// drawings, with one own deck of 10,000 cards against no own deck. Both apps hold the same AppData
// document: 10,000 progress entries per mode, for the own deck's cards. The two run side by side
// and take turns, so that the machine's other work falls on both.
//
//   xvfb-run -a node bench/deck_list.mjs [drawings]     (default 25)
import { figureLine, launch, median } from './lib/launch.mjs';
import { ownDeckText, progressText } from './lib/own-decks.mjs';

const TARGET = 1.3;
const drawings = Math.max(5, Number(process.argv[2]) || 25);

// In the page: ms from asking for the deck list until the second frame after it is on screen.
const DRAW_ONCE = `
  const done = arguments[arguments.length - 1];
  const start = performance.now();
  showDecks().then(
    () => requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start))),
    (error) => done(String(error)));`;

async function drawOnce(run) {
  const ms = await run.driver.executeAsyncScript(DRAW_ONCE);
  if (typeof ms !== 'number') throw new Error(`the deck list failed: ${ms}`);
  return ms;
}

const progress = progressText();
const own = ownDeckText();
const runs = {
  none: await launch('app', { seed: { 'app_data.json': progress } }),
  own: await launch('app', { seed: { 'app_data.json': progress, 'user_decks.json': own } }),
};
const times = { none: [], own: [] };
try {
  for (const run of Object.values(runs)) {
    await run.driver.manage().setTimeouts({ script: 60000 });
    await run.waitDrawn('.deck-card');
    await drawOnce(run);  // warm-up
  }
  const ownCards = await runs.own.driver.executeScript("return document.querySelectorAll('#deck-list .deck-card').length");
  const noneCards = await runs.none.driver.executeScript("return document.querySelectorAll('#deck-list .deck-card').length");
  if (ownCards !== noneCards + 1) throw new Error(`expected one more deck card with the own deck: ${ownCards} vs ${noneCards}`);
  for (let i = 0; i < drawings; ++i) {
    for (const kind of i % 2 ? ['own', 'none'] : ['none', 'own']) times[kind].push(await drawOnce(runs[kind]));
  }
} finally {
  for (const run of Object.values(runs)) await run.quit();
}
console.log(`  no own deck: ${times.none.map((t) => t.toFixed(0)).join(' ')} ms`);
console.log(`  own deck of 10,000 cards (${(own.length / 1024).toFixed(0)} KiB): ${times.own.map((t) => t.toFixed(0)).join(' ')} ms`);
console.log(`\nDeck list with 10,000 progress entries per mode, median of ${drawings} drawings each:`);
console.log(figureLine('deck list drawn, 10,000 own cards', median(times.own), median(times.none), TARGET, 'ms'));
