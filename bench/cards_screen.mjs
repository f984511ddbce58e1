// The own decks screen with one deck of 10,000 cards: the script time of opening the deck and of
// filtering it by a search term, in Chromium, with the documents held by the test suite's
// stand-in host. Script time is what the page's JavaScript profiler saw running (scripts and their
// garbage collection), apart from idle time and the browser's own work (style, layout, paint).
// Median over several openings and searches; the target is an absolute 100 ms.
//
//   node bench/cards_screen.mjs [repetitions]     (default 9)
import { openApp } from '../tests/support/browser.mjs';
import { FAKE_BRIDGE } from '../tests/e2e/trainer-support.mjs';
import { median } from './lib/launch.mjs';
import { OWN_DECK_ID, ownDeckText, progressText } from './lib/own-decks.mjs';

const LIMIT_MS = 100;
const repetitions = Math.max(3, Number(process.argv[2]) || 9);
const files = { 'user_decks.json': ownDeckText(), 'app_data.json': progressText() };

const app = await openApp();
const page = await app.newPage({
  initScripts: [
    { content: `localStorage.setItem('vc_lang', 'en'); window.__fakeBridgeOptions = ${JSON.stringify({ files })};` },
    FAKE_BRIDGE,
  ],
});
const cdp = await page.context().newCDPSession(page);
await cdp.send('Profiler.enable');
await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
const NOT_SCRIPT = new Set(['(idle)', '(program)', '(root)']);

// Script time in ms of one action that ends when `ready` holds in the page: the profile's samples
// that fell in JavaScript. The wait for `ready` polls on animation frames, a few microseconds each.
async function scriptTime(action, ready) {
  await cdp.send('Profiler.start');
  await action();
  await page.waitForFunction(ready, null, { polling: 'raf' });
  const { profile } = await cdp.send('Profiler.stop');
  const names = new Map(profile.nodes.map((node) => [node.id, node.callFrame.functionName]));
  let micros = 0;
  profile.samples.forEach((id, i) => {
    if (!NOT_SCRIPT.has(names.get(id))) micros += profile.timeDeltas[i + 1] || 0;
  });
  return micros / 1000;
}

const opening = [];
const filtering = [];
try {
  await page.goto(`${app.url}#cards`);
  await page.waitForSelector('.own-deck-row');
  for (let i = 0; i < repetitions + 1; ++i) {
    await page.evaluate(() => { location.hash = '#cards'; });
    await page.waitForSelector('.own-deck-row');
    const open = await scriptTime(
      () => page.evaluate((id) => { location.hash = '#cards?deck=' + id; }, OWN_DECK_ID),
      () => document.querySelectorAll('#own-card-list .own-card-row').length === 100);
    // A term typed as a learner would search it, matching 11 cards (n.º 12x and n.º 12x0 to 12x9).
    const filter = await scriptTime(
      () => page.evaluate(() => {
        const search = document.getElementById('cards-search');
        search.value = `n.º 12${Math.floor(Math.random() * 10)}`;
        search.dispatchEvent(new Event('input', { bubbles: true }));
      }),
      () => /^11 of 10000 cards$/.test(document.getElementById('cards-count').textContent));
    if (i > 0) {  // the first round warms the page up
      opening.push(open);
      filtering.push(filter);
    }
  }
} finally {
  await app.close();
}
const line = (what, values) => {
  const value = median(values);
  return `${what.padEnd(40)} ${value.toFixed(1).padStart(9)} ms of script  target <= ${LIMIT_MS} ms  ${value <= LIMIT_MS ? 'met' : 'MISSED'}`;
};
console.log(`  opening: ${opening.map((t) => t.toFixed(0)).join(' ')} ms; filtering: ${filtering.map((t) => t.toFixed(0)).join(' ')} ms`);
console.log(`\nOwn decks screen, one deck of 10,000 cards, median of ${repetitions}:`);
console.log(line('opening the deck', opening));
console.log(line('filtering it by a search term', filtering));
