// What sync keeps between runs: a kept state goes on exactly as the state built from every entry,
// and a copy that is damaged, of another version or no longer matches the folder reads as none.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { decodeSyncCache, encodeSyncCache, SYNC_CACHE_VERSION } from '../../web/js/rules/sync-cache.js';
import { buildSyncedState, extendSyncedState, makeEntry, restoreSyncedState } from '../../web/js/rules/sync-merge.js';
import { answerRule } from '../../web/js/rules/scheduler.js';

const T0 = Date.UTC(2026, 11, 14, 10, 0, 0);
const rules = { answerRule };
const titles = { de: 'Küche', en: 'Kitchen', fr: 'Cuisine', it: 'Cucina' };

const entry = (device, seq, ms, op, fields) => makeEntry({ clock: { t: ms, c: 0 }, device, seq, op, ...fields });
const answer = (device, seq, ms, card, right) =>
  entry(device, seq, ms, 'answer', { deck: 'own-k', card, mode: 'flash', right, at: Math.floor(ms / 1000) });

const earlier = [
  entry('dev-a', 1, T0, 'deck.create', { deck: 'own-k', titles }),
  entry('dev-a', 2, T0 + 1000, 'card.put', { deck: 'own-k', card: '__proto__', meanings: { en: 'odd text' } }),
  entry('dev-a', 3, T0 + 2000, 'card.put', { deck: 'own-k', card: 'o garfo', meanings: { en: 'the fork' } }),
  answer('dev-b', 1, T0 + 3000, '__proto__', true),
  entry('dev-b', 2, T0 + 4000, 'card.delete', { deck: 'own-k', card: 'o garfo' }),
  entry('dev-a', 4, T0 + 5000, 'list.put', { card: 'constructor', meanings: { en: 'builder' } }),
];
const later = [
  answer('dev-a', 5, T0 + 6000, '__proto__', true),
  entry('dev-a', 6, T0 + 7000, 'card.put', { deck: 'own-k', card: 'o garfo', meanings: { en: 'the fork!' } }),
  answer('dev-b', 3, T0 + 8000, 'o garfo', false),
];

const status = {
  folder: '/sync', device: 'dev-a',
  devices: [
    { device: 'dev-a', journals: [{ file: 'journal-1.jsonl', size: 500 }], snapshot: true },
    { device: 'dev-b', journals: [{ file: 'journal-1.jsonl', size: 300 }, { file: 'journal-2.jsonl', size: 40 }], snapshot: false },
  ],
};
const kept = (state = buildSyncedState(earlier, rules), overrides = {}) => encodeSyncCache({
  folder: '/sync', device: 'dev-a',
  files: new Map([['dev-a/journal-1.jsonl', { offset: 480, size: 500 }], ['dev-b/journal-1.jsonl', { offset: 300, size: 300 }]]),
  snapshots: new Set(['dev-a']), clock: { t: T0 + 5000, c: 0 }, seq: 4, lastChange: new Map([['dev-b', T0 + 4000]]),
  state, ...overrides,
});
// The state without its history, as a kept one holds it, in plain objects to compare.
const plain = (state) => JSON.parse(JSON.stringify({ ...state, history: [] }));

describe('a kept state', () => {
  test('read back and extended, it equals the state built from every entry', () => {
    const read = decodeSyncCache(kept(), status);
    assert.equal(read.dropped, undefined);
    assert.deepEqual(plain(read.state), plain(buildSyncedState(earlier, rules)));
    const extended = extendSyncedState(read.state, later, rules);
    const whole = buildSyncedState([...earlier, ...later], rules);
    assert.deepEqual(plain(extended), plain(whole));
    // Its history holds the answers merged since it was kept, and only those.
    assert.deepEqual(extended.history, whole.history.slice(1));
    assert.deepEqual(Object.keys(extended.decks['own-k'].cards), ['__proto__', 'o garfo']);
    assert.equal(Object.getPrototypeOf(extended.decks['own-k'].cards), null);
  });

  test('an entry that belongs before what it holds is not laid over it', () => {
    const read = decodeSyncCache(kept(), status);
    const late = answer('dev-c', 1, T0 + 2500, 'o garfo', true);
    assert.equal(extendSyncedState(read.state, [late], rules), null);
  });

  test('the offsets, snapshots, clock and numbering come back as kept', () => {
    const read = decodeSyncCache(kept(), status);
    assert.deepEqual([...read.files], [
      ['dev-a/journal-1.jsonl', { offset: 480, size: 500 }], ['dev-b/journal-1.jsonl', { offset: 300, size: 300 }],
    ]);
    assert.deepEqual([...read.snapshots], ['dev-a']);
    assert.deepEqual(read.clock, { t: T0 + 5000, c: 0 });
    assert.equal(read.seq, 4);
    assert.deepEqual([...read.lastChange], [['dev-b', T0 + 4000]]);
  });
});

describe('a kept copy that reads as none', () => {
  const text = kept();
  const edited = (change) => {
    const value = JSON.parse(text);
    change(value);
    return JSON.stringify(value);
  };
  const withStatus = (change) => {
    const copy = structuredClone(status);
    change(copy);
    return copy;
  };
  const cases = [
    ['none kept', null, status, 'none kept'],
    ['cut short', text.slice(0, text.length / 2), status, 'damaged'],
    ['not an object', '[1,2]', status, 'damaged'],
    ['another version', edited((v) => { v.v = SYNC_CACHE_VERSION + 1; }), status, 'another version'],
    ['a level that is not a number', edited((v) => { v.state.progress.flash.__proto__ = { lvl: 'x', next: 0 }; }), status, 'damaged'],
    ['an offset past the length', edited((v) => { v.files['dev-b/journal-1.jsonl'] = [301, 300]; }), status, 'damaged'],
    ['a file named with a path', edited((v) => { v.files['dev-b/../x'] = [1, 1]; }), status, 'damaged'],
    ['a deck without its order', edited((v) => { delete v.state.decks['own-k'].order; }), status, 'damaged'],
    ['another sync folder', text, { ...status, folder: '/elsewhere' }, 'another folder or device'],
    ['another device (a copied data folder)', text, { ...status, device: 'dev-z' }, 'another folder or device'],
    ['a device folder gone', text, withStatus((s) => { s.devices.pop(); }), 'the folder of device dev-b is gone'],
    ['a journal gone', text, withStatus((s) => { s.devices[1].journals.shift(); }), 'dev-b/journal-1.jsonl is gone'],
    ['a journal shorter than its offset', text, withStatus((s) => { s.devices[1].journals[0].size = 120; }),
      'dev-b/journal-1.jsonl is shorter than when it was read'],
    ['a journal shorter than it was, past its offset', text, withStatus((s) => { s.devices[0].journals[0].size = 490; }),
      'dev-a/journal-1.jsonl is shorter than when it was read'],
    ['a snapshot gone', text, withStatus((s) => { s.devices[0].snapshot = false; }), 'the snapshot of device dev-a is gone'],
  ];
  for (const [name, cacheText, folderStatus, reason] of cases) {
    test(name, () => assert.deepEqual(decodeSyncCache(cacheText, folderStatus), { dropped: reason }));
  }

  test('a journal that grew, and new devices and journals, keep it', () => {
    const grown = withStatus((s) => {
      s.devices[1].journals[0].size = 900;
      s.devices.push({ device: 'dev-c', journals: [{ file: 'journal-1.jsonl', size: 10 }], snapshot: true });
    });
    assert.equal(decodeSyncCache(text, grown).dropped, undefined);
  });
});

describe('restoring a state', () => {
  test('the empty state and one of entries come back as they were', () => {
    const reset = entry('dev-b', 3, T0 + 5500, 'reset', {});
    for (const entries of [[], earlier, [...earlier, reset, ...later]]) {
      const state = buildSyncedState(entries, rules);
      assert.deepEqual(plain(restoreSyncedState(JSON.parse(JSON.stringify(state)))), plain(state));
    }
  });
  test('entries applied without a last one, or a missing part, read as none', () => {
    const state = JSON.parse(JSON.stringify(buildSyncedState(earlier, rules)));
    assert.equal(restoreSyncedState({ ...state, last: null }), null);
    assert.equal(restoreSyncedState({ ...state, list: undefined }), null);
    assert.equal(restoreSyncedState({ ...state, streakDays: ['yesterday'] }), null);
  });
});
