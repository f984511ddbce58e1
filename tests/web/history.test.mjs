// The review log: the line of an answer, reading a log back past damaged and hostile lines, the
// figures drawn from it, the forecast from stored due times, and the store's append, read and
// reset in both runtimes.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { MemoryStorage, loadModules, makeFakeBridge } from '../support/load-scripts.mjs';

const rules = await loadModules(['js/rules/review-log.js']);
const fn = (name) => rules.run(name);
// Plain copies: objects made inside the scripts' context have that context's prototypes.
const plain = (value) => JSON.parse(JSON.stringify(value));

const DAY = 86400;
// Wednesday 17 December 2025, 10:00 UTC.
const NOW = Date.UTC(2025, 11, 17, 10) / 1000;
const entry = (t, extra = {}) => ({ t, deck: 'a1', card: 'Bom dia', mode: 'flash', right: true, before: 1, after: 2, ...extra });
const line = (value) => fn('reviewLogLine')(value);

describe('the line of one answer', () => {
  test('reads back as the same entry, whatever the card text holds, and stays one line', () => {
    for (const card of ['Olá', 'o "livro"\nnovo', '<img src=x onerror=alert(1)>', 'isto\\aquilo', 'caf\uFFFD', '\u2028ç']) {
      const written = line(entry(NOW, { card, deck: 'own-1', mode: 'write', right: false, before: 7, after: 0 }));
      assert.ok(!written.includes('\n') && !written.includes('\uFFFD'), JSON.stringify(written));
      assert.deepEqual(plain(fn('parseReviewLogLine')(written)), entry(NOW, { card, deck: 'own-1', mode: 'write', right: false, before: 7, after: 0 }));
    }
  });

  test('keeps its fields in a fixed order', () => {
    assert.equal(line({ after: 3, before: 2, right: 1, mode: 'flash', card: 'Sim', deck: 'a1', t: 5 }),
      '{"t":5,"deck":"a1","card":"Sim","mode":"flash","right":true,"before":2,"after":3}');
  });
});

describe('reading a log', () => {
  const good = [entry(NOW - 30), entry(NOW - 20, { right: false, after: 0 }), entry(NOW - 10, { mode: 'write' })].map(line);

  test('every line the app cannot have written is skipped and counted; its neighbours are kept', () => {
    const hostile = [
      ['not JSON', 'ceci n\'est pas du JSON'],
      ['a line cut short in the middle of the log', good[0].slice(0, 25)],
      ['markup', '<script>alert(1)</script>'],
      ['a time beyond any real one', line(entry(1e15))],
      ['a number too large for a double', '{"t":1e400,"deck":"a1","card":"x","mode":"flash","right":true,"before":0,"after":1}'],
      ['a fractional level', line(entry(NOW, { after: 1.5 }))],
      ['a negative level', line(entry(NOW, { before: -1 }))],
      ['an unknown mode', line(entry(NOW, { mode: 'speak' }))],
      ['right given as text', line(entry(NOW, { right: 'yes' })).replace('"right":true', '"right":"yes"')],
      ['an empty card', line(entry(NOW, { card: '' }))],
      ['an array', '[1,2,3]'],
      ['null', 'null'],
      ['bytes that were not UTF-8', line(entry(NOW)).replace('Bom', 'B\uFFFDm')],
      ['a 1 MB line', line(entry(NOW, { card: 'x'.repeat(1 << 20) }))],
    ];
    for (const [what, bad] of hostile) {
      const log = fn('parseReviewLog')([good[0], bad, good[1], good[2]].join('\n') + '\n');
      assert.equal(log.skipped, 1, what);
      assert.equal(log.cutShort, false, what);
      assert.deepEqual(plain(log.entries).map((e) => e.t), [NOW - 30, NOW - 20, NOW - 10], what);
    }
  });

  test('the last line: whole without its break it counts, cut short it is skipped and reported', () => {
    const cases = [
      { text: good.join('\n') + '\n', entries: 3, skipped: 0, cutShort: false },
      { text: good.join('\n'), entries: 3, skipped: 0, cutShort: false },
      { text: good.join('\n') + '\n' + good[0].slice(0, 30), entries: 3, skipped: 1, cutShort: true },
      { text: '\n\n' + good[0] + '\r\n\n   \n', entries: 1, skipped: 0, cutShort: false },
      { text: '', entries: 0, skipped: 0, cutShort: false },
      { text: null, entries: 0, skipped: 0, cutShort: false },
    ];
    for (const c of cases) {
      const log = fn('parseReviewLog')(c.text);
      assert.deepEqual({ entries: log.entries.length, skipped: log.skipped, cutShort: log.cutShort },
        { entries: c.entries, skipped: c.skipped, cutShort: c.cutShort }, JSON.stringify(c.text));
    }
  });
});

describe('figures of the log', () => {
  // A small log around NOW: answers today, yesterday, 6, 7, 29 and 30 days ago, one before the
  // calendar's first day, one dated tomorrow, and one of another deck.
  const fixture = [
    entry(NOW - 60), entry(NOW - 120, { right: false }), entry(NOW - 180, { mode: 'write' }),
    entry(NOW - DAY), entry(NOW - 6 * DAY, { mode: 'write', right: false }), entry(NOW - 7 * DAY),
    entry(NOW - 29 * DAY), entry(NOW - 30 * DAY), entry(NOW - 400 * DAY), entry(NOW + DAY),
    entry(NOW - 60, { deck: 'smalltalk', mode: 'write' }),
  ];

  test('the calendar runs from a Monday 51 weeks back to today, one count per day', () => {
    const figures = plain(fn('historyFigures')(fixture, NOW));
    const today = Math.floor(NOW / DAY);
    assert.equal(figures.today, today);
    assert.equal(new Date(figures.firstDay * DAY * 1000).getUTCDay(), 1, 'a Monday');
    assert.equal(figures.firstDay, Date.UTC(2024, 11, 23) / 1000 / DAY, 'Monday 23 December 2024');
    assert.equal(figures.dayCounts.length, today - figures.firstDay + 1);
    const countOn = (daysAgo) => figures.dayCounts[figures.dayCounts.length - 1 - daysAgo];
    assert.deepEqual([0, 1, 6, 7, 29, 30, 2].map(countOn), [4, 1, 1, 1, 1, 1, 0]);
    assert.equal(figures.busiestDay, 4);
    assert.equal(figures.dayCounts.reduce((a, b) => a + b, 0), 9, 'the old and the future answer are on no day');
  });

  test('answers today and over 7 and 30 days, and the right share per mode', () => {
    const all = plain(fn('historyFigures')(fixture, NOW));
    assert.deepEqual([all.answersToday, all.answers7, all.answers30, all.answered], [4, 6, 8, 11]);
    assert.deepEqual(all.modes, { flash: { right: 7, total: 8 }, write: { right: 2, total: 3 } });
    const a1 = plain(fn('historyFigures')(fixture, NOW, 'a1'));
    assert.deepEqual([a1.answersToday, a1.answers7, a1.answers30, a1.answered], [3, 5, 7, 10]);
    assert.deepEqual(a1.modes.write, { right: 1, total: 2 });
    const none = plain(fn('historyFigures')(fixture, NOW, 'love'));
    assert.deepEqual([none.answered, none.busiestDay, fn('rightPercent')(none.modes.flash)], [0, 0, null]);
    assert.equal(fn('rightPercent')(all.modes.flash), 88);
  });

  test('days are shaded by the quarters of the learner\'s own active days', () => {
    const shadesOf = (counts) => {
      const scale = fn('calendarScale')(counts);
      return counts.map((count) => fn('calendarShade')(count, scale));
    };
    const cases = [
      ['no answers at all', [0, 0, 0], [0, 0, 0]],
      ['one active day takes the darkest shade', [0, 5, 0], [0, 4, 0]],
      ['days of equal count look alike, and not like the least', [3, 0, 3, 3], [4, 0, 4, 4]],
      ['four counts, one per shade', [4, 1, 3, 2, 0], [4, 1, 3, 2, 0]],
      ['mostly single answers and one busy day', [1, 1, 1, 1, 1, 1, 9], [1, 1, 1, 1, 1, 1, 4]],
      ['a record day does not press the others into the lightest shade', [2, 3, 4, 5, 6, 7, 8, 100], [1, 1, 2, 2, 3, 3, 4, 4]],
    ];
    for (const [name, counts, shades] of cases) assert.deepEqual(shadesOf(counts), shades, name);
  });

  test('a year of 190 active days from 1 to 34 answers spreads over all four shades', () => {
    // Like a real year: many light days, few heavy ones.
    const counts = new Array(365).fill(0);
    for (let i = 0; i < 190; i++) counts[(i * 7) % 365] = 1 + Math.floor(33 * (i / 189) ** 3);
    const scale = fn('calendarScale')(counts);
    const shades = counts.map((count) => fn('calendarShade')(count, scale));
    const perShade = [1, 2, 3, 4].map((shade) => shades.filter((s) => s === shade).length);
    assert.ok(perShade.every((days) => days > 0 && days < 95), `days per shade ${perShade}`);
    assert.deepEqual([fn('calendarShade')(1, scale), fn('calendarShade')(34, scale)], [1, 4]);
    // More answers never give a lighter shade.
    const byCount = counts.map((count, i) => [count, shades[i]]).filter(([count]) => count > 0).sort((a, b) => a[0] - b[0]);
    for (let i = 1; i < byCount.length; i++) assert.ok(byCount[i][1] >= byCount[i - 1][1], `${byCount[i][0]} answers`);
  });

  test('the legend names the counts each shade stands for', () => {
    const counts = [0, 1, 1, 2, 3, 5, 8, 13, 0];
    const ranges = plain(fn('calendarShadeRanges')(counts, fn('calendarScale')(counts)));
    assert.deepEqual(ranges, [{ from: 1, to: 1 }, { from: 2, to: 3 }, { from: 5, to: 8 }, { from: 13, to: 13 }]);
    const equal = [0, 4, 4];
    assert.deepEqual(plain(fn('calendarShadeRanges')(equal, fn('calendarScale')(equal))), [null, null, null, { from: 4, to: 4 }]);
  });

  test('the forecast\'s count axis runs from 0 in round steps past the highest day', () => {
    const cases = [[0, [0, 1]], [1, [0, 1]], [3, [0, 1, 2, 3]], [4, [0, 1, 2, 3, 4]], [5, [0, 2, 4, 6]], [9, [0, 5, 10]],
      [34, [0, 10, 20, 30, 40]], [40, [0, 10, 20, 30, 40]], [41, [0, 20, 40, 60]], [1234, [0, 500, 1000, 1500]]];
    for (const [highest, ticks] of cases) assert.deepEqual(plain(fn('forecastTicks')(highest)), ticks, `highest ${highest}`);
  });
});

describe('cards coming due', () => {
  const at = (daysAhead, hours = 0) => NOW + daysAhead * DAY + hours * 3600;
  const progress = {
    flash: {
      overdue: { lvl: 2, next: NOW - 5 * DAY },
      laterToday: { lvl: 1, next: at(0, 5) },
      tomorrow: { lvl: 3, next: at(1) },
      lastDay: { lvl: 4, next: at(29) },
      beyond: { lvl: 5, next: at(30) },
      neverStudied: { lvl: 0, next: 0 },
      broken: null,
      text: { lvl: 1, next: 'soon' },
      huge: { lvl: 1, next: 1e300 },
    },
    write: { tomorrow: { lvl: 1, next: at(1, 2) }, otherDeck: { lvl: 1, next: at(2) } },
  };

  test('per mode and day from the stored due times; what is overdue counts today', () => {
    const forecast = plain(fn('dueForecast')(progress, NOW));
    assert.equal(forecast.flash.length, 30);
    assert.deepEqual(forecast.flash.slice(0, 2), [2, 1]);
    assert.equal(forecast.flash[29], 1);
    assert.equal(forecast.flash.reduce((a, b) => a + b, 0), 4, 'beyond 30 days, never studied and damaged records count nowhere');
    assert.deepEqual(forecast.write.slice(0, 3), [0, 1, 1]);
  });

  test('a deck counts only its own cards', () => {
    const forecast = plain(fn('dueForecast')(progress, NOW, ['tomorrow', 'neverStudied', 'missing']));
    assert.deepEqual([forecast.flash[1], forecast.write[1], forecast.write[2]], [1, 1, 0]);
    assert.equal(forecast.flash.reduce((a, b) => a + b, 0), 1);
    assert.deepEqual(plain(fn('dueForecast')({}, NOW)).write, new Array(30).fill(0));
  });
});

// --- The store --------------------------------------------------------------------------------

// Answers arrive in a scrambled order, as a worker's could.
async function desktopStore({ files = {}, failAppends = false } = {}) {
  const { bridge, files: stored, calls } = makeFakeBridge({ files, scrambleMs: 3, failWrites: failAppends });
  const ctx = await loadModules(['js/platform/learner-data.js'], { CommandBridge: bridge, localStorage: new MemoryStorage() });
  return { ctx, calls, text: () => stored['review_log.jsonl'] };
}

async function browserStore(storage = {}) {
  const localStorage = new MemoryStorage(storage);
  const ctx = await loadModules(['js/platform/learner-data.js'], { localStorage });
  return { ctx, localStorage, text: () => localStorage.getItem('vc_app_review_log.jsonl') };
}

describe('the store keeps the log', () => {
  for (const [runtime, open] of [['desktop', desktopStore], ['browser', browserStore]]) {
    test(`${runtime}: appends started together land in the order they were started`, async () => {
      const store = await open();
      const lines = Array.from({ length: 20 }, (_, i) => `{"n":${i}}`);
      await Promise.all(lines.map((l) => store.ctx.run('appendReviewLog')(l)));
      assert.equal(store.text(), lines.join('\n') + '\n');
      assert.equal(await store.ctx.run('readReviewLogText')(), lines.join('\n') + '\n');
    });
  }

  test('desktop: through append_log_line and read_log_file; a missing log reads as empty', async () => {
    const store = await desktopStore();
    assert.equal(await store.ctx.run('readReviewLogText')(), '');
    await store.ctx.run('appendReviewLog')('{"n":1}');
    assert.deepEqual(store.calls.map((c) => c.command), ['read_log_file', 'append_log_line']);
  });

  test('desktop: a failed append reaches its caller and the next one still runs', async () => {
    const store = await desktopStore({ failAppends: true });
    await assert.rejects(store.ctx.run('appendReviewLog')('{"n":1}'), /^append: /);
  });

  test('browser: under vc_app_review_log.jsonl; a line cut short stays and the next starts a line of its own', async () => {
    const store = await browserStore({ 'vc_app_review_log.jsonl': '{"n":1}\n{"n":' });
    await store.ctx.run('appendReviewLog')('{"n":2}');
    assert.equal(store.text(), '{"n":1}\n{"n":\n{"n":2}\n');
  });

  for (const [runtime, open] of [['desktop', desktopStore], ['browser', browserStore]]) {
    test(`${runtime}: resetting all data empties the log after the answers still on their way`, async () => {
      const store = await open();
      const pending = store.ctx.run('appendReviewLog')('{"n":1}');
      await store.ctx.run('resetAllProgress')();
      await pending;
      assert.equal(store.text(), '');
      assert.equal(await store.ctx.run('readReviewLogText')(), '');
    });
  }
});
