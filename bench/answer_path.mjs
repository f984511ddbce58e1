// The answer path: in the real app, the time from the key press that answers a flip card to the
// next card drawn, median over 30 answers, with an AppData document holding 10,000 progress
// entries per mode against the same with an empty document. The decks' own cards are not among
// the 10,000, so both sessions consist of never-studied cards and draw the same kind of screen.
//
//   xvfb-run -a node bench/answer_path.mjs [answers]     (default 30)
import { figureLine, launch, median } from './lib/launch.mjs';
import { answerCards, openSession } from './lib/trainer.mjs';

const TARGET = 1.5;
const answers = Math.max(1, Number(process.argv[2]) || 30);
const DECK = 'a1';  // 200 cards: a session of all of them has a next card after each of 30 answers
const LIMIT = 200;

// Compact JSON, as the page itself stores it.
function largeAppData() {
  const progress = {}, progressWrite = {};
  for (let i = 0; i < 10000; ++i) {
    const key = `palavra de exemplo n.º ${i}`;
    progress[key] = { lvl: i % 9, next: 1765800000 + i * 37 };
    progressWrite[key] = { lvl: (i + 4) % 9, next: 1765800000 + i * 53 };
  }
  return JSON.stringify({ word_progress: progress, word_progress_write: progressWrite });
}

async function timeAnswers(seed) {
  const run = await launch('app', { seed });
  try {
    await run.waitDrawn('.deck-card');
    await openSession(run, DECK, LIMIT);
    return await answerCards(run, answers);
  } finally {
    await run.quit();
  }
}

const large = largeAppData();
const empty = await timeAnswers({});
console.log(`  empty document: ${empty.map((t) => t.toFixed(0)).join(' ')} ms`);
const full = await timeAnswers({ 'app_data.json': large });
console.log(`  10,000 entries per mode (${(large.length / 1024).toFixed(0)} KiB): ${full.map((t) => t.toFixed(0)).join(' ')} ms`);
console.log(`\nAnswer path, median of ${answers} answers each:`);
console.log(figureLine('key press to the next card drawn', median(full), median(empty), TARGET, 'ms'));
