// The other trainer's review history laid onto this app's ladder: which interval gives which
// level, which reviews count as answers, and the entries and progress an import writes.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { ankiReviewHistory, levelForAnkiInterval } from '../../web/js/rules/anki-progress.js';

const DAY = 86400;

describe('the level of a right answer', () => {
  const cases = [
    // [interval as stored (days, or negative seconds), level]
    [-30, 1], [-60, 1], [-599, 1],
    [-600, 2], [-3600, 2], [0, 1],
    [1, 3], [3, 3], [-DAY, 3],
    [4, 4], [13, 4],
    [14, 5], [365, 5], [36500, 5],
    [Number.NaN, 1], ['7', 4],
  ];
  for (const [interval, level] of cases) {
    test(`interval ${interval} gives level ${level}`, () => assert.equal(levelForAnkiInterval(interval), level));
  }
});

describe('the history of imported cards', () => {
  const t0 = 1_700_000_000;
  const ms = (seconds) => seconds * 1000;
  const cards = [
    { deck: 'own-aaaaaaaaaa', key: 'obrigado', note: 1 },
    { deck: 'own-aaaaaaaaaa', key: 'bom dia', note: 2 },
    { deck: 'own-bbbbbbbbbb', key: 'bom dia', note: 3 },
  ];

  test('answers become entries in time order, each level from the one before', () => {
    const reviews = [
      [ms(t0 + 2 * DAY), 1, 3, 4, 1],       // good, 4 days
      [ms(t0), 1, 3, -600, 0],              // learning, 10 minutes
      [ms(t0 + DAY), 1, 1, -600, 2],        // again: back to the start
      [ms(t0 + 3 * DAY), 99, 3, 10, 1],     // a note that was not imported
    ];
    const { entries, progress } = ankiReviewHistory(reviews, cards);
    assert.deepEqual(entries.map(({ t, right, before, after }) => [t - t0, right, before, after]), [
      [0, true, 0, 2],
      [DAY, false, 2, 0],
      [2 * DAY, true, 0, 4],
    ]);
    assert.deepEqual(entries[0], { t: t0, deck: 'own-aaaaaaaaaa', card: 'obrigado', mode: 'flash', right: true, before: 0, after: 2 });
    assert.deepEqual(progress.obrigado, { lvl: 4, next: t0 + 2 * DAY + 4 * DAY });
    assert.equal(progress['bom dia'], undefined, 'a card never answered gets no progress');
  });

  test('reschedules by hand and damaged rows are no answers', () => {
    const reviews = [
      [ms(t0), 1, 0, 30, 4],           // set due by hand
      [ms(t0), 1, 3, 30, 4],           // manual kind
      [ms(t0), 1, 5, 30, 1],           // no such button
      [-1, 1, 3, 30, 1],
      [ms(t0), 1, 3],
      'not a review',
      null,
    ];
    const { entries, progress } = ankiReviewHistory(reviews, cards);
    assert.deepEqual(entries, []);
    assert.deepEqual(Object.keys(progress), []);
    assert.deepEqual(ankiReviewHistory(undefined, cards).entries, []);
  });

  test('"hard" and cram reviews count as right; a text in two decks keeps its latest answer', () => {
    const reviews = [
      [ms(t0 + 5), 3, 2, 1, 3],      // hard, in a filtered deck: 1 day
      [ms(t0), 2, 4, 20, 1],         // easy: 20 days
    ];
    const { entries, progress } = ankiReviewHistory(reviews, cards);
    assert.deepEqual(entries.map((entry) => [entry.deck, entry.right, entry.after]), [
      ['own-aaaaaaaaaa', true, 5],
      ['own-bbbbbbbbbb', true, 3],
    ]);
    assert.deepEqual(progress['bom dia'], { lvl: 3, next: t0 + 5 + DAY });
  });
});
