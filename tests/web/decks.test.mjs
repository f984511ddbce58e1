// The deck list's rules: the progress percentage and the order of the decks, on small fixtures
// and on the shipped content.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { MemoryStorage, loadModules } from '../support/load-scripts.mjs';
import { WEB_ROOT } from '../support/static-server.mjs';

// Content reads answered from web/ on disk, the way the page's fetch would answer them.
async function readContentJSON(relative) {
  return JSON.parse(fs.readFileSync(path.join(WEB_ROOT, relative), 'utf8'));
}

// The page's fetch of content, answered from web/ on disk.
async function fetchFromDisk(relative) {
  const file = path.join(WEB_ROOT, relative);
  if (!fs.existsSync(file)) return { ok: false, status: 404 };
  return { ok: true, status: 200, text: async () => fs.readFileSync(file, 'utf8') };
}

async function load(globals = {}) {
  return await loadModules(['js/platform/learner-data.js', 'js/rules/own-decks.js', 'js/screens/decks.js'], { fetch: fetchFromDisk, ...globals });
}

const cardsAtLevels = (...levels) =>
  Object.fromEntries(levels.map((lvl, i) => [`card ${i}`, { en: `meaning ${i}`, lvl, next: 0 }]));

describe('deckPercentage', async () => {
  const percentage = (await load()).run('deckPercentage');

  const eight = cardsAtLevels(0, 0, 0, 0, 0, 0, 0, 0);
  const cases = [
    {
      name: '8 cards, one stored at level 5: 12.5 rounds up to 13',
      keys: Object.keys(eight), cards: eight, progress: { 'card 3': { lvl: 5, next: 9 } }, expected: 13,
    },
    {
      name: 'a stored level of 7 counts as mastered',
      keys: Object.keys(eight), cards: eight,
      progress: { 'card 0': { lvl: 7, next: 9 }, 'card 1': { lvl: 4, next: 9 } }, expected: 13,
    },
    {
      name: 'the stored level replaces the deck\'s own',
      keys: ['a', 'b'], cards: { a: { lvl: 5 }, b: { lvl: 5 } }, progress: { a: { lvl: 0, next: 0 } }, expected: 50,
    },
    {
      name: 'without stored progress the deck\'s own level counts',
      keys: ['a', 'b', 'c'], cards: { a: { lvl: 6 }, b: { lvl: 1 }, c: {} }, progress: {}, expected: 33,
    },
    { name: 'a deck without cards shows 0', keys: [], cards: {}, progress: {}, expected: 0 },
    {
      name: 'two of three mastered: 66.7 rounds to 67',
      keys: ['a', 'b', 'c'], cards: {}, progress: { a: { lvl: 5 }, b: { lvl: 9 } }, expected: 67,
    },
    {
      name: 'a personal-list word in no deck counts at its stored level',
      keys: ['only mine', 'other'], cards: {}, progress: { 'only mine': { lvl: 5, next: 1 } }, expected: 50,
    },
    {
      name: 'a personal-list word in no deck and never studied counts at level 0',
      keys: ['only mine'], cards: {}, progress: {}, expected: 0,
    },
  ];
  for (const { name, keys, cards, progress, expected } of cases) {
    test(name, () => assert.equal(percentage(keys, cards, progress), expected));
  }

  test('progress earned only in the writing mode leaves the percentage at 0', async () => {
    // Through the real store in the plain-browser runtime: the deck list asks for no mode.
    const appData = { word_progress_write: Object.fromEntries(Object.keys(eight).map((k) => [k, { lvl: 5, next: 1 }])) };
    const ctx = await load({ localStorage: new MemoryStorage({ 'vc_app_app_data.json': JSON.stringify(appData) }) });
    const flashProgress = await ctx.run('loadAllWordProgress')();
    assert.equal(ctx.run('deckPercentage')(Object.keys(eight), eight, flashProgress), 0);
  });
});

describe('orderDeckEntries', async () => {
  const order = (await load()).run('orderDeckEntries');
  const entry = (id, sort, position, isPersonal = false) => ({ id, sort, position, isPersonal });
  const ids = (entries) => entries.map((e) => e.id);

  // Catalogue order with the personal list last, as shipped.
  const catalogue = [
    entry('b1', 1, 0), entry('b2', 1, 1), entry('c', 3, 2), entry('d', 4, 3),
    entry('e', 5, 4), entry('f', 7, 5), entry('user_custom', -1, 6, true),
  ];

  test('without a stored order: by sort value, equal values in catalogue order', () => {
    assert.deepEqual(ids(order(catalogue, {})), ['user_custom', 'b1', 'b2', 'c', 'd', 'e', 'f']);
  });

  test('a stored order decides, the personal list stays first whatever its stored position', () => {
    const stored = { f: 0, e: 1, d: 2, c: 3, b2: 4, b1: 5, user_custom: 6 };
    assert.deepEqual(ids(order(catalogue, stored)), ['user_custom', 'f', 'e', 'd', 'c', 'b2', 'b1']);
  });

  test('a deck missing from the stored order ranks by its sort value on the same scale', () => {
    // After one move every deck on screen was stored; then a deck with sort value 8 arrives.
    const stored = { user_custom: 0, b2: 1, b1: 2, c: 3, d: 4, e: 5, f: 6 };
    const withNew = [...catalogue, entry('new', 8, 7)];
    assert.deepEqual(ids(order(withNew, stored)), ['user_custom', 'b2', 'b1', 'c', 'd', 'e', 'f', 'new']);
    // Stored positions of 8 and above fall below it; an equal rank keeps catalogue order.
    const longer = { user_custom: 0, b2: 1, b1: 2, c: 3, d: 4, e: 8, f: 9 };
    assert.deepEqual(ids(order(withNew, longer)), ['user_custom', 'b2', 'b1', 'c', 'd', 'e', 'new', 'f']);
  });

  test('a deck without sort value (999) goes last without a stored order', () => {
    const entries = [entry('x', 999, 0), entry('y', 2, 1), entry('z', 999, 2)];
    assert.deepEqual(ids(order(entries, {})), ['y', 'x', 'z']);
  });

  test('the input is left as it was', () => {
    const copy = catalogue.map((e) => ({ ...e }));
    order(catalogue, { f: 0 });
    assert.deepEqual(catalogue, copy);
  });
});

describe('the shipped decks', () => {
  test('without a stored order they read, in English, in the documented order', async () => {
    const ctx = await load();
    const catalogue = await readContentJSON('data/flashcards/index.json');
    const entries = await Promise.all(catalogue.decks.map((item, position) =>
      ctx.run('buildDeckEntry')(ctx.run('deckIdFromFile')(item.file), position, {
        lang: 'en', progress: {}, personalKeys: [], fallbackTitle: item.title, withPersonal: true, withInfo: true,
      })));
    const ordered = ctx.run('orderDeckEntries')(entries, {});
    assert.deepEqual(ordered.map((e) => e.title), [
      'My Words', 'Small talk Phrases', 'EU/PT Check', 'A1 Vocabulary (Extended)', 'Test',
      'Shopping in Portugal', 'Love & Relationships',
    ]);
    assert.deepEqual(ordered.filter((e) => e.info.trim()).map((e) => e.id), ['compras', 'love']);
    assert.ok(ordered.every((e) => e.percentage === 0));
  });

  test('a deck whose file cannot be read is listed with its catalogue title, sort 999 and 0 %', async () => {
    const ctx = await load({ fetch: async () => ({ ok: false, status: 404 }) });
    const entry = await ctx.run('buildDeckEntry')('gone', 3, {
      lang: 'en', progress: {}, personalKeys: ['x'], fallbackTitle: 'Gone deck', withPersonal: true, withInfo: true,
    });
    assert.deepEqual({ ...entry }, {
      id: 'gone', title: 'Gone deck', sort: 999, percentage: 0, isPersonal: false, info: '', position: 3,
    });
  });
});

describe('deck texts', async () => {
  const ctx = await load();
  const title = ctx.run('deckDisplayTitle');
  const info = ctx.run('deckInfoText');

  test('title: interface language, else German, else the deck id', () => {
    const metadata = { titles: { de: 'Einkaufen', en: 'Shopping' } };
    assert.equal(title(metadata, 'compras', 'en'), 'Shopping');
    assert.equal(title(metadata, 'compras', 'fr'), 'Einkaufen');
    assert.equal(title({ titles: { fr: 'Courses' } }, 'compras', 'it'), 'compras');
    assert.equal(title(null, 'compras', 'en'), 'compras');
  });

  test('info: the language\'s entry with no fallback, or one text for all', () => {
    assert.equal(info({ info: { de: '<p>Hallo</p>' } }, 'de'), '<p>Hallo</p>');
    assert.equal(info({ info: { de: '<p>Hallo</p>' } }, 'en'), '');
    assert.equal(info({ info: '<p>all</p>' }, 'it'), '<p>all</p>');
    assert.equal(info({ info: 42 }, 'en'), '');
    assert.equal(info({}, 'en'), '');
  });
});
