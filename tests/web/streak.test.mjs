// The daily streak: counting answers by UTC calendar day, the badge's tiers, and setting the
// count by hand. The clock is passed in, so every case names its instant.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { MemoryStorage, loadModules } from '../support/load-scripts.mjs';

// Just enough of a page for the badge: the slot and the elements drawn into it.
class FakeElement {
  constructor(tag) {
    this.tag = tag;
    this.className = '';
    this.textContent = '';
    this.title = '';
    this.attributes = {};
    this.children = [];
  }
  setAttribute(name, value) { this.attributes[name] = String(value); }
  replaceChildren(...nodes) { this.children = nodes; }
}

async function makeStreak(stored) {
  const slot = new FakeElement('div');
  // The badge's tooltip in English.
  const storage = new MemoryStorage(stored === undefined ? { vc_lang: 'en' } : { vc_lang: 'en', vc_streak: stored });
  const ctx = await loadModules(['js/ui/streak.js'], {
    localStorage: storage,
    document: {
      getElementById: (id) => (id === 'streak-badge' ? slot : null),
      createElement: (tag) => new FakeElement(tag),
    },
  });
  const fn = (name) => ctx.run(name);
  return {
    fn,
    slot,
    stored: () => JSON.parse(storage.getItem('vc_streak')),
    rawStored: () => storage.getItem('vc_streak'),
    badge: () => ({
      icon: slot.children[0]?.textContent,
      classes: slot.children[0]?.className,
      count: slot.children[1]?.textContent,
      tooltip: slot.title,
    }),
  };
}

const at = (iso) => new Date(iso);
const record = (count, lastDate) => JSON.stringify({ count, lastDate });

describe('updateStreak', () => {
  const cases = [
    {
      name: 'first answer ever: 1, dated today',
      stored: undefined, now: '2025-03-30T12:00:00Z', expected: { count: 1, lastDate: '2025-03-30' },
    },
    {
      name: 'an unreadable record counts as none',
      stored: '{not json', now: '2025-03-30T12:00:00Z', expected: { count: 1, lastDate: '2025-03-30' },
    },
    {
      name: 'the next UTC day adds one',
      stored: record(1, '2025-03-29'), now: '2025-03-30T00:00:00Z', expected: { count: 2, lastDate: '2025-03-30' },
    },
    {
      name: 'across a month and year end',
      stored: record(41, '2024-12-31'), now: '2025-01-01T08:00:00Z', expected: { count: 42, lastDate: '2025-01-01' },
    },
    {
      name: 'across a leap day',
      stored: record(3, '2024-02-29'), now: '2024-03-01T08:00:00Z', expected: { count: 4, lastDate: '2024-03-01' },
    },
    {
      name: 'after a day without answers the run starts again',
      stored: record(9, '2025-03-28'), now: '2025-03-30T12:00:00Z', expected: { count: 1, lastDate: '2025-03-30' },
    },
    {
      name: 'a stored date after today restarts the count',
      stored: record(9, '2025-04-02'), now: '2025-03-30T12:00:00Z', expected: { count: 1, lastDate: '2025-03-30' },
    },
  ];
  for (const { name, stored, now, expected } of cases) {
    test(name, async () => {
      const streak = await makeStreak(stored);
      assert.deepEqual({ ...streak.fn('updateStreak')(at(now)) }, expected);
      assert.deepEqual(streak.stored(), expected);
      assert.equal(streak.badge().count, String(expected.count), 'the badge is redrawn');
    });
  }

  test('a second answer on the same UTC day stores and draws nothing', async () => {
    const streak = await makeStreak(record(5, '2025-03-30'));
    const before = streak.rawStored();
    assert.deepEqual({ ...streak.fn('updateStreak')(at('2025-03-30T23:59:59Z')) }, { count: 5, lastDate: '2025-03-30' });
    assert.equal(streak.rawStored(), before);
    assert.equal(streak.slot.children.length, 0, 'the badge is not redrawn');
  });

  test('23:59 and 00:01 UTC are two consecutive days', async () => {
    const streak = await makeStreak(record(6, '2025-06-14'));
    streak.fn('updateStreak')(at('2025-06-15T23:59:00Z'));
    streak.fn('updateStreak')(at('2025-06-16T00:01:00Z'));
    assert.deepEqual(streak.stored(), { count: 8, lastDate: '2025-06-16' });
  });

  test('the first answer writes the record in its documented form', async () => {
    const streak = await makeStreak();
    streak.fn('updateStreak')(at('2025-03-30T10:00:00Z'));
    assert.equal(streak.rawStored(), '{"count":1,"lastDate":"2025-03-30"}');
    assert.deepEqual(streak.badge(), { icon: '🔥', classes: 'streak-icon streak-beginner', count: '1', tooltip: 'Day streak: 1' });
  });
});

// The local zone must not matter: run the same answers in zones far from UTC, where the local
// date differs from the UTC date at both instants.
describe('days are UTC days in every time zone', () => {
  const script = `
    import { loadModules } from './tests/support/load-scripts.mjs';
    const ctx = await loadModules(['js/ui/streak.js'], { document: { getElementById: () => null } });
    const late = new Date('2025-06-15T23:59:00Z');
    const early = new Date('2025-06-16T00:01:00Z');
    const update = ctx.run('updateStreak');
    const counts = [update(late).count, update(early).count];
    console.log(JSON.stringify({
      localDays: [late.getDate(), early.getDate()],
      today: ctx.run('todayStr')(late),
      yesterday: ctx.run('isYesterday')('2025-06-15', early),
      counts,
    }));
  `;
  const zones = [
    { tz: 'Pacific/Kiritimati', localDays: [16, 16] }, // UTC+14: both instants are the 16th locally
    { tz: 'Pacific/Pago_Pago', localDays: [15, 15] }, // UTC-11: both are the 15th locally
  ];
  for (const { tz, localDays } of zones) {
    test(tz, () => {
      const child = spawnSync(process.execPath, ['--experimental-vm-modules', '--disable-warning=ExperimentalWarning', '--input-type=module', '-e', script], {
        cwd: fileURLToPath(new URL('../..', import.meta.url)),
        env: { ...process.env, TZ: tz },
        encoding: 'utf8',
      });
      assert.equal(child.status, 0, child.stderr);
      const result = JSON.parse(child.stdout);
      assert.deepEqual(result.localDays, localDays, 'the zone is really in effect');
      assert.equal(result.today, '2025-06-15');
      assert.equal(result.yesterday, true);
      assert.deepEqual(result.counts, [1, 2]);
    });
  }
});

describe('badge tiers', () => {
  const tiers = [
    [0, '🔥', 'streak-beginner'],
    [6, '🔥', 'streak-beginner'],
    [7, '🔥', 'streak-fire'],
    [29, '🔥', 'streak-fire'],
    [30, '🌟', 'streak-master'],
    [59, '🌟', 'streak-master'],
    [60, '💎', 'streak-elite'],
    [89, '💎', 'streak-elite'],
    [90, '👑', 'streak-king'],
    [179, '👑', 'streak-king'],
    [180, '🏆', 'streak-legend'],
    [1000, '🏆', 'streak-legend'],
  ];
  for (const [count, icon, tier] of tiers) {
    test(`${count} days: ${tier}`, async () => {
      const streak = await makeStreak();
      streak.fn('renderStreak')({ count, lastDate: '2025-03-30' });
      assert.deepEqual(streak.badge(), {
        icon, classes: `streak-icon ${tier}`, count: String(count), tooltip: `Day streak: ${count}`,
      });
    });
  }

  test('without a record the badge shows the stored one; after a reset that is 0', async () => {
    const streak = await makeStreak(record(33, '2020-01-01'));
    streak.fn('initStreak')();
    assert.equal(streak.badge().count, '33', 'at start the old count shows, whatever the date');
    streak.fn('renderStreak')();
    assert.equal(streak.badge().classes, 'streak-icon streak-master');
    const reset = await makeStreak();
    reset.fn('renderStreak')();
    assert.deepEqual(reset.badge(), { icon: '🔥', classes: 'streak-icon streak-beginner', count: '0', tooltip: 'Day streak: 0' });
  });

  test('a page without the slot draws nothing and does not fail', async () => {
    const ctx = await loadModules(['js/ui/streak.js'], { document: { getElementById: () => null } });
    assert.doesNotThrow(() => ctx.run('renderStreak')({ count: 3, lastDate: null }));
  });
});

describe('setStreak', () => {
  const today = at('2025-03-30T09:00:00Z');

  test('12 is stored dated today; later answers today keep 12, tomorrow makes 13', async () => {
    const streak = await makeStreak(record(2, '2025-03-01'));
    streak.fn('setStreak')('12', today);
    assert.deepEqual(streak.stored(), { count: 12, lastDate: '2025-03-30' });
    assert.equal(streak.badge().classes, 'streak-icon streak-fire');
    streak.fn('updateStreak')(at('2025-03-30T22:00:00Z'));
    assert.equal(streak.stored().count, 12);
    streak.fn('updateStreak')(at('2025-03-31T01:00:00Z'));
    assert.deepEqual(streak.stored(), { count: 13, lastDate: '2025-03-31' });
  });

  const values = [
    ['12.7', { count: 12, lastDate: '2025-03-30' }],
    [12.7, { count: 12, lastDate: '2025-03-30' }],
    ['0', { count: 0, lastDate: '2025-03-30' }],
    ['-1', null],
    [-1, null],
    ['x', null],
    ['', null],
    ['12abc', null],
  ];
  for (const [value, expected] of values) {
    test(`${JSON.stringify(value)} → ${expected ? expected.count : 'no change'}`, async () => {
      const streak = await makeStreak(record(5, '2025-03-29'));
      streak.fn('setStreak')(value, today);
      assert.deepEqual(streak.stored(), expected || { count: 5, lastDate: '2025-03-29' });
    });
  }
});
