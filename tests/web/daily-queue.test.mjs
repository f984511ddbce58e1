// Daily study under the adaptive scheduler: the order of today's queue, the allowance of new
// cards and the sessions taken from the queue.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as fsrs from '../../web/js/vendor/ts-fsrs.js';
import { composeDailySession, dailyQueue, newCardsStartedToday } from '../../web/js/rules/daily-queue.js';
import { createMemoryModel } from '../../web/js/rules/memory-model.js';

const DAY = 86400;
const NOW = Date.UTC(2026, 2, 10, 9) / 1000;

// A deck in deck order; `r` is the recall the stand-in model predicts for a studied card.
const deck = {
  new1: {},
  dueSure: { lvl: 5, next: NOW - DAY, r: 0.95 },
  later: { lvl: 4, next: NOW + DAY, r: 0.99 },
  dueShaky: { lvl: 3, next: NOW - 10, r: 0.6 },
  new2: { lvl: 0, next: 0 },
  dueNow: { lvl: 4, next: NOW, r: 0.8 },
  ladderOnly: { lvl: 2, next: NOW - 600 },
  new3: { lvl: 0 },
};
const recall = (card) => (typeof card.r === 'number' ? card.r : null);

describe("today's queue", () => {
  test('due cards first, least likely recalled first, then never-studied cards in deck order', () => {
    const queue = dailyQueue(deck, { now: NOW, recall });
    // A card without memory (studied only on the ladder) is the least known of all.
    assert.deepEqual(queue.due, ['ladderOnly', 'dueShaky', 'dueNow', 'dueSure']);
    assert.deepEqual(queue.fresh, ['new1', 'new2', 'new3']);
    assert.deepEqual(queue.queue, [...queue.due, ...queue.fresh]);
  });

  test('equal recall: the earlier due time first, then deck order', () => {
    const items = { c: { next: NOW - 5, r: 0.7 }, a: { next: NOW - 9, r: 0.7 }, b: { next: NOW - 5, r: 0.7 }, d: { next: NOW - 9, r: 0.5 } };
    assert.deepEqual(dailyQueue(items, { now: NOW, recall }).due, ['d', 'a', 'c', 'b']);
  });

  test('with the real model, the card answered longest ago among equals comes first', async () => {
    const model = await createMemoryModel(fsrs);
    const answered = (daysAgo) => model.answer(model.answer(null, true, NOW - (daysAgo + 3) * DAY), true, NOW - daysAgo * DAY);
    const items = { recent: answered(16), oldest: answered(40), middle: answered(25), notDue: answered(0) };
    const queue = dailyQueue(items, { now: NOW, recall: model.recall });
    assert.deepEqual(queue.due, ['oldest', 'middle', 'recent']);
    assert.ok(model.recall(items.oldest, NOW) < model.recall(items.recent, NOW));
  });

  const allowances = [
    // [new cards a day, already started today, new cards in the queue]
    [20, 0, 3], [2, 0, 2], [20, 18, 2], [20, 19, 1], [20, 20, 0], [20, 35, 0], [0, 0, 0],
  ];
  for (const [newCardsPerDay, newStartedToday, count] of allowances) {
    test(`${newCardsPerDay} new a day, ${newStartedToday} started: ${count} new`, () => {
      const queue = dailyQueue(deck, { now: NOW, recall, newCardsPerDay, newStartedToday });
      assert.deepEqual(queue.fresh, ['new1', 'new2', 'new3'].slice(0, count));
      assert.equal(queue.due.length, 4, 'due cards are never held back by the allowance');
    });
  }

  test('the allowance is 20 new cards a day unless set', () => {
    const many = Object.fromEntries(Array.from({ length: 30 }, (_, i) => [`w${i}`, {}]));
    assert.equal(dailyQueue(many, { now: NOW, recall }).fresh.length, 20);
  });
});

describe('new cards started today', () => {
  const at = (daysAgo, hour) => Date.UTC(2026, 2, 10 - daysAgo, hour) / 1000;
  const entry = (t, card, mode = 'flash') => ({ t, deck: 'a1-basics', card, mode, right: true, before: 0, after: 1 });
  const log = [
    entry(at(0, 8), 'hoje'),
    entry(at(0, 8), 'hoje'),                // asked again in the same session: one card
    entry(at(1, 23), 'ontem'),
    entry(at(0, 7), 'ontem'),               // first answered yesterday: not new today
    entry(at(0, 0), 'meia-noite'),
    entry(at(0, 9), 'escrita', 'write'),    // the other mode
    entry(at(0, 6), 'outro baralho'),
  ];

  const cases = [
    ['flash, every deck', 'flash', null, 3],
    ['flash, one deck\'s cards', 'flash', ['hoje', 'ontem'], 1],
    ['write', 'write', null, 1],
  ];
  for (const [name, mode, keys, count] of cases) {
    test(name, () => assert.equal(newCardsStartedToday(log, mode, NOW, keys), count));
  }

  test('tomorrow none of them is new', () => assert.equal(newCardsStartedToday(log, 'flash', NOW + DAY), 0));
});

describe('a session taken from the queue', () => {
  // 12 due cards with falling recall and 40 never studied, interleaved in deck order.
  const items = {};
  for (let i = 0; i < 40; i++) {
    items[`new${i}`] = {};
    if (i < 12) items[`due${i}`] = { lvl: 4, next: NOW - DAY, r: 0.9 - i / 100 };
  }
  const dueOrder = Array.from({ length: 12 }, (_, i) => `due${11 - i}`);
  const newOrder = Array.from({ length: 20 }, (_, i) => `new${i}`);
  const sizes = [
    [10, dueOrder.slice(0, 10)],
    [20, [...dueOrder, ...newOrder.slice(0, 8)]],
    [30, [...dueOrder, ...newOrder.slice(0, 18)]],
    [Infinity, [...dueOrder, ...newOrder]],
  ];
  for (const [limit, cards] of sizes) {
    test(`a session of ${limit === Infinity ? 'all' : limit}`, () => {
      const session = composeDailySession(items, limit, null, { now: NOW, recall });
      assert.deepEqual(session.sessionCards, cards);
      assert.deepEqual(session.wordKeys, [...dueOrder, ...newOrder]);
      assert.deepEqual([session.history, session.ignore], [[], []]);
    });
  }

  test('an open session is resumed as stored, without the cards the deck no longer holds', () => {
    const stored = { cardIds: ['new30', 'gone', 'due3'], history: ['new30'], ignore: ['due3'] };
    const session = composeDailySession(items, 10, stored, { now: NOW, recall });
    assert.deepEqual(session.sessionCards, ['new30', 'due3']);
    assert.deepEqual([session.history, session.ignore], [['new30'], ['due3']]);
  });
});
