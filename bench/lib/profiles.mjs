// Learner data as years of study leave it, for the benchmarks that seed a profile: an AppData
// document with many progress entries and a long review log, as compact JSON as the page writes.

// progress entries in each mode; the keys are not cards of any shipped deck, so the decks' own
// cards stay never-studied and every condition draws the same screens.
export function largeAppData(entries) {
  const progress = {};
  const progressWrite = {};
  for (let i = 0; i < entries; ++i) {
    const key = `palavra de exemplo n.º ${i}`;
    progress[key] = { lvl: i % 9, next: 1765800000 + i * 37 };
    progressWrite[key] = { lvl: (i + 4) % 9, next: 1765800000 + i * 53 };
  }
  return JSON.stringify({ word_progress: progress, word_progress_write: progressWrite });
}

// A review log of `count` answers spread over four years, with the card keys and decks of real study.
export function studiedLog(count) {
  const now = Math.floor(Date.now() / 1000);
  const lines = [];
  for (let i = 0; i < count; i++) {
    const t = now - Math.floor(((count - i) / count) * 4 * 365 * 86400);
    lines.push(JSON.stringify({
      t, deck: i % 3 ? 'a1' : 'smalltalk', card: `palavra de exemplo n.º ${i % 5000}`, mode: i % 4 ? 'flash' : 'write',
      right: i % 5 !== 0, before: i % 6, after: i % 5 ? (i % 6) + 1 : 0,
    }));
  }
  return lines.join('\n') + '\n';
}
