// Between the learner's documents and the sync journal: the operations a change of a document
// stands for, what a joining device brings, and how merged states change another device's
// documents, so that two devices end with the same own decks, list and progress.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  ownDecksOperations, personalListOperations, joiningOperations, progressChanges, applyProgressChanges,
  applyOwnDeckChanges, applyPersonalListChanges, answersToLog, streakWithDays, answerOperation,
  recordingsToFollow, decksGone,
} from '../../web/js/rules/sync-apply.js';
import { buildSyncedState, makeEntry } from '../../web/js/rules/sync-merge.js';
import { answerRule } from '../../web/js/rules/scheduler.js';

const T0 = Date.UTC(2026, 11, 14, 10, 0, 0);
const rules = { answerRule };

const titles = (title) => ({ de: title, en: title, fr: title, it: title });
const card = (en) => ({ en, lvl: 0, next: 0 });
const deck = (title, sort, items) => ({ _metadata: { titles: titles(title), sort }, items });

// The entries of one device for a list of operations, one millisecond apart.
function entriesOf(device, operations, startMs = T0, firstSeq = 1) {
  return operations.map((operation, index) => makeEntry({
    clock: { t: startMs + index, c: 0 }, device, seq: firstSeq + index, ...operation,
  }));
}

const kitchen = deck('Kitchen', 0, { 'a colher': card('the spoon'), 'o garfo': card('the fork') });

describe('operations of an own decks change', () => {
  const cases = [
    ['nothing changed', { 'own-a': kitchen }, { 'own-a': kitchen }, []],
    ['a new deck with its cards', {}, { 'own-a': kitchen }, [
      { op: 'deck.create', deck: 'own-a', titles: titles('Kitchen') },
      { op: 'card.put', deck: 'own-a', card: 'a colher', meanings: { en: 'the spoon' } },
      { op: 'card.put', deck: 'own-a', card: 'o garfo', meanings: { en: 'the fork' } },
    ]],
    ['a renamed deck', { 'own-a': kitchen }, { 'own-a': { ...kitchen, _metadata: { titles: titles('Cozinha'), sort: 0 } } }, [
      { op: 'deck.rename', deck: 'own-a', titles: titles('Cozinha') },
    ]],
    ['a card text edited in its place', { 'own-a': kitchen },
      { 'own-a': deck('Kitchen', 0, { 'a colher': card('the spoon'), 'o garfo!': card('the fork') }) }, [
        { op: 'card.rename', deck: 'own-a', card: 'o garfo', to: 'o garfo!' },
      ]],
    ['a meaning edited', { 'own-a': kitchen },
      { 'own-a': deck('Kitchen', 0, { 'a colher': card('spoon'), 'o garfo': card('the fork') }) }, [
        { op: 'card.put', deck: 'own-a', card: 'a colher', meanings: { en: 'spoon' } },
      ]],
    ['a card deleted', { 'own-a': kitchen }, { 'own-a': deck('Kitchen', 0, { 'o garfo': card('the fork') }) }, [
      { op: 'card.delete', deck: 'own-a', card: 'a colher' },
    ]],
    ['cards moved', { 'own-a': kitchen },
      { 'own-a': deck('Kitchen', 0, { 'o garfo': card('the fork'), 'a colher': card('the spoon') }) }, [
        { op: 'card.order', deck: 'own-a', cards: ['o garfo', 'a colher'] },
      ]],
    ['a deck deleted', { 'own-a': kitchen, 'own-b': deck('B', 1, {}) }, { 'own-b': deck('B', 1, {}) }, [
      { op: 'deck.delete', deck: 'own-a' },
    ]],
    ['decks moved', { 'own-a': kitchen, 'own-b': deck('B', 1, {}) },
      { 'own-a': { ...kitchen, _metadata: { titles: titles('Kitchen'), sort: 2 } }, 'own-b': deck('B', 1, {}) }, [
        { op: 'deck.order', decks: ['own-b', 'own-a'] },
      ]],
    ['members that are no decks', { broken: 7 }, { broken: 'x', 'own-c': { items: [] } }, []],
  ];
  for (const [name, before, after, expected] of cases) {
    test(name, () => assert.deepEqual(ownDecksOperations(before, after), expected));
  }
});

describe('recordings of own cards', () => {
  const recorded = (en, recording) => ({ ...card(en), recording });
  const withSpoon = (spoon) => ({ 'own-a': deck('Kitchen', 0, { 'a colher': spoon, 'o garfo': card('the fork') }) });
  const putSpoon = (extra = {}) => ({ op: 'card.put', deck: 'own-a', card: 'a colher', meanings: { en: 'the spoon' }, ...extra });

  describe('operations', () => {
    const cases = [
      ['a recording added to a card', withSpoon(card('the spoon')), withSpoon(recorded('the spoon', 'colher-1.mp3')),
        [putSpoon({ recording: 'colher-1.mp3' })]],
      ['a recording removed from a card', withSpoon(recorded('the spoon', 'colher-1.mp3')), withSpoon(card('the spoon')),
        [putSpoon()]],
      ['a recording replaced', withSpoon(recorded('the spoon', 'colher-1.mp3')), withSpoon(recorded('the spoon', 'colher-2.ogg')),
        [putSpoon({ recording: 'colher-2.ogg' })]],
      ['a new deck with a recorded card', {}, withSpoon(recorded('the spoon', 'colher-1.mp3')), [
        { op: 'deck.create', deck: 'own-a', titles: titles('Kitchen') },
        putSpoon({ recording: 'colher-1.mp3' }),
        { op: 'card.put', deck: 'own-a', card: 'o garfo', meanings: { en: 'the fork' } },
      ]],
      ['a hand-edited path is no recording', withSpoon(card('the spoon')), withSpoon(recorded('the spoon', '../../x.mp3')), []],
    ];
    for (const [name, before, after, expected] of cases) {
      test(name, () => assert.deepEqual(ownDecksOperations(before, after), expected));
    }
    test('a joining device names the recordings of its cards', () => {
      const operations = joiningOperations({ appData: {}, ownDecks: withSpoon(recorded('the spoon', 'colher-1.mp3')), personalList: [] });
      assert.deepEqual(operations.filter((operation) => operation.op === 'card.put')[0], putSpoon({ recording: 'colher-1.mp3' }));
    });
  });

  test('another device\'s documents get the recordings, keep their progress and lose a removed one', () => {
    const steps = [
      {},
      withSpoon(card('the spoon')),
      withSpoon(recorded('the spoon', 'colher-1.mp3')),
      withSpoon(recorded('a spoon', 'colher-1.mp3')),
      withSpoon(card('a spoon')),
    ];
    const entries = [];
    let merged = null;
    let onB = {};
    for (let i = 1; i < steps.length; i += 1) {
      entries.push(...entriesOf('dev-a', ownDecksOperations(steps[i - 1], steps[i]), T0 + i * 1000, entries.length + 1));
      const state = buildSyncedState(entries, rules);
      onB = applyOwnDeckChanges(onB, merged, state) || onB;
      // B's own progress of the card, which no merge may undo.
      if (i === 1) onB['own-a'].items['a colher'].lvl = 3;
      merged = state;
      const spoon = onB['own-a'].items['a colher'];
      assert.equal(spoon.recording, steps[i]['own-a'].items['a colher'].recording, `after step ${i}`);
      assert.equal(spoon.en, steps[i]['own-a'].items['a colher'].en, `after step ${i}`);
      assert.equal(spoon.lvl, 3, `after step ${i}`);
    }
    assert.equal(Object.hasOwn(onB['own-a'].items['a colher'], 'recording'), false);
  });

  test('which files a device offers, which it needs, and whose decks went', () => {
    const state = buildSyncedState([
      ...entriesOf('dev-a', [
        ...ownDecksOperations({}, withSpoon(recorded('the spoon', 'colher-1.mp3'))),
        { op: 'deck.create', deck: 'own-b', titles: titles('B') },
        { op: 'card.put', deck: 'own-b', card: 'o pão', meanings: {}, recording: 'pao-1.mp3' },
        { op: 'card.put', deck: 'own-b', card: 'um pão', meanings: {}, recording: 'pao-1.mp3' },
      ]),
      ...entriesOf('dev-b', [{ op: 'card.put', deck: 'own-a', card: 'o garfo', meanings: {}, recording: 'garfo-1.wav' }], T0 + 100),
    ], rules);
    const asLists = (map) => Object.fromEntries([...map].map(([deckId, names]) => [deckId, [...names].sort()]));
    const onA = recordingsToFollow(state, 'dev-a');
    assert.deepEqual(asLists(onA.offer), { 'own-a': ['colher-1.mp3'], 'own-b': ['pao-1.mp3'] });
    assert.deepEqual(asLists(onA.need), { 'own-a': ['colher-1.mp3', 'garfo-1.wav'], 'own-b': ['pao-1.mp3'] });
    assert.deepEqual(asLists(recordingsToFollow(state, 'dev-b').offer), { 'own-a': ['garfo-1.wav'] });

    const later = buildSyncedState([...entriesOf('dev-a', [
      ...ownDecksOperations({}, withSpoon(recorded('the spoon', 'colher-1.mp3'))),
      { op: 'deck.create', deck: 'own-b', titles: titles('B') },
      { op: 'deck.delete', deck: 'own-b' },
    ])], rules);
    const before = buildSyncedState(entriesOf('dev-a', [
      ...ownDecksOperations({}, withSpoon(recorded('the spoon', 'colher-1.mp3'))),
      { op: 'deck.create', deck: 'own-b', titles: titles('B') },
    ]), rules);
    assert.deepEqual(decksGone(before, later), ['own-b']);
    assert.deepEqual(decksGone(null, later), ['own-b'], 'at the first merge of a start, every deleted deck');
    assert.deepEqual(decksGone(later, later), []);
  });
});

describe('operations of a personal list change', () => {
  test('additions and removals, texts only', () => {
    assert.deepEqual(personalListOperations(['olá', 'adeus'], ['adeus', 'bom dia', 7]), [
      { op: 'list.remove', card: 'olá' },
      { op: 'list.put', card: 'bom dia', meanings: {} },
    ]);
  });
});

// Two devices put cards on the personal list without knowing of each other, then each lays the
// merged state over its own list: both end with one order, that of the merged entries.
describe('the personal list\'s order from merged states', () => {
  const onA = entriesOf('dev-a', personalListOperations(['o pão'], ['o pão', 'a água']), T0 + 10, 2);
  const onB = entriesOf('dev-b', personalListOperations([], ['bom dia', 'o sal']), T0 + 5);
  const shared = entriesOf('dev-a', personalListOperations([], ['o pão']), T0);
  const cases = [
    ['A, which merged only its own entries before', ['o pão', 'a água'], [...shared, ...onA]],
    ['B, which merged only the shared entry and its own', ['o pão', 'bom dia', 'o sal'], [...shared, ...onB]],
  ];
  for (const [name, list, known] of cases) {
    test(name, () => {
      const before = buildSyncedState(known, rules);
      const after = buildSyncedState([...shared, ...onA, ...onB], rules);
      assert.deepEqual(applyPersonalListChanges(list, before, after), ['o pão', 'bom dia', 'o sal', 'a água']);
      assert.deepEqual(applyPersonalListChanges(list, null, after), ['o pão', 'bom dia', 'o sal', 'a água'], 'at a start\'s first merge too');
    });
  }
  test('a card renamed keeps its place; one put here, not merged yet, stays after the merged ones', () => {
    const entries = [
      ...entriesOf('dev-a', [
        { op: 'deck.create', deck: 'own-a', titles: titles('A') },
        { op: 'card.put', deck: 'own-a', card: 'o pao', meanings: { en: 'bread' } },
        ...personalListOperations([], ['o pao', 'o sal']),
        { op: 'card.rename', deck: 'own-a', card: 'o pao', to: 'o pão' },
      ]),
    ];
    const before = buildSyncedState(entries.slice(0, -1), rules);
    const after = buildSyncedState(entries, rules);
    assert.deepEqual(after.listOrder, ['o pão', 'o sal']);
    assert.deepEqual(applyPersonalListChanges(['a água', 'o sal', 'o pao'], before, after), ['o pão', 'o sal', 'a água']);
  });
});

describe('what a joining device brings', () => {
  test('its progress of both modes, own decks in their order and its list; damaged progress stays home', () => {
    const operations = joiningOperations({
      appData: {
        word_progress: { 'o pão': { lvl: 3, next: 900 }, broken: { lvl: -1, next: 0 } },
        word_progress_write: { 'a água': { lvl: 1, next: 60 } },
        'vc_session:a1:10:flash': { cardIds: [] },
      },
      ownDecks: { 'own-b': deck('B', 1, {}), 'own-a': deck('A', 0, { 'o pão': card('bread') }) },
      personalList: ['o pão'],
    });
    assert.deepEqual(operations, [
      { op: 'progress.seed', card: 'o pão', mode: 'flash', lvl: 3, next: 900 },
      { op: 'progress.seed', card: 'a água', mode: 'write', lvl: 1, next: 60 },
      { op: 'deck.create', deck: 'own-b', titles: titles('B') },
      { op: 'deck.create', deck: 'own-a', titles: titles('A') },
      { op: 'card.put', deck: 'own-a', card: 'o pão', meanings: { en: 'bread' } },
      { op: 'deck.order', decks: ['own-a', 'own-b'] },
      { op: 'list.put', card: 'o pão', meanings: {} },
    ]);
  });
});

// Device A edits its documents step by step; device B starts empty and takes every merged
// state as it comes. B must end with A's documents.
describe('a second device reaches the first one\'s documents', () => {
  const steps = [
    {},
    { 'own-a': kitchen },
    { 'own-a': kitchen, 'own-b': deck('Bakery', 1, { 'o pão': card('bread') }) },
    { 'own-a': deck('Kitchen', 0, { 'o garfo': card('the fork'), 'a faca': card('the knife') }), 'own-b': deck('Bakery', 1, { 'o pão': card('bread') }) },
    { 'own-a': deck('Cozinha', 2, { 'a faca': card('the knife'), 'o garfo!': card('a fork') }), 'own-b': deck('Bakery', 1, { 'o pão': card('bread') }) },
    { 'own-a': deck('Cozinha', 2, { 'a faca': card('the knife'), 'o garfo!': card('a fork') }) },
  ];
  test('own decks, titles, cards, meanings and their orders', () => {
    const entries = [];
    let onB = {};
    let merged = null;
    for (let i = 1; i < steps.length; i += 1) {
      entries.push(...entriesOf('dev-a', ownDecksOperations(steps[i - 1], steps[i]), T0 + i * 1000, entries.length + 1));
      const state = buildSyncedState(entries, rules);
      onB = applyOwnDeckChanges(onB, merged, state) || onB;
      merged = state;
      const order = (docs) => Object.entries(docs).sort(([, a], [, b]) => a._metadata.sort - b._metadata.sort).map(([id, d]) => [id, d._metadata.titles.en, d.items]);
      assert.deepEqual(order(onB), order(steps[i]), `after step ${i}`);
    }
  });
  test('a card B added meanwhile, not merged yet, stays', () => {
    const first = buildSyncedState(entriesOf('dev-a', ownDecksOperations({}, { 'own-a': kitchen })), rules);
    const local = { 'own-a': deck('Kitchen', 0, { 'a colher': card('the spoon'), 'o garfo': card('the fork'), 'o prato': card('the plate') }) };
    const second = buildSyncedState(entriesOf('dev-a', [
      ...ownDecksOperations({}, { 'own-a': kitchen }),
      { op: 'card.put', deck: 'own-a', card: 'a colher', meanings: { en: 'a spoon' } },
    ]), rules);
    const result = applyOwnDeckChanges(local, first, second);
    assert.deepEqual(Object.keys(result['own-a'].items), ['a colher', 'o garfo', 'o prato']);
    assert.equal(result['own-a'].items['a colher'].en, 'a spoon');
  });
  test('at the first merge of a start, cards and decks deleted elsewhere leave the documents', () => {
    const state = buildSyncedState(entriesOf('dev-a', [
      ...ownDecksOperations({}, { 'own-a': kitchen, 'own-b': deck('B', 1, {}) }),
      { op: 'card.delete', deck: 'own-a', card: 'a colher' },
      { op: 'deck.delete', deck: 'own-b' },
      { op: 'list.put', card: 'olá', meanings: {} },
      { op: 'list.remove', card: 'olá' },
    ]), rules);
    const local = { 'own-a': kitchen, 'own-b': deck('B', 1, {}), 'own-local': deck('Mine', 5, {}) };
    const result = applyOwnDeckChanges(local, null, state);
    assert.deepEqual(Object.keys(result), ['own-a', 'own-local']);
    assert.deepEqual(Object.keys(result['own-a'].items), ['o garfo']);
    assert.deepEqual(applyPersonalListChanges(['olá', 'adeus'], null, state), ['adeus']);
  });
});

describe('progress from merged states', () => {
  const answer = (card, right, ms) => ({ ...answerOperation({ t: Math.floor(ms / 1000), deck: 'a1', card, mode: 'flash', right }) });
  const first = buildSyncedState(entriesOf('dev-a', [answer('o pão', true, T0)]), rules);
  const second = buildSyncedState(entriesOf('dev-a', [answer('o pão', true, T0), answer('__proto__', true, T0 + 1), answer('o pão', true, T0 + 2)]), rules);
  test('only the cards that changed, and only where the document differs', () => {
    const changes = progressChanges(first, second);
    assert.deepEqual(changes.flash.map(([key, value]) => [key, value.lvl]), [['o pão', 2], ['__proto__', 1]]);
    assert.deepEqual(changes.write, []);
    const maps = applyProgressChanges({ word_progress: { 'a água': { lvl: 4, next: 5 } } }, changes);
    assert.deepEqual(Object.keys(maps.word_progress), ['a água', 'o pão', '__proto__']);
    assert.equal(Object.getPrototypeOf(maps.word_progress), Object.prototype, 'a card named __proto__ is a member');
    assert.equal(JSON.parse(JSON.stringify(maps.word_progress)).__proto__.lvl, 1);
    assert.equal(applyProgressChanges({ word_progress: JSON.parse(JSON.stringify(maps.word_progress)) }, changes), null);
  });
});

describe('the review log and the streak', () => {
  test('other devices\' answers are logged once each, own ones never', () => {
    const answers = [
      { dev: 'dev-a', seq: 1 }, { dev: 'dev-b', seq: 1 }, { dev: 'dev-b', seq: 2 }, { dev: 'dev-c', seq: 4 },
    ];
    const history = ['a1', 'b1', 'b2', 'c4'];
    assert.deepEqual(answersToLog(answers, history, 'dev-a', { 'dev-b': 1 }), {
      records: ['b2', 'c4'], logged: { 'dev-b': 2, 'dev-c': 4 },
    });
  });
  // The reader's day is 2027-01-01 throughout.
  const cases = [
    ['synced days extend the run', { count: 2, lastDate: '2026-12-14' }, ['2026-12-15'], { count: 3, lastDate: '2026-12-15' }],
    ['a gap starts a new run', { count: 5, lastDate: '2026-12-10' }, ['2026-12-14', '2026-12-15'], { count: 2, lastDate: '2026-12-15' }],
    ['older days join the run they touch', { count: 1, lastDate: '2026-12-15' }, ['2026-12-13', '2026-12-14'], { count: 3, lastDate: '2026-12-15' }],
    ['no days at all', { count: 0, lastDate: null }, [], { count: 0, lastDate: null }],
    ['only synced days', { count: 0, lastDate: null }, ['2026-12-31', '2027-01-01'], { count: 2, lastDate: '2027-01-01' }],
    // A device whose clock runs two days ahead answered "on" 2027-01-03: the five-day run stays.
    ['a day after today breaks no run', { count: 5, lastDate: '2027-01-01' }, ['2026-12-30', '2027-01-03'], { count: 5, lastDate: '2027-01-01' }],
    ['only days after today leave the record alone', { count: 2, lastDate: '2026-12-31' }, ['2027-01-02'], { count: 2, lastDate: '2026-12-31' }],
  ];
  for (const [name, record, days, expected] of cases) {
    test(`streak: ${name}`, () => assert.deepEqual(streakWithDays(record, days, '2027-01-01'), expected));
  }
});
