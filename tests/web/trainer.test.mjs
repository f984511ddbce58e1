// Loading a deck with the stored progress laid over it, and gathering the personal deck's cards
// from the catalogue's decks, against content and storage stand-ins.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadModules, MemoryStorage } from '../support/load-scripts.mjs';

const plain = (value) => JSON.parse(JSON.stringify(value));
const card = (de, extra = {}) => ({ de, en: de + ' (en)', lvl: 0, next: 0, ...extra });

// Content by path: an object is served as its JSON text, a string as it stands, absent is missing.
async function trainer({ content = {}, progress = {}, customList = [], lang = 'en' } = {}) {
  const reads = [];
  const fetch = async (path) => {
    reads.push(path);
    if (!(path in content)) return { ok: false, status: 404 };
    const value = content[path];
    return { ok: true, status: 200, text: async () => (typeof value === 'string' ? value : JSON.stringify(value)) };
  };
  // The progress, the personal list and the language as the browser runtime stores them.
  const localStorage = new MemoryStorage({
    'vc_app_app_data.json': JSON.stringify({ word_progress: progress.flash || {}, word_progress_write: progress.write || {} }),
    'vc_app_user_custom.json': JSON.stringify(customList),
    vc_lang: lang,
  });
  const ctx = await loadModules(['js/vendor/md5.min.js', 'js/rules/scheduler.js', 'js/screens/trainer.js'], { fetch, localStorage });
  return { run: ctx.run, reads };
}

const CATALOGUE = { decks: [{ file: 'a.json' }, { file: 'missing.json' }, { file: 'b.json' }, { file: 'user_custom.json' }] };
const DECK_A = { _metadata: { titles: { de: 'A-de', fr: 'A-fr' } }, items: { 'x': card('X-a'), 'shared': card('S-a') } };
const DECK_B = { items: { 'shared': card('S-b'), 'y': card('Y-b'), 'z': card('Z-b') } };
const CONTENT = {
  'data/flashcards/index.json': CATALOGUE,
  'data/flashcards/a.json': DECK_A,
  'data/flashcards/b.json': DECK_B,
  'data/flashcards/user_custom.json': { _metadata: { titles: { en: 'Mine' } }, items: { 'ignored': card('I') } },
};

describe('loadDeckData', () => {
  test('lays the stored progress of the mode over the cards, in deck order', async () => {
    const { run } = await trainer({
      content: CONTENT,
      progress: { flash: { shared: { lvl: 7, next: 123 }, other: { lvl: 1, next: 1 } }, write: { x: { lvl: 2, next: 9 } } },
    });
    const flash = plain(await run('loadDeckData')('a', 'flash'));
    assert.deepEqual(Object.keys(flash.items), ['x', 'shared']);
    assert.deepEqual([flash.items.shared.lvl, flash.items.shared.next, flash.items.x.lvl], [7, 123, 0]);
    const write = plain(await run('loadDeckData')('a', 'write'));
    assert.deepEqual([write.items.x.lvl, write.items.x.next, write.items.shared.lvl], [2, 9, 0]);
  });

  const titles = [
    ['the interface language', 'fr', 'a', 'A-fr'],
    ['German when the language has none', 'it', 'a', 'A-de'],
    ['the deck id without metadata', 'en', 'b', 'b'],
  ];
  for (const [label, lang, deck, expected] of titles) {
    test(`title: ${label}`, async () => {
      const { run } = await trainer({ content: CONTENT, lang });
      assert.equal((await run('loadDeckData')(deck, 'flash')).title, expected);
    });
  }

  test('a document without items is a bare card map', async () => {
    const { run } = await trainer({ content: { 'data/flashcards/bare.json': { 'olá': card('Hallo') } } });
    const data = plain(await run('loadDeckData')('bare', 'flash'));
    assert.deepEqual(Object.keys(data.items), ['olá']);
    assert.deepEqual(data.metadata, { titles: {} });
  });

  const failures = [
    ['a missing deck', {}],
    ['a deck that is not JSON', { 'data/flashcards/bad.json': '{"items": ' }],
  ];
  for (const [label, content] of failures) {
    test(`fails for ${label}`, async () => {
      const { run } = await trainer({ content });
      await assert.rejects(run('loadDeckData')('bad', 'flash'));
    });
  }

  test('the personal deck takes its cards from the list, not from its own document', async () => {
    const { run } = await trainer({ content: CONTENT, customList: ['z', 'x'] });
    const data = plain(await run('loadDeckData')('user_custom', 'flash'));
    assert.deepEqual(Object.keys(data.items), ['x', 'z']);
    assert.equal(data.title, 'Mine');
  });

  test('the deck id cannot leave the deck folder', async () => {
    const { run, reads } = await trainer({ content: CONTENT });
    await assert.rejects(run('loadDeckData')('../../secret', 'flash'));
    // Besides the catalogue (read to tell shipped decks from own ones), the one read is the
    // encoded name inside the deck folder.
    assert.deepEqual(reads.filter((path) => path !== 'data/flashcards/index.json'), ['data/flashcards/..%2F..%2Fsecret.json']);
  });
});

describe('buildPersonalListItems', () => {
  test('orders by the first deck holding each key, then by list order; unknown keys are left out', async () => {
    const { run } = await trainer({ content: CONTENT });
    const items = plain(await run('buildPersonalListItems')(['z', 'nowhere', 'shared', 'y', 'x']));
    assert.deepEqual(Object.keys(items), ['shared', 'x', 'z', 'y']);
    assert.equal(items.shared.de, 'S-a', 'a shared text takes the earlier deck\'s translations');
  });

  test('an empty list reads nothing', async () => {
    const { run, reads } = await trainer({ content: CONTENT });
    assert.deepEqual(plain(await run('buildPersonalListItems')([])), {});
    assert.deepEqual(reads, []);
  });

  const broken = [
    ['the catalogue cannot be read', { ...CONTENT, 'data/flashcards/index.json': undefined }],
    ['a deck is not valid JSON', { ...CONTENT, 'data/flashcards/b.json': '{ nope' }],
  ];
  for (const [label, content] of broken) {
    test(`an empty deck when ${label}`, async () => {
      const present = Object.fromEntries(Object.entries(content).filter(([, v]) => v !== undefined));
      const { run } = await trainer({ content: present });
      assert.deepEqual(plain(await run('buildPersonalListItems')(['x', 'y'])), {});
    });
  }
});
