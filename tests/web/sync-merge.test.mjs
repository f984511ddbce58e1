// The merge of several devices' journals: the clock rule, reading journal text as a sync engine
// leaves it, and the synced state that every device must reach from the same entries.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  SYNC_FORMAT_VERSION, tickClock, observeClock, makeEntry, encodeEntry, parseJournalText, orderEntries,
  buildSyncedState, extendSyncedState, newerVersionMessage, emptySyncedState, replaySyncedEntries,
  restoreSyncedState,
} from '../../web/js/rules/sync-merge.js';

// The scheduler's ladder, as the app passes it in: a right answer climbs one level, a wrong one
// goes back to 0, and the card is due after the level's interval.
const INTERVALS = [0, 60, 600, 86400, 345600, 1209600];
const answerRule = ({ level, right, at }) => {
  const next = right ? level + 1 : 0;
  return { level: next, next: at + INTERVALS[Math.min(next, INTERVALS.length - 1)] };
};
const rules = { answerRule };

const HOUR_MS = 3600 * 1000;
const T0 = Date.UTC(2026, 11, 14, 10, 0, 0); // a Monday morning, UTC

// One entry of device `device`, its `seq`-th, stamped `ms` (and counter `c`).
function entry(device, seq, ms, op, fields = {}, c = 0) {
  return makeEntry({ clock: { t: ms, c }, device, seq, op, ...fields });
}
const answer = (device, seq, ms, card, right, mode = 'flash') =>
  entry(device, seq, ms, 'answer', { deck: 'a1', card, mode, right, at: Math.floor(ms / 1000) });
const journal = (entries) => entries.map((e) => `${encodeEntry(e)}\n`).join('');
const stateText = (state) => JSON.stringify(state);

// A fixed shuffle, so that a failure can be replayed.
function shuffled(list, seed) {
  const copy = list.slice();
  let x = seed;
  for (let i = copy.length - 1; i > 0; i -= 1) {
    x = (x * 1103515245 + 12345) % 2147483648;
    const j = x % (i + 1);
    [copy[i], copy[j]] = [copy[j], copy[i]];
  }
  return copy;
}

describe('the hybrid logical clock', () => {
  const cases = [
    ['the first entry takes the wall clock', null, 5000, { t: 5000, c: 0 }],
    ['a later wall clock starts a new millisecond', { t: 5000, c: 3 }, 5001, { t: 5001, c: 0 }],
    ['the same millisecond counts on', { t: 5000, c: 3 }, 5000, { t: 5000, c: 4 }],
    ['a wall clock behind what was seen never goes back', { t: 5000, c: 3 }, 1000, { t: 5000, c: 4 }],
  ];
  for (const [name, last, wall, expected] of cases) {
    test(name, () => assert.deepEqual(tickClock(last, wall), expected));
  }
  test('reading an entry moves the clock only forward', () => {
    assert.deepEqual(observeClock({ t: 10, c: 2 }, { t: 9, c: 7 }), { t: 10, c: 2 });
    assert.deepEqual(observeClock({ t: 10, c: 2 }, { t: 10, c: 5 }), { t: 10, c: 5 });
    assert.deepEqual(observeClock(null, { t: 3, c: 1 }), { t: 3, c: 1 });
  });
});

describe('clock skew between devices', () => {
  // Device A's clock is right; B's runs three hours slow. A answers "o gato" right; B merges A's
  // journal and then answers the same card wrong. B's answer comes after A's in every merge,
  // although B's wall clock says it was given earlier.
  test('a slow device stamps its answers after those it has merged', () => {
    const fromA = answer('dev-a', 1, T0, 'o gato', true);
    let clockB = tickClock(null, T0 - 3 * HOUR_MS - 60000); // an earlier entry of B's own
    clockB = observeClock(clockB, fromA);
    clockB = tickClock(clockB, T0 - 3 * HOUR_MS + 5000);
    const fromB = makeEntry({
      clock: clockB, device: 'dev-b', seq: 1, op: 'answer',
      deck: 'a1', card: 'o gato', mode: 'flash', right: false, at: Math.floor((T0 - 3 * HOUR_MS + 5000) / 1000),
    });
    const state = buildSyncedState([fromB, fromA], rules);
    assert.deepEqual(state.history.map((h) => h.right), [true, false]);
    assert.equal(state.progress.flash['o gato'].lvl, 0);
  });

  // A's clock runs three hours fast. After B has read A's entries, B's own answers follow them,
  // instead of being placed three hours before them.
  test('a fast device pulls the others forward and loses none of their answers', () => {
    const fast = [answer('dev-a', 1, T0 + 3 * HOUR_MS, 'a casa', true)];
    let clockB = observeClock(null, fast[0]);
    const later = [];
    for (let seq = 1; seq <= 2; seq += 1) {
      clockB = tickClock(clockB, T0 + seq * 1000);
      later.push(makeEntry({
        clock: clockB, device: 'dev-b', seq, op: 'answer',
        deck: 'a1', card: 'a casa', mode: 'flash', right: true, at: Math.floor((T0 + seq * 1000) / 1000),
      }));
    }
    const state = buildSyncedState([...later, ...fast], rules);
    assert.deepEqual(state.history.map((h) => [h.before, h.after]), [[0, 1], [1, 2], [2, 3]]);
    assert.equal(state.progress.flash['a casa'].lvl, 3);
  });
});

// A's clock runs two days ahead. Its answers are merged, but a reader whose clock says T0 never
// takes them as given after T0: the card is due by the reader's clock, the study day is the
// reader's today, and the history shows no future time.
describe('a clock that runs two days ahead', () => {
  const DAY_MS = 24 * HOUR_MS;
  const entries = [
    answer('dev-b', 1, T0 - 60000, 'o gato', true),
    answer('dev-b', 2, T0 - 50000, 'o gato', true),
    answer('dev-a', 1, T0 + 2 * DAY_MS, 'o gato', false),
  ];
  const cases = [
    ['built at once', () => buildSyncedState(entries, { answerRule, now: T0 })],
    ['extended', () => extendSyncedState(buildSyncedState(entries.slice(0, 2), { answerRule, now: T0 }), entries.slice(2), { answerRule, now: T0 })],
    ['replayed in steps', () => replaySyncedEntries(emptySyncedState(), orderEntries(entries).entries, { answerRule, now: T0 })],
  ];
  for (const [name, build] of cases) {
    test(`no due time, study day or history time after the reader's clock (${name})`, () => {
      const state = build();
      assert.deepEqual({ ...state.progress.flash['o gato'] }, { lvl: 0, next: T0 / 1000 });
      assert.deepEqual(state.streakDays, ['2026-12-14']);
      assert.deepEqual(state.history.map((h) => h.t), [T0 / 1000 - 60, T0 / 1000 - 50, T0 / 1000]);
    });
  }
  test('once the reader\'s clock reaches the stamp, the answer counts at its own time', () => {
    const state = buildSyncedState(entries, { answerRule, now: T0 + 3 * DAY_MS });
    assert.equal(state.progress.flash['o gato'].next, (T0 + 2 * DAY_MS) / 1000);
    assert.deepEqual(state.streakDays, ['2026-12-14', '2026-12-16']);
  });
});

// An answer's levels in every device's review log are those the answering device saw; the
// progress follows the merged timeline.
describe('the levels an answer names', () => {
  const seen = (device, seq, ms, card, right, before, after) => ({ ...answer(device, seq, ms, card, right), before, after });
  test('each answer keeps the levels its device saw, whatever came before it in merge order', () => {
    // B answered first; A, not knowing it yet, saw the card at 0 and took it to 1.
    const entries = [seen('dev-b', 1, T0, 'o pão', true, 0, 1), seen('dev-a', 1, T0 + 1000, 'o pão', true, 0, 1)];
    const state = buildSyncedState(entries, rules);
    assert.deepEqual(state.history.map((h) => [h.before, h.after]), [[0, 1], [0, 1]]);
    assert.equal(state.progress.flash['o pão'].lvl, 2);
  });
  test('an entry without them (an older app) names the merged timeline\'s levels', () => {
    const entries = [seen('dev-b', 1, T0, 'o pão', true, 0, 1), answer('dev-a', 1, T0 + 1000, 'o pão', true)];
    assert.deepEqual(buildSyncedState(entries, rules).history.map((h) => [h.before, h.after]), [[0, 1], [1, 2]]);
  });
  test('they are written after the answer\'s own fields, and a line with levels that are not counts is skipped', () => {
    const line = encodeEntry(entry('dev-a', 1, T0, 'answer', { before: 2, after: 3, deck: 'a1', card: 'o pão', mode: 'flash', right: true, at: T0 / 1000 }));
    assert.match(line, /"at":\d+,"before":2,"after":3\}$/);
    const bad = line.replace('"before":2', '"before":-1');
    assert.deepEqual(parseJournalText(`${line}\n${bad}\n`).skipped, 1);
  });
});

describe('answers to the same card from two devices', () => {
  const entries = [
    answer('dev-a', 1, T0, 'o pão', true),
    answer('dev-b', 1, T0 + 1000, 'o pão', false),
    answer('dev-a', 2, T0 + 2000, 'o pão', true),
    answer('dev-b', 2, T0 + 3000, 'o pão', true, 'write'),
  ];
  test('all count, in time order, through the answer rule', () => {
    const state = buildSyncedState(entries, rules);
    assert.deepEqual(state.history.map((h) => [h.mode, h.before, h.after]),
      [['flash', 0, 1], ['flash', 1, 0], ['flash', 0, 1], ['write', 0, 1]]);
    assert.deepEqual({ ...state.progress.flash['o pão'] }, { lvl: 1, next: T0 / 1000 + 2 + 60 });
    assert.deepEqual({ ...state.progress.write['o pão'] }, { lvl: 1, next: T0 / 1000 + 3 + 60 });
    assert.deepEqual(state.streakDays, ['2026-12-14']);
  });
  test('answers of the same instant are ordered by device id', () => {
    const tied = [answer('dev-b', 1, T0, 'o pão', false), answer('dev-a', 1, T0, 'o pão', true)];
    const state = buildSyncedState(tied, rules);
    assert.deepEqual(state.history.map((h) => h.right), [true, false]);
  });
  test('a history record has the review log\'s shape', () => {
    const [record] = buildSyncedState([entries[0]], rules).history;
    assert.deepEqual(Object.keys(record), ['t', 'deck', 'card', 'mode', 'right', 'before', 'after']);
    assert.equal(record.t, T0 / 1000);
  });
  test('answer days are UTC days', () => {
    const late = answer('dev-a', 1, Date.UTC(2026, 11, 14, 23, 59, 59), 'o pão', true);
    const early = answer('dev-b', 1, Date.UTC(2026, 11, 15, 0, 0, 1), 'o pão', true);
    assert.deepEqual(buildSyncedState([early, late], rules).streakDays, ['2026-12-14', '2026-12-15']);
  });
});

describe('own decks and cards', () => {
  const titles = { de: 'Küche', en: 'Kitchen', fr: 'Cuisine', it: 'Cucina' };
  const created = [
    entry('dev-a', 1, T0, 'deck.create', { deck: 'own-kitchen01', titles }),
    entry('dev-a', 2, T0 + 1000, 'card.put', { deck: 'own-kitchen01', card: 'a colher', meanings: { en: 'the spoon' } }),
    entry('dev-a', 3, T0 + 2000, 'card.put', { deck: 'own-kitchen01', card: 'o garfo', meanings: { de: 'die Gabel' } }),
  ];
  const edit = (device, seq, ms) =>
    entry(device, seq, ms, 'card.put', { deck: 'own-kitchen01', card: 'o garfo', meanings: { de: 'die Gabel', en: 'the fork' } });
  const remove = (device, seq, ms) => entry(device, seq, ms, 'card.delete', { deck: 'own-kitchen01', card: 'o garfo' });
  const cards = (state) => Object.keys(state.decks['own-kitchen01'].cards);

  const cases = [
    ['an edit after the delete brings the card back with the edit',
      [remove('dev-b', 1, T0 + 5000), edit('dev-a', 4, T0 + 6000)], ['a colher', 'o garfo'], 'the fork'],
    ['a delete after the edit removes the card',
      [edit('dev-a', 4, T0 + 5000), remove('dev-b', 1, T0 + 6000)], ['a colher'], null],
    ['an edit older than the delete stays deleted, whichever device wrote it',
      [remove('dev-a', 4, T0 + 6000), edit('dev-b', 1, T0 + 5000)], ['a colher'], null],
  ];
  for (const [name, changes, expectedCards, englishOfFork] of cases) {
    test(name, () => {
      const state = buildSyncedState([...created, ...changes], rules);
      assert.deepEqual(cards(state), expectedCards);
      assert.deepEqual(state.decks['own-kitchen01'].order, expectedCards);
      if (englishOfFork === null) {
        assert.ok(state.deletedCards['own-kitchen01']['o garfo'], 'a tombstone is kept');
      } else {
        assert.equal(state.decks['own-kitchen01'].cards['o garfo'].en, englishOfFork);
      }
    });
  }

  test('a delete read after the state was built makes the card go, and a late older edit does not bring it back', () => {
    let state = buildSyncedState([...created, remove('dev-b', 1, T0 + 6000)], rules);
    assert.equal(extendSyncedState(state, [edit('dev-c', 1, T0 + 5000)], rules), null, 'a late entry asks for a replay');
    state = buildSyncedState([...created, remove('dev-b', 1, T0 + 6000), edit('dev-c', 1, T0 + 5000)], rules);
    assert.deepEqual(cards(state), ['a colher']);
  });

  test('renaming a card takes its progress and its place on the personal list along', () => {
    const state = buildSyncedState([
      ...created,
      answer('dev-a', 4, T0 + 3000, 'o garfo', true),
      entry('dev-a', 5, T0 + 3500, 'list.put', { card: 'o garfo', meanings: { de: 'die Gabel' } }),
      entry('dev-b', 1, T0 + 4000, 'card.rename', { deck: 'own-kitchen01', card: 'o garfo', to: 'um garfo' }),
    ], rules);
    assert.deepEqual(state.decks['own-kitchen01'].order, ['a colher', 'um garfo']);
    assert.equal(state.progress.flash['um garfo'].lvl, 1);
    assert.equal(state.progress.flash['o garfo'], undefined);
    assert.deepEqual(Object.keys(state.list), ['um garfo']);
  });

  test('a new order keeps the cards added meanwhile on another device', () => {
    const state = buildSyncedState([
      ...created,
      entry('dev-b', 1, T0 + 4000, 'card.put', { deck: 'own-kitchen01', card: 'a faca', meanings: { en: 'the knife' } }),
      entry('dev-a', 4, T0 + 5000, 'card.order', { deck: 'own-kitchen01', cards: ['o garfo', 'a colher'] }),
    ], rules);
    assert.deepEqual(state.decks['own-kitchen01'].order, ['o garfo', 'a colher', 'a faca']);
  });

  test('a deleted deck takes its cards but keeps their progress; changes to it afterwards are ignored', () => {
    const state = buildSyncedState([
      ...created,
      answer('dev-a', 4, T0 + 3000, 'o garfo', true),
      entry('dev-b', 1, T0 + 4000, 'deck.delete', { deck: 'own-kitchen01' }),
      edit('dev-a', 5, T0 + 5000),
      entry('dev-a', 6, T0 + 6000, 'deck.rename', { deck: 'own-kitchen01', titles }),
    ], rules);
    assert.equal(state.decks['own-kitchen01'], undefined);
    assert.deepEqual(state.deckOrder, []);
    assert.ok(state.deletedDecks['own-kitchen01']);
    assert.equal(state.progress.flash['o garfo'].lvl, 1);
  });

  test('texts that name prototype members are cards like any other', () => {
    const state = buildSyncedState([
      ...created,
      entry('dev-a', 4, T0 + 3000, 'card.put', { deck: 'own-kitchen01', card: '__proto__', meanings: { en: 'odd' } }),
      answer('dev-a', 5, T0 + 4000, '__proto__', true),
      entry('dev-a', 6, T0 + 5000, 'list.put', { card: 'constructor', meanings: { en: 'odd too' } }),
    ], rules);
    assert.equal(state.decks['own-kitchen01'].cards.__proto__.en, 'odd');
    assert.equal(state.progress.flash.__proto__.lvl, 1);
    assert.deepEqual(Object.keys(state.list), ['constructor']);
  });
});

describe('recordings of own cards', () => {
  const deck = 'own-kitchen01';
  const created = entry('dev-a', 1, T0, 'deck.create', { deck, titles: { en: 'Kitchen' } });
  const put = (device, seq, ms, card, recording) =>
    entry(device, seq, ms, 'card.put', { deck, card, meanings: { en: card }, recording });
  const recordingsOf = (state) => ({ ...state.decks[deck].recordings });

  test('a card.put names its recording only when the card has one', () => {
    assert.equal(put('dev-a', 2, T0, 'a colher', 'colher-1a2b.mp3').recording, 'colher-1a2b.mp3');
    for (const none of [undefined, null]) {
      assert.equal(Object.hasOwn(put('dev-a', 2, T0, 'a colher', none), 'recording'), false);
    }
    const other = entry('dev-a', 2, T0, 'card.delete', { deck, card: 'a colher', recording: 'colher-1a2b.mp3' });
    assert.equal(Object.hasOwn(other, 'recording'), false, 'only card.put carries one');
  });

  test('a recording name that the media folder would refuse makes the line unreadable', () => {
    const line = (recording) => JSON.stringify({ ...put('dev-a', 2, T0, 'a colher'), recording }) + '\n';
    for (const bad of ['../colher.mp3', 'sub/colher.mp3', '.colher.mp3', 'colher.txt', 'colher', '', 42, null]) {
      const parsed = parseJournalText(line(bad), 'dev-a');
      assert.deepEqual([parsed.entries.length, parsed.skipped], [0, 1], JSON.stringify(bad));
    }
    const good = parseJournalText(line('colher-1a2b.ogg'), 'dev-a');
    assert.equal(good.entries[0].recording, 'colher-1a2b.ogg');
  });

  test('the state follows the latest put of a card, its renames and its deletion', () => {
    const cases = [
      ['a put with a recording names it, with the device that named it',
        [put('dev-a', 2, T0 + 1, 'a colher', 'colher-1.mp3')], { 'a colher': { name: 'colher-1.mp3', dev: 'dev-a' } }],
      ['a later put without one removes it',
        [put('dev-a', 2, T0 + 1, 'a colher', 'colher-1.mp3'), put('dev-b', 1, T0 + 2, 'a colher')], {}],
      ['a later put by another device makes that device its source',
        [put('dev-a', 2, T0 + 1, 'a colher', 'colher-1.mp3'), put('dev-b', 1, T0 + 2, 'a colher', 'colher-1.mp3')],
        { 'a colher': { name: 'colher-1.mp3', dev: 'dev-b' } }],
      ['a rename takes it along',
        [put('dev-a', 2, T0 + 1, 'a colher', 'colher-1.mp3'),
          entry('dev-a', 3, T0 + 2, 'card.rename', { deck, card: 'a colher', to: 'uma colher' })],
        { 'uma colher': { name: 'colher-1.mp3', dev: 'dev-a' } }],
      ['a delete removes it',
        [put('dev-a', 2, T0 + 1, 'a colher', 'colher-1.mp3'), entry('dev-b', 1, T0 + 2, 'card.delete', { deck, card: 'a colher' })], {}],
    ];
    for (const [name, changes, expected] of cases) {
      const built = buildSyncedState([created, ...changes], rules);
      assert.deepEqual(recordingsOf(built), expected, name);
      const stepped = extendSyncedState(buildSyncedState([created], rules), changes, rules);
      assert.equal(stateText(stepped), stateText(built), name + ' (merged in steps)');
    }
  });

  test('a state kept between runs keeps them, and one without them reads as none', () => {
    const state = buildSyncedState([created, put('dev-a', 2, T0 + 1, 'a colher', 'colher-1.mp3')], rules);
    const kept = JSON.parse(JSON.stringify(state));
    assert.deepEqual(restoreSyncedState(kept).decks[deck].recordings['a colher'], { name: 'colher-1.mp3', dev: 'dev-a' });
    const damaged = [
      (value) => { delete value.decks[deck].recordings; },
      (value) => { value.decks[deck].recordings['a colher'].name = '../x.mp3'; },
      (value) => { value.decks[deck].recordings['a colher'] = 'colher-1.mp3'; },
    ];
    for (const damage of damaged) {
      const copy = JSON.parse(JSON.stringify(state));
      damage(copy);
      assert.equal(restoreSyncedState(copy), null, damage.toString());
    }
  });
});

describe('progress a device had before it joined', () => {
  const seed = (device, seq, ms, card, lvl) => entry(device, seq, ms, 'progress.seed', { card, mode: 'flash', lvl, next: 500 });
  test('answers climb from the seeded level; a later seed of a known card changes nothing', () => {
    const state = buildSyncedState([
      seed('dev-a', 1, T0, 'o pão', 3),
      answer('dev-a', 2, T0 + 1000, 'o pão', true),
      seed('dev-b', 1, T0 + 2000, 'o pão', 1),
      seed('dev-b', 2, T0 + 2000, 'a água', 2),
    ], rules);
    assert.deepEqual(state.history.map((h) => [h.before, h.after]), [[3, 4]]);
    assert.deepEqual({ ...state.progress.flash['o pão'] }, { lvl: 4, next: T0 / 1000 + 1 + 86400 * 4 });
    assert.deepEqual({ ...state.progress.flash['a água'] }, { lvl: 2, next: 500 });
    assert.deepEqual(state.streakDays, ['2026-12-14'], 'a seed is no study day');
  });
});

describe('the personal list', () => {
  test('the later of an add and a removal wins', () => {
    const put = (device, seq, ms) => entry(device, seq, ms, 'list.put', { card: 'bom dia', meanings: { en: 'good morning' } });
    const removal = (device, seq, ms) => entry(device, seq, ms, 'list.remove', { card: 'bom dia' });
    assert.deepEqual(Object.keys(buildSyncedState([put('dev-a', 1, T0), removal('dev-b', 1, T0 + 1)], rules).list), []);
    assert.deepEqual(Object.keys(buildSyncedState([removal('dev-b', 1, T0), put('dev-a', 1, T0 + 1)], rules).list), ['bom dia']);
  });
});

describe('reading journal text', () => {
  const lines = [answer('dev-a', 1, T0, 'o café', true), answer('dev-a', 2, T0 + 1000, 'o chá', false)];

  test('a cut last line is left to be read with what follows', () => {
    const whole = journal(lines);
    const cut = whole.length - 10;
    const first = parseJournalText(whole.slice(0, cut), 'dev-a');
    assert.equal(first.entries.length, 1);
    assert.equal(first.rest, whole.slice(whole.indexOf('\n') + 1, cut));
    // The offset moves by the bytes read, and "café" takes one byte more in UTF-8 than in text.
    assert.equal(first.consumedBytes, Buffer.byteLength(whole.slice(0, whole.indexOf('\n') + 1)));
    const second = parseJournalText(first.rest + whole.slice(cut), 'dev-a');
    assert.deepEqual(second.entries, [lines[1]]);
    assert.equal(second.rest, '');
    assert.equal(first.skipped + second.skipped, 0);
  });

  const skippedCases = [
    ['not JSON', '{"v":1,"t":'],
    ['not an entry', '[1,2,3]'],
    ['an unknown operation', JSON.stringify({ ...lines[0], op: 'card.explode' })],
    ['a field of the wrong type', JSON.stringify({ ...lines[0], right: 'yes' })],
    ['an answer in an unknown mode', JSON.stringify({ ...lines[0], mode: 'listen' })],
    ['another device\'s entry', encodeEntry(answer('dev-b', 1, T0, 'o café', true))],
    ['a sequence number of 0', JSON.stringify({ ...lines[0], seq: 0 })],
  ];
  for (const [name, bad] of skippedCases) {
    test(`a line that is ${name} is skipped and counted; the others are read`, () => {
      const read = parseJournalText(`${encodeEntry(lines[0])}\n${bad}\n${encodeEntry(lines[1])}\n`, 'dev-a');
      assert.deepEqual(read.entries, lines);
      assert.equal(read.skipped, 1);
    });
  }

  test('a line of a newer format stops the reading before it, so that nothing after it is lost', () => {
    const newer = JSON.stringify({ ...lines[1], v: SYNC_FORMAT_VERSION + 1, shape: 'unknown' });
    const text = `${encodeEntry(lines[0])}\n${newer}\n${encodeEntry(answer('dev-a', 3, T0 + 2000, 'o vinho', true))}\n`;
    const read = parseJournalText(text, 'dev-a');
    assert.deepEqual(read.entries, [lines[0]]);
    assert.equal(read.newerVersion, SYNC_FORMAT_VERSION + 1);
    assert.equal(read.consumedBytes, Buffer.byteLength(`${encodeEntry(lines[0])}\n`));
    assert.match(newerVersionMessage('dev-a', read.newerVersion), /version 2.*Update Vocanto/);
  });

  test('duplicated lines count once', () => {
    const text = journal([lines[0], lines[0], lines[1], lines[0]]);
    const read = parseJournalText(text, 'dev-a');
    const ordered = orderEntries(read.entries);
    assert.equal(ordered.duplicates, 2);
    assert.equal(stateText(buildSyncedState(read.entries, rules)), stateText(buildSyncedState(lines, rules)));
  });
});

describe('convergence', () => {
  const titles = { en: 'Travel' };
  const entries = [
    entry('dev-a', 1, T0, 'deck.create', { deck: 'own-travel0001', titles }),
    entry('dev-a', 2, T0 + 100, 'card.put', { deck: 'own-travel0001', card: 'o comboio', meanings: { en: 'the train' } }),
    entry('dev-b', 1, T0 + 100, 'card.put', { deck: 'own-travel0001', card: 'o avião', meanings: { en: 'the plane' } }),
    answer('dev-a', 3, T0 + 200, 'o comboio', true),
    answer('dev-b', 2, T0 + 200, 'o comboio', false),
    answer('dev-c', 1, T0 + 200, 'o comboio', true, 'write'),
    entry('dev-c', 2, T0 + 300, 'card.delete', { deck: 'own-travel0001', card: 'o avião' }),
    entry('dev-b', 3, T0 + 300, 'card.put', { deck: 'own-travel0001', card: 'o avião', meanings: { en: 'the aeroplane' } }),
    entry('dev-a', 4, T0 + 400, 'list.put', { card: 'o comboio', meanings: { en: 'the train' } }),
    entry('dev-b', 4, T0 + 400, 'deck.rename', { deck: 'own-travel0001', titles: { en: 'Journeys' } }),
    answer('dev-c', 3, T0 + 500, 'o avião', true),
  ];
  const expected = stateText(buildSyncedState(entries, rules));

  for (const seed of [1, 7, 42, 1234, 99991]) {
    test(`entries in another order (shuffle ${seed}) give the same state`, () => {
      assert.equal(stateText(buildSyncedState(shuffled(entries, seed), rules)), expected);
    });
  }

  test('a device that merges in steps reaches the state of one that merges at once', () => {
    let state = buildSyncedState(entries.slice(0, 4), rules);
    state = extendSyncedState(state, entries.slice(2, 8), rules); // some already applied
    assert.ok(state, 'entries that follow the state extend it');
    state = extendSyncedState(state, entries.slice(8), rules);
    assert.equal(stateText(state), expected);
  });

  test('merge order is the same whether each device\'s entries come in its own order or not', () => {
    const byDevice = ['dev-a', 'dev-b', 'dev-c'].flatMap((dev) => entries.filter((e) => e.dev === dev));
    const claimed = { ...byDevice[1], t: byDevice[1].t + 50, op: 'list.delete', card: 'o comboio' };
    delete claimed.deck;
    delete claimed.meanings;
    const cases = [
      { name: 'each device in its own order', input: byDevice, duplicates: 0 },
      { name: 'a line read twice', input: [...byDevice, byDevice[0]], duplicates: 1 },
      { name: 'two entries claiming one number, in time order', input: [byDevice[0], byDevice[1], claimed, ...byDevice.slice(2)], duplicates: 1 },
      { name: 'a device out of its order', input: [byDevice[3], ...byDevice.slice(0, 3), ...byDevice.slice(4)], duplicates: 0 },
    ];
    const sortedOrder = (list) => orderEntries(shuffled(list, 5)).entries.map(encodeEntry);
    for (const { name, input, duplicates } of cases) {
      const ordered = orderEntries(input);
      assert.deepEqual(ordered.entries.map(encodeEntry), sortedOrder(input), name);
      assert.equal(ordered.duplicates, duplicates, name);
    }
  });

  test('a replay in steps of the ordered entries reaches the same state', () => {
    const ordered = orderEntries(shuffled(entries, 7)).entries;
    for (const step of [1, 3, 5]) {
      const state = emptySyncedState();
      for (let start = 0; start < ordered.length; start += step) replaySyncedEntries(state, ordered.slice(start, start + step), rules);
      assert.equal(stateText(state), expected, `steps of ${step}`);
    }
  });

  test('extending never changes the state it was given', () => {
    const state = buildSyncedState(entries.slice(0, 4), rules);
    const before = stateText(state);
    extendSyncedState(state, entries.slice(4), rules);
    assert.equal(stateText(state), before);
  });

  test('an entry that belongs before what was applied asks for a replay', () => {
    const state = buildSyncedState(entries.filter((e) => e.dev !== 'dev-c'), rules);
    assert.equal(extendSyncedState(state, entries.filter((e) => e.dev === 'dev-c'), rules), null);
  });

  test('a device whose earlier journal arrives after a later one asks for a replay', () => {
    const fromA = entries.filter((e) => e.dev === 'dev-a');
    const state = buildSyncedState(fromA.slice(2), rules);
    assert.deepEqual({ ...state.devices['dev-a'] }, { through: 0, max: 4 });
    assert.equal(extendSyncedState(state, fromA.slice(0, 2), rules), null);
  });
});

describe('a reset on one device', () => {
  // A answers twice; B, offline, answers once before A's reset (by the clocks) and once after;
  // A's reset drops what came before it on both devices, and keeps own decks and the list.
  const titles = { de: 'K', en: 'K', fr: 'K', it: 'K' };
  const DAY_MS = 86400000;
  const entries = [
    entry('dev-a', 1, T0 - DAY_MS, 'deck.create', { deck: 'own-k', titles }),
    entry('dev-a', 2, T0 - DAY_MS + 500, 'list.put', { card: 'a sopa', meanings: { en: 'the soup' } }),
    answer('dev-a', 3, T0 - DAY_MS + 1000, 'o pão', true),
    answer('dev-b', 1, T0 - DAY_MS + 2000, 'o pão', true, 'write'),
    answer('dev-a', 4, T0 - DAY_MS + 3000, 'a sopa', true),
    entry('dev-a', 5, T0 - DAY_MS + 4000, 'reset'),
    answer('dev-b', 2, T0 + 5000, 'o pão', false),
    answer('dev-a', 6, T0 + DAY_MS, 'a sopa', true),
  ];
  test('drops the progress, history and study days before it, on every device, and keeps the rest', () => {
    const state = buildSyncedState(entries, rules);
    assert.deepEqual(state.history.map((h) => [h.card, h.before, h.after]), [['o pão', 0, 0], ['a sopa', 0, 1]]);
    assert.deepEqual(Object.keys(state.progress.flash).sort(), ['a sopa', 'o pão']);
    assert.deepEqual(Object.keys(state.progress.write), []);
    assert.deepEqual(state.streakDays, ['2026-12-14', '2026-12-15']);
    assert.deepEqual(Object.keys(state.decks), ['own-k']);
    assert.deepEqual(Object.keys(state.list), ['a sopa']);
    assert.deepEqual(state.reset, { t: T0 - DAY_MS + 4000, c: 0, dev: 'dev-a', seq: 5 });
  });
  test('the same state whatever order the entries arrive in, and when merged on from before it', () => {
    const whole = stateText(buildSyncedState(entries, rules));
    assert.equal(stateText(buildSyncedState(entries.slice().reverse(), rules)), whole);
    const first = buildSyncedState(entries.slice(0, 5), rules);
    assert.equal(stateText(extendSyncedState(first, entries.slice(5), rules)), whole);
  });
  test('a device that joins after it brings its progress again', () => {
    const seed = entry('dev-c', 1, T0 + DAY_MS + 7000, 'progress.seed', { card: 'o queijo', mode: 'flash', lvl: 3, next: 99 });
    const state = buildSyncedState([...entries, seed], rules);
    assert.deepEqual({ ...state.progress.flash['o queijo'] }, { lvl: 3, next: 99 });
  });
});
