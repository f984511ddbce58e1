// The answer path: in the real app, the time from the key press that answers a flip card to the
// next card drawn, median over 30 answers, with an AppData document holding 10,000 and 100,000
// progress entries per mode against the same with an empty document, all in one run. The decks' own cards are not among
// the 10,000, so both sessions consist of never-studied cards and draw the same kind of screen.
//
//   xvfb-run -a node bench/answer_path.mjs [answers] [--trace]     (default 30)
//
// --trace also prints, per condition, the median start and duration (ms after the key press) of
// each traced function on the answer path. --muted switches the sound effects off first (through
// the learner's own setting), to see what they cost; the figure is measured with sound on. A second
// figure is the CPU time that the app's process tree spent per answer (WebDriver's polling included,
// alike for both), which a loaded machine does not inflate as it does the wall time.
import { cpuSeconds, figureLine, launch, median } from './lib/launch.mjs';
import { largeAppData } from './lib/profiles.mjs';
import { answerCards, openSession, traceAnswerPath } from './lib/trainer.mjs';

// An answer is one appended journal line whatever the document's size.
const TARGET = 1.2;
const answers = Math.max(1, Number(process.argv.slice(2).find((a) => /^\d+$/.test(a))) || 30);
const tracing = process.argv.includes('--trace');
const muted = process.argv.includes('--muted');
const DECK = 'a1';  // 200 cards: a session of all of them has a next card after each of 30 answers
const LIMIT = 200;

function printTrace(label, trace) {
  const byName = new Map();
  for (const answer of trace) {
    for (const call of answer.calls) {
      if (!byName.has(call.name)) byName.set(call.name, []);
      byName.get(call.name).push(call);
    }
  }
  console.log(`  trace, ${label}: median start and duration after the key press, calls per answer`);
  for (const [name, calls] of [...byName].sort((a, b) => median(a[1].map((c) => c.start)) - median(b[1].map((c) => c.start)))) {
    console.log(`    ${name.padEnd(30)} start ${median(calls.map((c) => c.start)).toFixed(1).padStart(8)} ms  ` +
      `took ${median(calls.map((c) => c.ms)).toFixed(1).padStart(8)} ms  x${(calls.length / trace.length).toFixed(1)}`);
  }
}

async function timeAnswers(label, seed) {
  const run = await launch('app', { seed });
  try {
    await run.waitDrawn('.deck-card');
    if (muted) await run.driver.executeScript("localStorage.setItem('vc_settings', JSON.stringify({ muted: true }));");
    await openSession(run, DECK, LIMIT);
    const trace = tracing ? [] : null;
    if (tracing) await traceAnswerPath(run);
    const cpuBefore = cpuSeconds(run.tree());
    const times = await answerCards(run, answers, trace);
    const cpuMs = ((cpuSeconds(run.tree()) - cpuBefore) * 1000) / times.length;
    if (tracing) printTrace(label, trace);
    return { times, cpuMs };
  } finally {
    await run.quit();
  }
}

const empty = await timeAnswers('empty document', {});
console.log(`  empty document: ${empty.times.map((t) => t.toFixed(0)).join(' ')} ms`);
const sized = [];
for (const entries of [10000, 100000]) {
  const label = `${entries.toLocaleString('en')} entries per mode`;
  const document = largeAppData(entries);
  const result = await timeAnswers(label, { 'app_data.json': document });
  console.log(`  ${label} (${(document.length / 1024).toFixed(0)} KiB): ${result.times.map((t) => t.toFixed(0)).join(' ')} ms`);
  sized.push({ label, result });
}
console.log(`\nAnswer path, median of ${answers} answers each:`);
for (const { label, result } of sized) {
  console.log(figureLine(`next card drawn, ${label}`, median(result.times), median(empty.times), TARGET, 'ms'));
  // On a loaded machine the wall time waits for other programs; the CPU time spent by the app's
  // processes (host, web process, network process) does not, and shows the same work.
  console.log(figureLine(`CPU per answer, ${label}`, result.cpuMs, empty.cpuMs, TARGET, 'ms'));
}
