// The adaptive scheduler's memory model: the state a card's answers give (checked against the
// library's own schedulers fed the same answers), what every answer sequence must keep true, the
// parameters it takes, and the switch between the ladder and the model in both directions.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as fsrs from '../../web/js/vendor/ts-fsrs.js';
import {
  adaptiveProgressFromLog, createMemoryModel, intervalDaysOf, ladderLevelOf, ladderProgressFromAdaptive, memoryOf,
  memoryParameters,
} from '../../web/js/rules/memory-model.js';
import { INTERVALS } from '../../web/js/rules/scheduler.js';
import { parseReviewLog, reviewLogLine } from '../../web/js/rules/review-log.js';

const DAY = 86400;
const HOUR = 3600;
const T0 = Date.UTC(2026, 0, 5) / 1000;  // a Monday, 00:00 UTC

// A small seeded generator (Park-Miller), so that every run draws the same sequences.
function seeded(seed) {
  let state = seed;
  return () => {
    state = (state * 48271) % 2147483647;
    return state / 2147483647;
  };
}

// Answers { t, right } from a compact form: [days after T0, hour of the day, right].
const answersOf = (steps) => steps.map(([day, hour, right]) => ({ t: T0 + day * DAY + hour * HOUR, right }));

// The library's schedulers for the same parameters: its FSRS-6 default scheduler without learning
// steps (the memory states), and one built from its desired-retention and longest-interval
// policies alone (the intervals the app uses).
async function libraryScheduler({ desiredRetention = 0.9, longestIntervalDays = 1095, weights } = {}) {
  const options = { version: 'FSRS-6', enableShortTerm: false, enableFuzz: false, desiredRetention, maximumInterval: longestIntervalDays };
  const full = await fsrs.DefaultScheduler(weights ? { ...options, weights } : options);
  const intervals = fsrs.defineScheduler({ model: full.schedulerDefinition.model, chrono: fsrs.dateChrono })
    .use(fsrs.schedulerDesiredRetentionMiddleware, fsrs.schedulerScheduledDaysMiddleware, fsrs.schedulerMaximumIntervalMiddleware)
    .create({ config: { weights: full.config.weights, enableShortTerm: false, numRelearningSteps: 0, fractionalDays: false, desiredRetention, maximumInterval: longestIntervalDays } });
  const run = (scheduler, answers) => {
    let card = scheduler.newCard({ now: new Date(answers[0].t * 1000) });
    return answers.map(({ t, right }) => {
      card = scheduler.review({ card, grade: right ? fsrs.Rating.Good : fsrs.Rating.Again, now: new Date(t * 1000) }).card;
      return card;
    });
  };
  return (answers) => {
    const states = run(full, answers);
    return run(intervals, answers).map((card, i) => ({ s: states[i].stability, d: states[i].difficulty, days: card.scheduledDays, dueAt: card.dueAt }));
  };
}

const SHIFTED_WEIGHTS = fsrs.default_w.map((w, i) => (i === 20 ? 0.3 : i === 8 ? w * 0.8 : w));

describe('the state after a sequence of answers, as the library schedules it', () => {
  const cases = [
    ['first answer right', {}, [[0, 9, true]]],
    ['first answer wrong', {}, [[0, 9, false]]],
    ['right on each due day', {}, [[0, 9, true], [2, 8, true], [13, 20, true], [60, 7, true]]],
    ['a lapse after a long interval', {}, [[0, 9, true], [3, 9, true], [20, 9, true], [120, 9, false], [121, 9, true]]],
    ['several answers on one day, late at night and early next morning', {}, [[0, 9, false], [0, 9, true], [0, 23, true], [1, 0, true]]],
    ['answers long overdue', {}, [[0, 9, true], [400, 9, true], [900, 9, false]]],
    ['longest interval of 30 days reached', { longestIntervalDays: 30 }, [[0, 9, true], [3, 9, true], [14, 9, true], [44, 9, true], [74, 9, true]]],
    ['desired retention 70 %', { desiredRetention: 0.7 }, [[0, 9, true], [5, 9, true], [30, 9, false], [31, 9, true]]],
    ['desired retention 97 %', { desiredRetention: 0.97 }, [[0, 9, true], [1, 9, true], [2, 9, true], [4, 9, false]]],
    ['weights other than the defaults', { weights: SHIFTED_WEIGHTS }, [[0, 9, true], [3, 9, true], [15, 9, false], [16, 9, true]]],
  ];
  for (const [name, parameters, steps] of cases) {
    test(name, async () => {
      const model = await createMemoryModel(fsrs, parameters);
      const library = await libraryScheduler(parameters);
      const answers = answersOf(steps);
      const expected = library(answers);
      let entry = null;
      answers.forEach(({ t, right }, i) => {
        entry = model.answer(entry, right, t);
        const want = expected[i];
        assert.deepEqual([entry.s, entry.d], [want.s, want.d], `state after answer ${i + 1}`);
        assert.equal(intervalDaysOf(entry), want.days, `interval after answer ${i + 1}`);
        assert.equal(entry.next / DAY, Math.floor(want.dueAt.getTime() / 1000 / DAY), 'due at the start of the due day');
        assert.equal(entry.lvl, ladderLevelOf(right, want.days));
        assert.deepEqual([entry.last, entry.right], [t, right]);
      });
      assert.deepEqual(model.replay(answers), entry, 'stepping from the kept state is replaying the answers');
    });
  }
});

describe('what every sequence of answers keeps true', () => {
  // Sequences of 1 to 12 answers, each given some way before or after its due time.
  function randomAnswers(random) {
    const answers = [];
    let t = T0 + Math.floor(random() * DAY);
    const count = 1 + Math.floor(random() * 12);
    for (let i = 0; i < count; i++) {
      answers.push({ t, right: random() < 0.75 });
      t += Math.floor(random() * 40 * DAY * (random() < 0.2 ? 10 : 1));
    }
    return answers;
  }

  for (const [parameters, seed] of [[{}, 7], [{ desiredRetention: 0.75, longestIntervalDays: 60 }, 11], [{ desiredRetention: 0.97, longestIntervalDays: 7 }, 13]]) {
    test(`with ${JSON.stringify(parameters)}: a wrong answer never lengthens the interval, none exceeds the longest`, async () => {
      const model = await createMemoryModel(fsrs, parameters);
      const longest = model.parameters.longestIntervalDays;
      const random = seeded(seed);
      for (let run = 0; run < 200; run++) {
        let entry = null;
        for (const { t, right } of randomAnswers(random)) {
          const before = entry;
          entry = model.answer(before, right, t);
          assert.ok(intervalDaysOf(entry) >= 1 && intervalDaysOf(entry) <= longest, `interval ${intervalDaysOf(entry)}`);
          if (right || !before) continue;
          assert.ok(intervalDaysOf(entry) <= intervalDaysOf(before), `a wrong answer took ${intervalDaysOf(before)} days to ${intervalDaysOf(entry)}`);
          assert.ok(intervalDaysOf(entry) <= intervalDaysOf(model.answer(before, true, t)), 'a wrong answer gave more than a right one');
        }
      }
    });
  }

  test('the same answers delivered in any order give the same state', async () => {
    const model = await createMemoryModel(fsrs);
    const random = seeded(17);
    for (let run = 0; run < 100; run++) {
      const answers = randomAnswers(random);
      // Two devices answering in the same second, one right and one wrong, are ordered too.
      answers.push({ t: answers[0].t, right: !answers[0].right });
      const inTimeOrder = answers.slice().sort((a, b) => a.t - b.t || Number(a.right) - Number(b.right));
      const stepped = inTimeOrder.reduce((entry, { t, right }) => model.answer(entry, right, t), null);
      const shuffled = answers.map((answer) => [random(), answer]).sort((a, b) => a[0] - b[0]).map(([, answer]) => answer);
      assert.deepEqual(model.replay(shuffled), stepped);
      assert.deepEqual(model.replay(shuffled.reverse()), stepped);
    }
  });

  test('the desired retention moves the due time but not the memory, and rescheduling needs no replay', async () => {
    const answers = answersOf([[0, 9, true], [3, 9, true], [15, 9, true], [40, 9, false], [41, 9, true]]);
    const strict = await createMemoryModel(fsrs, { desiredRetention: 0.95 });
    const relaxed = await createMemoryModel(fsrs, { desiredRetention: 0.8 });
    const a = strict.replay(answers);
    const b = relaxed.replay(answers);
    assert.deepEqual([a.s, a.d, a.last], [b.s, b.d, b.last]);
    assert.ok(intervalDaysOf(a) < intervalDaysOf(b), `${intervalDaysOf(a)} days at 95 %, ${intervalDaysOf(b)} at 80 %`);
    assert.deepEqual(relaxed.rescheduled(a), b);
  });

  test('an answer dated before the last one (a clock set back) counts as given that day and keeps the later time', async () => {
    const model = await createMemoryModel(fsrs);
    const entry = model.replay(answersOf([[0, 9, true], [3, 9, true]]));
    const early = model.answer(entry, true, entry.last - 2 * DAY);
    assert.deepEqual(early, model.answer(entry, true, entry.last));
    assert.equal(early.last, entry.last);
  });

  test('the predicted recall is 1 at the answer, falls with time, and is unknown without memory', async () => {
    const model = await createMemoryModel(fsrs);
    const entry = model.replay(answersOf([[0, 9, true], [3, 9, true]]));
    const at = (days) => model.recall(entry, entry.last + days * DAY);
    assert.equal(at(0), 1);
    assert.ok(at(1) > at(10) && at(10) > at(100) && at(100) > 0);
    assert.ok(Math.abs(model.recall(entry, entry.last + entry.s * DAY) - 0.9) < 1e-6, 'recall is 90 % after the stability');
    assert.equal(model.recall({ lvl: 3, next: T0 }, T0), null);
    assert.equal(model.recall(null, T0), null);
  });
});

describe('the parameters', () => {
  test('defaults: 90 % desired retention, a longest interval of three years, the library\'s weights', () => {
    assert.deepEqual(memoryParameters(), { desiredRetention: 0.9, longestIntervalDays: 1095, weights: null });
    assert.equal(memoryParameters({ desiredRetention: 0.7, longestIntervalDays: 1 }).desiredRetention, 0.7);
    assert.equal(memoryParameters({ desiredRetention: 0.97, longestIntervalDays: 36500 }).longestIntervalDays, 36500);
  });

  const rejected = [
    [{ desiredRetention: 0.69 }, /desired retention/],
    [{ desiredRetention: 0.98 }, /desired retention/],
    [{ desiredRetention: '0.9' }, /desired retention/],
    [{ desiredRetention: Number.NaN }, /desired retention/],
    [{ longestIntervalDays: 0 }, /longest interval/],
    [{ longestIntervalDays: 36501 }, /longest interval/],
    [{ longestIntervalDays: 30.5 }, /longest interval/],
    [{ weights: [1, 2, 3] }, /weights/],
    [{ weights: fsrs.default_w.map((w, i) => (i === 3 ? Number.NaN : w)) }, /weights/],
  ];
  for (const [input, message] of rejected) {
    test(`${JSON.stringify(input)} is refused`, async () => {
      assert.throws(() => memoryParameters(input), { name: 'RangeError', message });
      await assert.rejects(createMemoryModel(fsrs, input), RangeError);
    });
  }
});

describe('the ladder level of an interval', () => {
  const cases = [
    // [right, interval in days, level]
    [false, 1, 0], [false, 30, 0],
    [true, 1, 3], [true, 3, 3],
    [true, 4, 4], [true, 13, 4],
    [true, 14, 5], [true, 200, 5], [true, 1095, 5],
  ];
  for (const [right, days, level] of cases) {
    test(`${right ? 'right' : 'wrong'}, ${days} days: level ${level}`, () => assert.equal(ladderLevelOf(right, days), level));
  }
});

describe('switching between the ladder and the model', () => {
  // The review log as the app writes it: lines of several decks and both modes, not in time order
  // (two devices' lines), one of them damaged.
  const line = (day, deck, card, mode, right, before, after) => reviewLogLine({ t: T0 + day * DAY + 9 * HOUR, deck, card, mode, right, before, after });
  const logText = [
    line(0, 'a1-basics', 'obrigado', 'flash', true, 0, 1),
    line(5, 'a1-basics', 'obrigado', 'flash', true, 3, 4),
    line(1, 'a1-basics', 'obrigado', 'flash', true, 1, 3),
    line(2, 'own-aaaaaaaaaa', '__proto__', 'flash', false, 0, 0),
    line(0, 'a1-basics', 'obrigado', 'write', false, 0, 0),
    '{"t": "cut sh',
    line(9, 'a1-basics', 'bom dia', 'write', true, 0, 1),
  ].join('\n') + '\n';
  const ladder = {
    flash: { obrigado: { lvl: 4, next: T0 + 5 * DAY + 9 * HOUR + INTERVALS[4] }, 'até logo': { lvl: 5, next: T0 + 30 * DAY } },
    write: { obrigado: { lvl: 0, next: T0 + 9 * HOUR } },
  };

  test('ladder to model: every answered card gets the state of its answers, the others keep their entry', async () => {
    const model = await createMemoryModel(fsrs);
    const { entries, skipped } = parseReviewLog(logText);
    assert.equal(skipped, 1);
    const before = structuredClone(ladder);
    const result = adaptiveProgressFromLog(model, entries, ladder);
    const answersIn = (mode, card) => entries.filter((e) => e.mode === mode && e.card === card).map(({ t, right }) => ({ t, right }));
    assert.deepEqual(Object.keys(result.flash).sort(), ['__proto__', 'obrigado', 'até logo'].sort());
    assert.deepEqual(result.flash.obrigado, model.replay(answersIn('flash', 'obrigado')));
    assert.equal(intervalDaysOf(result.flash.obrigado) > 14, true, 'three right answers reach past the ladder\'s longest step');
    assert.deepEqual(Object.getOwnPropertyDescriptor(result.flash, '__proto__').value, model.replay(answersIn('flash', '__proto__')));
    assert.deepEqual(result.flash['até logo'], ladder.flash['até logo']);
    assert.deepEqual(result.write.obrigado, model.replay(answersIn('write', 'obrigado')), 'each mode has its own memory');
    assert.equal(result.write.obrigado.right, false);
    assert.ok(memoryOf(result.write['bom dia']));
    assert.deepEqual(ladder, before, 'the progress given is not changed');
  });

  test('model to ladder: each card gets the level of its interval, due as if answered on the ladder', () => {
    const last = T0 + 9 * HOUR;
    const entry = (days, right) => ({ lvl: 9, next: (T0 / DAY + days) * DAY, s: days, d: 5, last, right });
    const adaptive = {
      flash: { long: entry(200, true), week: entry(7, true), day: entry(1, true), lapse: entry(2, false), ladderOnly: { lvl: 2, next: last + 600 } },
      write: {},
    };
    const result = ladderProgressFromAdaptive(adaptive);
    assert.deepEqual(result.flash, {
      long: { lvl: 5, next: last + INTERVALS[5] },
      week: { lvl: 4, next: last + INTERVALS[4] },
      day: { lvl: 3, next: last + INTERVALS[3] },
      lapse: { lvl: 0, next: last },
      ladderOnly: { lvl: 2, next: last + 600 },
    });
    assert.deepEqual(result.write, {});
  });

  test('there and back: the ladder keeps the level of each interval the model reached', async () => {
    const model = await createMemoryModel(fsrs);
    const { entries } = parseReviewLog(logText);
    const adaptive = adaptiveProgressFromLog(model, entries, {});
    const back = ladderProgressFromAdaptive(adaptive);
    for (const mode of ['flash', 'write']) {
      for (const key of Object.keys(adaptive[mode])) {
        const kept = Object.getOwnPropertyDescriptor(adaptive[mode], key).value;
        const { lvl, next } = Object.getOwnPropertyDescriptor(back[mode], key).value;
        assert.equal(lvl, kept.lvl, `${mode} ${key}`);
        assert.equal(next, kept.last + INTERVALS[lvl]);
      }
    }
  });
});
