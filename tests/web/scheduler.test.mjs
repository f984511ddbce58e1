// The learning engine's decisions: session composition and resumption, card choice, the effect
// of an answer in both modes, the submission guard and the comparison of typed answers.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadModules } from '../support/load-scripts.mjs';

const { run } = await loadModules(['js/rules/scheduler.js']);
const fn = (name) => run(name);
// Values built inside the VM carry its own prototypes; compare them as plain data.
const plain = (value) => JSON.parse(JSON.stringify(value));

// A card map in deck order with the given due times (undefined leaves `next` out).
function deck(entries) {
  const items = {};
  for (const [key, next] of entries) items[key] = next === undefined ? { de: key } : { de: key, lvl: 1, next };
  return items;
}

describe('INTERVALS', () => {
  test('the ladder runs from due at once to fourteen days', () => {
    assert.deepEqual(plain(run('INTERVALS')), [0, 60, 600, 86400, 345600, 1209600]);
  });
  const cases = [[0, 0], [1, 60], [4, 345600], [5, 1209600], [6, 1209600], [42, 1209600]];
  for (const [level, seconds] of cases) {
    test(`level ${level} waits ${seconds} s`, () => assert.equal(fn('intervalForLevel')(level), seconds));
  }
});

describe('parseSessionLimit', () => {
  const cases = [
    [undefined, null], [null, null], ['', null], ['0', null], ['abc', null], ['-3', null],
    ['10', 10], ['30', 30], ['007', 7], ['12abc', 12],
  ];
  for (const [text, expected] of cases) {
    test(`${JSON.stringify(text)} -> ${expected}`, () => assert.equal(fn('parseSessionLimit')(text), expected));
  }
});

describe('composeSession: a new session', () => {
  const items = deck([['a', 500], ['b', 0], ['c', undefined], ['d', 100], ['e', 0], ['f', 100]]);
  const cases = [
    // Never-studied cards (next 0 or missing) first in deck order, then by due time, ties in deck order.
    ['stable sort by next', 10, ['b', 'c', 'e', 'd', 'f', 'a']],
    ['the first limit keys', 2, ['b', 'c']],
    ['never-studied cards fill the session even when studied ones are overdue', 3, ['b', 'c', 'e']],
    ['a limit larger than the deck takes the whole deck', 30, ['b', 'c', 'e', 'd', 'f', 'a']],
    ['"All" is the card count', 6, ['b', 'c', 'e', 'd', 'f', 'a']],
  ];
  for (const [label, limit, expected] of cases) {
    test(label, () => {
      const session = plain(fn('composeSession')(items, limit, null));
      assert.deepEqual(session.sessionCards, expected);
      assert.deepEqual(session.wordKeys, ['b', 'c', 'e', 'd', 'f', 'a']);
      assert.deepEqual([session.history, session.ignore], [[], []]);
    });
  }

  test('an empty deck gives an empty session', () => {
    assert.deepEqual(plain(fn('composeSession')({}, 10, null)).sessionCards, []);
  });
});

describe('composeSession: resuming a stored session', () => {
  const items = deck([['a', 0], ['b', 0], ['c', 0]]);
  const cases = [
    ['keeps the stored order and lists',
      { cardIds: ['c', 'a'], history: ['c'], ignore: ['a'] },
      { sessionCards: ['c', 'a'], history: ['c'], ignore: ['a'] }],
    ['drops keys the deck no longer holds from the cards, order kept',
      { cardIds: ['gone', 'b', 'also-gone', 'a'], history: ['gone'], ignore: [] },
      { sessionCards: ['b', 'a'], history: ['gone'], ignore: [] }],
    ['absent lists are empty',
      { cardIds: ['a'] },
      { sessionCards: ['a'], history: [], ignore: [] }],
    ['every card gone leaves an empty session (it finishes at once)',
      { cardIds: ['x', 'y'], history: [], ignore: [] },
      { sessionCards: [], history: [], ignore: [] }],
    ['a record without cardIds starts a new session',
      { history: ['a'] },
      { sessionCards: ['a', 'b'], history: [], ignore: [] }],
  ];
  for (const [label, record, expected] of cases) {
    test(label, () => {
      const session = plain(fn('composeSession')(items, 2, record));
      assert.deepEqual({ sessionCards: session.sessionCards, history: session.history, ignore: session.ignore }, expected);
    });
  }
});

describe('progress figures', () => {
  const cases = [
    [['a', 'b', 'c', 'd'], ['b'], { done: 1, total: 4, percent: 25 }, ['a', 'c', 'd']],
    [[], [], { done: 0, total: 0, percent: 0 }, []],
    [['a', 'b'], ['a', 'b'], { done: 2, total: 2, percent: 100 }, []],
  ];
  for (const [cards, history, figures, remaining] of cases) {
    test(`${history.length} of ${cards.length}`, () => {
      assert.deepEqual(plain(fn('sessionProgress')(cards, history)), figures);
      assert.deepEqual(plain(fn('remainingCards')(cards, history)), remaining);
    });
  }
});

describe('card choice', () => {
  // A random source that returns the given values in turn.
  const seq = (...values) => () => values.shift();

  const flashCases = [
    ['uniform over the candidates: lowest draw', ['a', 'b', 'c'], [], 0, 'a'],
    ['uniform over the candidates: highest draw', ['a', 'b', 'c'], [], 0.999, 'c'],
    ['just-missed cards are skipped', ['a', 'b', 'c'], ['a', 'c'], 0.999, 'b'],
    ['all remaining in ignore: the first remaining card', ['b', 'c'], ['c', 'b'], 0.5, 'b'],
    ['the only remaining card answered wrong comes again', ['z'], ['z'], 0.3, 'z'],
    ['nothing remains', [], [], 0.3, null],
  ];
  for (const [label, remaining, ignore, draw, expected] of flashCases) {
    test(`flip cards: ${label}`, () => assert.equal(fn('chooseFlashCard')(remaining, ignore, seq(draw)), expected));
  }

  test('flip cards: every candidate can be drawn, ignored cards never', () => {
    const seen = new Set();
    for (let i = 0; i < 100; i++) seen.add(fn('chooseFlashCard')(['a', 'b', 'c', 'd'], ['b'], () => i / 100));
    assert.deepEqual([...seen].sort(), ['a', 'c', 'd']);
  });

  test('writing: the card just missed can be drawn again', () => {
    assert.equal(fn('chooseWritingCard')(['a', 'b'], seq(0.999)), 'b');
    assert.equal(fn('chooseWritingCard')([], seq(0.5)), null);
  });
});

describe('answerEffect', () => {
  const NOW = 1_800_000_000;
  const base = { key: 'k', nowSeconds: NOW, history: ['h'], ignore: [], sessionCards: ['a', 'k', 'h'] };
  const effect = (overrides) => plain(fn('answerEffect')({ ...base, ...overrides }));

  test('flip cards, right: level up, due after the interval, into history, out of ignore', () => {
    const result = effect({ mode: 'flash', correct: true, level: 2, ignore: ['x', 'k'] });
    assert.deepEqual(result, {
      level: 3, next: NOW + 86400, history: ['h', 'k'], ignore: ['x'], sessionCards: ['a', 'k', 'h'], sound: 'correct',
    });
  });

  test('level 7 answered right reaches 8 and is due in 1209600 s', () => {
    const result = effect({ mode: 'flash', correct: true, level: 7 });
    assert.deepEqual([result.level, result.next - NOW], [8, 1209600]);
  });

  test('a missing level counts as 0', () => {
    assert.deepEqual([effect({ mode: 'write', correct: true, level: undefined }).level, effect({ mode: 'flash', correct: true }).next], [1, NOW + 60]);
  });

  test('a right answer to a card already in history does not add it twice', () => {
    assert.deepEqual(effect({ mode: 'flash', correct: true, key: 'h', level: 0 }).history, ['h']);
  });

  test('flip cards, wrong: level 0, due now, out of history, into ignore', () => {
    const result = effect({ mode: 'flash', correct: false, key: 'h', level: 4 });
    assert.deepEqual(result, {
      level: 0, next: NOW, history: [], ignore: ['h'], sessionCards: ['a', 'k', 'h'], sound: 'wrong',
    });
  });

  test('four wrong answers in a row keep the last three, oldest first', () => {
    let state = { ...base, history: [], ignore: [] };
    for (const key of ['w1', 'w2', 'w3', 'w4']) {
      const result = plain(fn('answerEffect')({ ...state, mode: 'flash', correct: false, key, level: 1 }));
      state = { ...state, history: result.history, ignore: result.ignore };
    }
    assert.deepEqual(state.ignore, ['w2', 'w3', 'w4']);
  });

  test('writing, wrong: the card moves to the end, history and ignore unchanged', () => {
    const result = effect({ mode: 'write', correct: false, level: 3, history: ['h'], ignore: ['q'] });
    assert.deepEqual(result, {
      level: 0, next: NOW, history: ['h'], ignore: ['q'], sessionCards: ['a', 'h', 'k'], sound: 'wrong',
    });
  });

  test('writing, right: like a right flip-card answer', () => {
    const result = effect({ mode: 'write', correct: true, level: 0, ignore: ['k'] });
    assert.deepEqual([result.level, result.next, result.history, result.ignore], [1, NOW + 60, ['h', 'k'], []]);
  });

  test('the inputs are left unchanged', () => {
    const input = { ...base, mode: 'write', correct: false, level: 1, history: ['h'], sessionCards: ['k', 'h'] };
    fn('answerEffect')(input);
    assert.deepEqual([input.history, input.sessionCards], [['h'], ['k', 'h']]);
  });
});

describe('the step of one answer', () => {
  const AT = 1_800_000_000;
  const session = () => ({
    items: { a: { de: 'A', lvl: 2, next: 5 }, b: { de: 'B' } },
    sessionCards: ['a', 'b'],
    history: [],
    ignore: ['b'],
  });
  // [what, card, mode, right, the session after it]
  const cases = [
    ['flip cards, right', 'a', 'flash', true,
      { items: { a: { de: 'A', lvl: 3, next: AT + 86400 }, b: { de: 'B' } }, sessionCards: ['a', 'b'], history: ['a'], ignore: ['b'] }],
    // Every list the rule returns is taken, also on the writing screen, where a miss reorders the cards.
    ['writing, wrong', 'a', 'write', false,
      { items: { a: { de: 'A', lvl: 0, next: AT }, b: { de: 'B' } }, sessionCards: ['b', 'a'], history: [], ignore: ['b'] }],
    ['writing, right, a card without a level', 'b', 'write', true,
      { items: { a: { de: 'A', lvl: 2, next: 5 }, b: { de: 'B', lvl: 1, next: AT + 60 } }, sessionCards: ['a', 'b'], history: ['b'], ignore: [] }],
    ['a route mode other than "write" answers as the flip cards do', 'a', 'xyz', false,
      { items: { a: { de: 'A', lvl: 0, next: AT }, b: { de: 'B' } }, sessionCards: ['a', 'b'], history: [], ignore: ['b', 'a'] }],
  ];
  for (const [what, key, mode, right, after] of cases) {
    test(`${what}: applied, then taken back to the session before`, () => {
      const open = session();
      const step = fn('answerStep')(open, key, mode, right, AT);
      assert.deepEqual(plain(open), session(), 'making the step changes nothing');
      assert.deepEqual([step.key, step.mode, step.right, step.at], [key, mode === 'write' ? 'write' : 'flash', right, AT]);
      fn('applyStep')(open, step);
      assert.deepEqual(plain(open), after);
      fn('applyStep')(open, fn('reversedStep')(step));
      assert.deepEqual(plain(open), plain(session()));
    });
  }

  test('a card the deck does not hold is made anew as a card of its own, whatever its text', () => {
    const open = { items: {}, sessionCards: ['__proto__'], history: [], ignore: [] };
    fn('applyStep')(open, fn('answerStep')(open, '__proto__', 'flash', true, AT));
    // Assigned as a plain member, the text would have replaced the map's prototype instead.
    assert.ok(Object.hasOwn(open.items, '__proto__'));
    assert.deepEqual(plain(open.items['__proto__']), { lvl: 1, next: AT + 60 });
  });
});

describe('createSubmissionGuard', () => {
  function guardAt(start = 10_000) {
    const clock = { now: start };
    return { clock, guard: fn('createSubmissionGuard')(() => clock.now) };
  }

  test('a second call within 500 ms of the first is ignored, one at 500 ms passes', () => {
    const { clock, guard } = guardAt();
    assert.equal(guard.enter(), true);
    guard.leave();
    clock.now += 499;
    assert.equal(guard.enter(), false);
    clock.now += 1;
    assert.equal(guard.enter(), true);
  });

  test('a call while one is in progress is ignored, however late', () => {
    const { clock, guard } = guardAt();
    assert.equal(guard.enter(), true);
    clock.now += 5000;
    assert.equal(guard.enter(), false);
    guard.leave();
    assert.equal(guard.enter(), true);
  });

  test('restart holds every call back for 500 ms from then, without one in progress', () => {
    const { clock, guard } = guardAt();
    guard.restart();
    assert.equal(guard.busy, false);
    clock.now += 499;
    assert.equal(guard.enter(), false);
    clock.now += 1;
    assert.equal(guard.enter(), true);
    guard.leave();
    // A restart after an answer starts the wait from the restart, not from the answer.
    clock.now += 300;
    guard.restart();
    clock.now += 300;
    assert.equal(guard.enter(), false);
    clock.now += 200;
    assert.equal(guard.enter(), true);
  });

  test('an ignored call does not move the 500 ms window', () => {
    const { clock, guard } = guardAt();
    guard.enter();
    guard.leave();
    clock.now += 400;
    assert.equal(guard.enter(), false);
    clock.now += 100;
    assert.equal(guard.enter(), true);
  });

  test('the very first call passes at any clock value', () => {
    const { guard } = guardAt(0);
    assert.equal(guard.enter(), true);
  });
});

describe('typed answers', () => {
  const cases = [
    ['A conta, por favor.', 'a conta por favor', true],
    ['A conta, por favor.', 'A CONTA, POR FAVOR', true],
    ['A conta, por favor.', 'a conta, por favor!?', true],
    ['A conta, por favor.', '  a conta por favor \u00a0\n', true],
    ['A conta, por favor.', 'a  conta por favor', false],
    ['Estou à procura de...', 'estou à procura de', true],
    ['Estou à procura de...', 'estou a procura de', false],
    // Decomposed à (a + combining grave) is the same text after NFC.
    ['Estou à procura de...', 'estou a\u0300 procura de', true],
    ['Olá', 'olá', true],
    ['Olá', 'ola', false],
    ['Chamo-me Pedro.', 'chamo-me pedro', true],
    ['Chamo-me Pedro.', 'chamome pedro', true],
    ['Chamo-me Pedro.', 'chamo me pedro', false],
    ['Olá', '', false],
    ['Olá', '   ', false],
    ['Ele disse: «sim» (ok) [a] {b} "c" \'d\' e_f; g?', 'ele disse sim ok a b c d ef g', true],
    ['Bom dia', 'bom día', false],
  ];
  for (const [expected, typed, right] of cases) {
    test(`${JSON.stringify(typed)} for ${JSON.stringify(expected)}: ${right ? 'right' : 'wrong'}`, () => {
      assert.equal(fn('isAnswerRight')(typed, expected), right);
    });
  }

  test('normalisation removes all 18 characters and keeps inner spaces', () => {
    assert.equal(fn('normalizeAnswer')(' X.,!?;:()[]{}"\'«»-_ Y '), 'x y');
  });
});

describe('texts of a deck and a card', () => {
  const cases = [
    ['title in the interface language', () => fn('deckTitleOf')({ titles: { de: 'D', fr: 'F' } }, 'fr', 'id'), 'F'],
    ['title falls back to German', () => fn('deckTitleOf')({ titles: { de: 'D' } }, 'it', 'id'), 'D'],
    ['title falls back to the deck id', () => fn('deckTitleOf')({ titles: {} }, 'en', 'mydeck'), 'mydeck'],
  ];
  for (const [label, get, expected] of cases) test(label, () => assert.equal(get(), expected));
});

// The label above the front names the language of the text shown, which after the fallback
// need not be the interface language.
describe('cardFront: the text shown and the language it is in', () => {
  const cases = [
    ['the interface language when the card has it', { de: 'Hallo', en: 'Hello' }, 'en', { text: 'Hello', lang: 'en' }],
    ['German stands in for an empty meaning', { de: 'Hallo', en: '' }, 'en', { text: 'Hallo', lang: 'de' }],
    ['an own card with only English, in German', { en: 'the fridge' }, 'de', { text: 'the fridge', lang: 'en' }],
    ['an own card with only English, in French', { en: 'the fridge' }, 'fr', { text: 'the fridge', lang: 'en' }],
    ['English before French and Italian', { it: 'il frigo', fr: 'le frigo', en: 'the fridge' }, 'de', { text: 'the fridge', lang: 'en' }],
    ['French before Italian', { it: 'il frigo', fr: 'le frigo' }, 'en', { text: 'le frigo', lang: 'fr' }],
    ['a meaning that is not a text is skipped', { de: 7, it: 'il frigo' }, 'en', { text: 'il frigo', lang: 'it' }],
    ['no meaning at all: empty, in the interface language', { lvl: 0 }, 'it', { text: '', lang: 'it' }],
    ['no card: empty, in the interface language', undefined, 'fr', { text: '', lang: 'fr' }],
  ];
  for (const [label, card, lang, expected] of cases) {
    test(label, () => assert.deepEqual(plain(fn('cardFront')(card, lang)), expected));
  }
});
