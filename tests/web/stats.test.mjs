// The statistics screen's counts and route, with the stored progress read through the real
// store (plain-browser runtime), so the mode's map is the one the screen would use.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { MemoryStorage, loadModules } from '../support/load-scripts.mjs';
import { computeDeckStats, mergeStoredProgress, statsActiveTab, statsRouteParams } from '../../web/js/rules/deck-stats.js';

async function load(appData = {}) {
  const localStorage = new MemoryStorage({ 'vc_app_app_data.json': JSON.stringify(appData) });
  return await loadModules(['js/platform/learner-data.js'], { localStorage });
}

// What the screen counts for a deck's cards in a mode at a given second.
async function countsFor(cards, appData, mode, nowSeconds) {
  const ctx = await load(appData);
  const progress = await ctx.run('loadAllWordProgress')(mode);
  const merged = mergeStoredProgress(cards, progress);
  const { total, perLevel, due, learned, inProgress } = computeDeckStats(merged, nowSeconds);
  return { total, perLevel: [...perLevel], due, learned, inProgress };
}

const NOW = 1_760_000_000;
const deck = (n) => Object.fromEntries(Array.from({ length: n }, (_, i) => [`Frase ${i}`, { en: `phrase ${i}`, lvl: 0, next: 0 }]));

describe('statistics counts', () => {
  test('a deck never studied: everything new and due', async () => {
    assert.deepEqual(await countsFor(deck(5), {}, 'flash', NOW), {
      total: 5, perLevel: [5, 0, 0, 0, 0, 0], due: 5, learned: 0, inProgress: 0,
    });
  });

  test('a card answered right seconds ago is in progress and not due until its minute has passed', async () => {
    const appData = { word_progress: { 'Frase 1': { lvl: 1, next: NOW + 55 } } };
    const expected = { total: 3, perLevel: [2, 1, 0, 0, 0, 0], due: 2, learned: 0, inProgress: 1 };
    assert.deepEqual(await countsFor(deck(3), appData, 'flash', NOW), expected);
    assert.equal((await countsFor(deck(3), appData, 'flash', NOW + 55)).due, 3, 'due at its due second');
  });

  test('cards whose texts are names of the object prototype are counted with their progress', async () => {
    // JSON as the documents hold it, so that "__proto__" is a key of its own on both sides.
    const cards = JSON.parse('{"__proto__":{"en":"x","lvl":0,"next":0},"constructor":{"en":"y","lvl":0,"next":0}}');
    const appData = JSON.parse(`{"word_progress":{"__proto__":{"lvl":5,"next":${NOW + 1e6}}}}`);
    assert.deepEqual(await countsFor(cards, appData, 'flash', NOW), {
      total: 2, perLevel: [1, 0, 0, 0, 0, 1], due: 1, learned: 1, inProgress: 0,
    });
  });

  test('levels above 5 count as mastered and learned', async () => {
    const appData = { word_progress: { 'Frase 0': { lvl: 7, next: NOW + 1e6 }, 'Frase 1': { lvl: 5, next: NOW + 1e6 } } };
    assert.deepEqual(await countsFor(deck(4), appData, 'flash', NOW), {
      total: 4, perLevel: [2, 0, 0, 0, 0, 2], due: 2, learned: 2, inProgress: 0,
    });
  });

  test('the writing tab sees only writing progress: a card studied with flash cards is new and due there', async () => {
    const appData = { word_progress: { 'Frase 0': { lvl: 3, next: NOW + 86400 } } };
    assert.deepEqual(await countsFor(deck(2), appData, 'write', NOW), {
      total: 2, perLevel: [2, 0, 0, 0, 0, 0], due: 2, learned: 0, inProgress: 0,
    });
    assert.deepEqual((await countsFor(deck(2), appData, 'flash', NOW)).perLevel, [1, 0, 0, 1, 0, 0]);
  });

  test('an unknown mode counts the flash-card progress', async () => {
    const appData = { word_progress: { 'Frase 0': { lvl: 2, next: NOW + 600 } }, word_progress_write: {} };
    assert.deepEqual((await countsFor(deck(2), appData, 'spelling', NOW)).perLevel, [1, 0, 1, 0, 0, 0]);
  });

  test('stored progress replaces both the deck\'s level and due time', async () => {
    const cards = { a: { lvl: 5, next: NOW + 999 }, b: { lvl: 4, next: NOW + 999 } };
    const appData = { word_progress: { a: { lvl: 0, next: 0 } } };
    assert.deepEqual(await countsFor(cards, appData, 'flash', NOW), {
      total: 2, perLevel: [1, 0, 0, 0, 1, 0], due: 1, learned: 0, inProgress: 1,
    });
  });

  test('cards with missing fields count as level 0 and due; an empty deck counts nothing', async () => {
    assert.deepEqual(await countsFor({ a: {}, b: { en: 'x' } }, {}, 'flash', NOW), {
      total: 2, perLevel: [2, 0, 0, 0, 0, 0], due: 2, learned: 0, inProgress: 0,
    });
    assert.deepEqual(await countsFor({}, {}, 'flash', NOW), {
      total: 0, perLevel: [0, 0, 0, 0, 0, 0], due: 0, learned: 0, inProgress: 0,
    });
  });
});

describe('statistics route', () => {
  const params = (fragment) => ({ ...statsRouteParams(fragment) });
  const active = statsActiveTab;

  const routes = [
    ['#stats?deck=a1', { deck: 'a1', mode: 'flash' }, 'flash'],
    ['#stats?deck=a1&mode=write', { deck: 'a1', mode: 'write' }, 'write'],
    ['#stats?deck=a1&mode=flash', { deck: 'a1', mode: 'flash' }, 'flash'],
    ['#stats?deck=a1&mode=spelling', { deck: 'a1', mode: 'spelling' }, null],
    ['#stats?mode=write', { deck: '', mode: 'write' }, 'write'],
    ['#stats', { deck: '', mode: 'flash' }, 'flash'],
  ];
  for (const [fragment, expected, tab] of routes) {
    test(`${fragment} → deck "${expected.deck}", mode ${expected.mode}, tab ${tab}`, () => {
      assert.deepEqual(params(fragment), expected);
      assert.equal(active(expected.mode), tab);
    });
  }

  test('the level labels follow the interface language', async () => {
    const screen = await loadModules(['js/screens/stats.js'], { localStorage: new MemoryStorage({ vc_lang: 'en' }) });
    assert.deepEqual([...screen.run('getLevelLabels')()], ['New', '1 Min', '10 Min', '1 Day', '4 Days', 'Mastered']);
  });
});
