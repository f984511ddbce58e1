// The review history in Chromium: answers of both modes logged in the order given, drawn on the
// deck's statistics and on the view of all decks (reached from the deck list), the forecast from
// stored due times, a damaged and hostile log, and screenshots of the screens in both themes.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { openApp, screenshot } from '../support/browser.mjs';
import { WEB_ROOT } from '../support/static-server.mjs';
import { FAKE_BRIDGE, openTrainerPage, waitUntilAnswerable } from './trainer-support.mjs';

const DAY = 86400;

let app;
before(async () => { app = await openApp(); });
after(async () => { await app.close(); });

const logLines = (text) => (text || '').split('\n').filter(Boolean).map((l) => JSON.parse(l));

// Answers the flip card on screen with the given key and moves the clock past the answer guard.
async function answerFlash(page, key) {
  await page.waitForSelector('#trainer-content .controls.hidden', { state: 'attached' });
  await page.keyboard.press('Space');
  await page.waitForSelector('#trainer-content .controls:not(.hidden)');
  const answered = await page.$('#trainer-content .flashcard');
  await page.keyboard.press(key);
  await page.waitForFunction((card) => !card.isConnected, answered);
  await page.clock.fastForward(600);
}

// The calendar square of today and the three counts of the history section.
async function readHistory(page) {
  await page.waitForSelector('#stats-content .history-calendar');
  return page.$eval('#stats-content .history-section', (section) => {
    const days = [...section.querySelectorAll('.history-day')];
    const today = days.reduce((latest, day) => (Number(day.dataset.day) > Number(latest.dataset.day) ? day : latest));
    return {
      counts: [...section.querySelectorAll('.history-count .stat-value')].map((v) => Number(v.textContent)),
      today: { count: Number(today.dataset.count), label: today.getAttribute('aria-label'), tooltip: today.querySelector('title').textContent },
      days: days.length,
      shares: [...section.querySelectorAll('.history-share')].map((s) => s.querySelector('.history-share-detail').textContent),
      skipped: section.querySelector('.history-skipped')?.textContent ?? null,
    };
  });
}

describe('answers go to the log', () => {
  test('a plain browser keeps the log in Web Storage; answers of both modes show on the deck\'s statistics', async () => {
    const page = await openTrainerPage(app, { bridge: false, fragment: 'trainer?deck=fx&limit=10&mode=flash' });
    await answerFlash(page, 'Enter');
    await answerFlash(page, '1');
    await page.evaluate(() => { location.hash = '#trainer?deck=fx&limit=10&mode=write&t=1'; });
    await page.waitForSelector('.writing-card .write-input');
    await waitUntilAnswerable(page);
    await page.fill('.write-input', 'nada');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.write-next');
    const stored = await page.evaluate(() => localStorage.getItem('vc_app_review_log.jsonl'));
    const entries = logLines(stored);
    assert.deepEqual(entries.map((e) => [e.deck, e.mode, e.right, e.before, e.after]),
      [['fx', 'flash', true, 0, 1], ['fx', 'flash', false, 0, 0], ['fx', 'write', false, 0, 0]]);
    const now = await page.evaluate(() => Math.floor(Date.now() / 1000));
    for (const e of entries) assert.ok(Number.isInteger(e.t) && Math.abs(e.t - now) < 60, `time ${e.t}`);
    assert.deepEqual(page.errors, []);

    await page.evaluate(() => { location.hash = '#stats?deck=fx'; });
    const history = await readHistory(page);
    assert.deepEqual(history.counts, [3, 3, 3]);
    assert.equal(history.today.count, 3);
    assert.match(history.today.label, /: 3 answers$/);
    assert.equal(history.today.tooltip, history.today.label);
    assert.deepEqual(history.shares, ['1 of 2 right', '0 of 1 right']);
    assert.ok(history.days > 51 * 7 && history.days <= 52 * 7, `${history.days} days`);
    // Another deck's statistics do not count these answers.
    await page.evaluate(() => { location.hash = '#stats?deck=fy'; });
    await page.waitForFunction(() => document.querySelector('#stats-content .stats-title')?.textContent === 'Second' &&
      document.querySelector('#stats-content .history-calendar'));
    assert.deepEqual((await readHistory(page)).counts, [0, 0, 0]);
    await page.context().close();
  });

  test('on the desktop every answer is one append_log_line, in answer order, never awaited by the next card', async () => {
    // Every bridge command takes 40 ms: the next card must not wait for the append as well.
    const page = await openTrainerPage(app, { fragment: 'trainer?deck=fx&limit=10&mode=flash', delayMs: 40 });
    for (const key of ['Enter', 'Enter', '1']) await answerFlash(page, key);
    await page.waitForFunction(() => (window.__fakeFiles['review_log.jsonl'] || '').split('\n').length === 4);
    const calls = await page.evaluate(() => window.__bridgeCalls.map((c) => c.command + (c.args && c.args.filename ? ' ' + c.args.filename : '')));
    assert.equal(calls.filter((c) => c === 'append_log_line review_log.jsonl').length, 3);
    // Each answer's append is sent before its progress is stored, and so runs beside it.
    const firstAppend = calls.indexOf('append_log_line review_log.jsonl');
    assert.equal(calls[firstAppend + 1], 'append_log_line store_journal.jsonl', calls.join(', '));
    const entries = await page.evaluate(() => window.__fakeFiles['review_log.jsonl']).then(logLines);
    assert.deepEqual(entries.map((e) => e.right), [true, true, false]);
    assert.deepEqual(page.consoleErrors, []);
    await page.context().close();
  });
});

// time: a fixed start for the page's clock (time still flows from there).
async function openStatsPage(fragment, { files = {}, lang = 'en', theme = 'dark', viewport, time } = {}) {
  const page = await app.newPage({
    viewport,
    initScripts: [
      { content: `localStorage.setItem('vc_lang', ${JSON.stringify(lang)}); localStorage.setItem('vc_theme', ${JSON.stringify(theme)});` },
      { content: `window.__fakeBridgeOptions = ${JSON.stringify({ files })};` },
      FAKE_BRIDGE,
    ],
  });
  if (time !== undefined) await page.clock.install({ time });
  await page.goto(app.url + '#' + fragment);
  return page;
}

const entryLine = (t, extra = {}) => JSON.stringify({ t, deck: 'a1', card: 'casa', mode: 'flash', right: true, before: 0, after: 1, ...extra });

describe('the view of all decks', () => {
  test('reached beside the deck list\'s title, in the interface language, and back', async () => {
    const now = Math.floor(Date.now() / 1000);
    const log = [entryLine(now - 5), entryLine(now - 2 * DAY, { deck: 'smalltalk', mode: 'write', right: false })].join('\n') + '\n';
    const page = await openStatsPage('', { files: { 'review_log.jsonl': log }, lang: 'de' });
    await page.click('#history-link');
    await page.waitForFunction(() => location.hash === '#history');
    const history = await readHistory(page);
    assert.equal(await page.textContent('#stats-content .stats-header h2'), 'Alle Decks');
    assert.deepEqual(history.counts, [1, 2, 2]);
    assert.deepEqual(history.shares, ['1 von 1 richtig', '0 von 1 richtig']);
    assert.match(history.today.label, /: 1 Antwort$/);

    // A change of language redraws the view in place.
    await page.click('#lang-trigger');
    await page.click('.lang-item[data-lang="fr"]');
    await page.waitForFunction(() => document.querySelector('#stats-content .stats-header h2')?.textContent === 'Tous les paquets');
    assert.match((await readHistory(page)).today.label, /\u00a0: 1 réponse$/);

    await page.click('#stats-content .back-btn');
    await page.waitForSelector('#page-decks:not(.hidden) .deck-card');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('the forecast counts each day\'s cards from the stored due times, per mode', async () => {
    const now = Math.floor(Date.now() / 1000);
    const today = Math.floor(now / DAY);
    const dayStart = (offset) => (today + offset) * DAY + 3600;
    const appData = {
      word_progress: { casa: { lvl: 3, next: now - 100 }, gato: { lvl: 2, next: dayStart(1) }, cão: { lvl: 4, next: dayStart(1) }, nunca: { lvl: 0, next: 0 } },
      word_progress_write: { casa: { lvl: 1, next: dayStart(1) }, longe: { lvl: 5, next: dayStart(40) } },
    };
    const page = await openStatsPage('history', { files: { 'app_data.json': JSON.stringify(appData) } });
    await page.waitForSelector('#stats-content .history-forecast');
    const bars = await page.$$eval('.history-forecast-day', (days) => days.map((d) => ({ count: Number(d.dataset.count), label: d.getAttribute('aria-label') })));
    assert.equal(bars.length, 30);
    assert.deepEqual(bars.slice(0, 3).map((b) => b.count), [1, 3, 0]);
    assert.equal(bars.reduce((sum, b) => sum + b.count, 0), 4);
    assert.equal(bars[0].label, 'Today – Flashcards: 1, Writing exercise: 0');
    assert.match(bars[1].label, / – Flashcards: 2, Writing exercise: 1$/);
    // A count axis in round steps up to the busiest day, and the zero line drawn over the bars' feet.
    const axis = await page.$eval('.history-forecast', (svg) => {
      const zero = svg.querySelector('.history-baseline');
      const days = [...svg.querySelectorAll('.history-forecast-day')].filter((day) => day.querySelector('.bar-flash, .bar-write'));
      return {
        ticks: [...svg.querySelectorAll('.history-tick')].map((t) => t.textContent),
        zeroOnTop: svg.lastElementChild === zero,
        zeroColour: getComputedStyle(zero).stroke,
        background: getComputedStyle(document.body).backgroundColor,
        // Where each day's stack of bars stands.
        feet: days.map((day) => Math.max(...[...day.querySelectorAll('.bar-flash, .bar-write')]
          .map((bar) => Number(bar.getAttribute('y')) + Number(bar.getAttribute('height'))))),
        zeroY: Number(zero.getAttribute('y1')),
      };
    });
    assert.deepEqual(axis.ticks, ['0', '1', '2', '3']);
    assert.equal(axis.zeroOnTop, true);
    assert.equal(axis.feet.length, 2);
    for (const foot of axis.feet) assert.ok(Math.abs(foot - axis.zeroY) <= 1, `a stack standing at ${foot}, the zero line at ${axis.zeroY}`);
    assert.ok(contrastRatio(axis.zeroColour, axis.background) >= 3, `zero line ${axis.zeroColour} on ${axis.background}`);
    await page.context().close();
  });
});

// WCAG's contrast ratio of two computed colours ("rgb(r, g, b)").
function contrastRatio(first, second) {
  const luminance = (css) => {
    const [r, g, b] = css.match(/[\d.]+/g).slice(0, 3).map((v) => Number(v) / 255)
      .map((v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(first), luminance(second)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

describe('the calendar', () => {
  // Wednesday 18 March 2026, 10:00 UTC.
  const NOW = Date.UTC(2026, 2, 18, 10) / 1000;
  // One record day of 40 answers, eight ordinary days of 1 to 8 and today's 3: shaded by shares
  // of the record day, all ordinary days would look alike.
  function countsLog() {
    const lines = [];
    const days = [[1, 1], [2, 2], [3, 3], [4, 4], [5, 5], [6, 6], [7, 7], [8, 8], [9, 40]];
    for (const [daysAgo, count] of days) for (let i = 0; i < count; i++) lines.push(entryLine(NOW - daysAgo * DAY - i * 60));
    lines.push(entryLine(NOW - 60), entryLine(NOW - 120), entryLine(NOW - 180));
    return lines.join('\n') + '\n';
  }

  for (const theme of ['dark', 'light']) {
    test(`shades by the learner's own days, a legend from less to more, readable labels, ${theme} theme`, async (t) => {
      const page = await openStatsPage('history', { files: { 'review_log.jsonl': countsLog() }, theme, time: NOW * 1000 });
      await page.waitForSelector('#stats-content .history-calendar-legend');
      const look = await page.$eval('#stats-content .history-section', (section) => {
        const fillOf = (count) => getComputedStyle(section.querySelector(`.history-day[data-count="${count}"]`)).fill;
        return {
          shadeOf: Object.fromEntries([0, 1, 3, 4, 5, 6, 8, 40].map((count) => [count,
            Number(section.querySelector(`.history-day[data-count="${count}"]`).getAttribute('class').match(/shade-(\d)/)[1])])),
          dayFill: [0, 1, 4, 6, 40].map(fillOf),
          legend: section.querySelector('.history-calendar-legend').textContent,
          legendName: section.querySelector('.history-calendar-legend').getAttribute('aria-label'),
          swatches: [...section.querySelectorAll('.history-legend-shade')].map((s) => ({
            label: s.getAttribute('aria-label'), title: s.title, colour: getComputedStyle(s).backgroundColor,
          })),
          // The size each label is drawn at on screen, in CSS pixels.
          labelSizes: [...section.querySelectorAll('svg .history-axis')].map((text) =>
            parseFloat(getComputedStyle(text).fontSize) * text.getScreenCTM().a),
          htmlSizes: ['.history-calendar-legend', '.history-calendar-detail'].map((selector) =>
            parseFloat(getComputedStyle(section.querySelector(selector)).fontSize)),
        };
      });
      assert.deepEqual(look.shadeOf, { 0: 0, 1: 1, 3: 1, 4: 2, 5: 3, 6: 3, 8: 4, 40: 4 });
      assert.equal(look.legend, 'LessMore');
      assert.equal(look.legendName, 'Shades of the calendar');
      assert.deepEqual(look.swatches.map((s) => s.label), ['No answers', '1–3 answers', '4 answers', '5–7 answers', '8–40 answers']);
      assert.deepEqual(look.swatches.map((s) => s.title), look.swatches.map((s) => s.label));
      // The legend shows the very colours of the days.
      assert.deepEqual(look.swatches.map((s) => s.colour).filter((_, shade) => [0, 1, 2, 3, 4].includes(shade)),
        [look.dayFill[0], look.dayFill[1], look.dayFill[2], look.dayFill[3], look.dayFill[4]]);
      assert.equal(new Set(look.dayFill).size, 5, 'five distinct shades');
      const lightest = contrastRatio(look.dayFill[0], look.dayFill[1]);
      t.diagnostic(`${theme}: lightest shade against an empty day ${lightest.toFixed(2)}:1`);
      assert.ok(lightest >= 1.5, `lightest shade against an empty day: ${lightest.toFixed(2)}:1`);
      assert.ok(look.labelSizes.length > 10);
      for (const size of [...look.labelSizes, ...look.htmlSizes]) assert.ok(size >= 11, `a label drawn at ${size.toFixed(1)} px`);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }

  test('the keyboard reaches every day through one tab stop; each day says its date and count', async () => {
    const page = await openStatsPage('stats?deck=a1', { files: { 'review_log.jsonl': countsLog() }, time: NOW * 1000 });
    await page.waitForSelector('#stats-content .history-calendar-grid');
    assert.equal(await page.locator('.history-day[tabindex="0"]').count(), 1);
    // From the button above the history, one Tab lands on today.
    await page.focus('#stats-content .train-link');
    await page.keyboard.press('Tab');
    const today = Math.floor(NOW / DAY);
    const focused = () => page.evaluate(() => {
      const cell = document.activeElement;
      return {
        day: Number(cell.dataset.day), role: cell.getAttribute('role'), name: cell.getAttribute('aria-label'),
        detail: document.querySelector('.history-calendar-detail').textContent,
        stops: document.querySelectorAll('.history-day[tabindex="0"]').length,
      };
    });
    const start = await focused();
    assert.deepEqual(start, {
      day: today, role: 'gridcell', name: 'Wednesday, March 18, 2026: 3 answers',
      detail: 'Wednesday, March 18, 2026: 3 answers', stops: 1,
    });
    // Up and down within a week, left and right across weeks, Home and End along the row; no
    // day after today.
    const path = [
      ['ArrowUp', today - 1, 'Tuesday, March 17, 2026: 1 answer'],
      ['ArrowLeft', today - 8, 'Tuesday, March 10, 2026: 8 answers'],
      ['ArrowDown', today - 7, 'Wednesday, March 11, 2026: 7 answers'],
      ['ArrowRight', today, 'Wednesday, March 18, 2026: 3 answers'],
      ['ArrowRight', today, 'Wednesday, March 18, 2026: 3 answers'],
      ['ArrowDown', today, 'Wednesday, March 18, 2026: 3 answers'],
      ['Home', today - 51 * 7, 'Wednesday, March 26, 2025: no answers'],
      ['End', today, 'Wednesday, March 18, 2026: 3 answers'],
    ];
    for (const [key, day, name] of path) {
      await page.keyboard.press(key);
      assert.deepEqual(await focused(), { day, role: 'gridcell', name, detail: name, stops: 1 }, key);
    }
    // The grid has seven rows, one per weekday, each holding that weekday of every week.
    assert.deepEqual(await page.$$eval('.history-calendar-grid [role="row"]', (rows) => rows.map((r) => r.querySelectorAll('[role="gridcell"]').length > 50)),
      [true, true, true, true, true, true, true]);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

describe('a damaged or hostile log', () => {
  test('draws every readable entry, counts what it skipped, shows hostile text as nothing but text', async () => {
    const now = Math.floor(Date.now() / 1000);
    const log = [
      entryLine(now - 10),
      '<img src=x onerror="window.__hacked = 1">',
      entryLine(now - 20, { card: '<img src=x onerror="window.__hacked = 2">' }),
      '{"t":1e400,"deck":"a1","card":"x","mode":"flash","right":true,"before":0,"after":1}',
      entryLine(now - 30, { card: 'x'.repeat(1 << 20) }),
      entryLine(now - 40, { card: 'caf\uFFFD' }).replace('\\ufffd', '\uFFFD'),
      entryLine(now - 50, { mode: 'write', right: false }),
      entryLine(now - 60).slice(0, 30),
    ].join('\n');
    const page = await openStatsPage('stats?deck=a1', { files: { 'review_log.jsonl': log } });
    const history = await readHistory(page);
    assert.deepEqual(history.counts, [3, 3, 3]);
    assert.equal(history.skipped, 'Unreadable lines skipped in the review log: 5');
    assert.equal(await page.evaluate(() => window.__hacked), undefined);
    assert.equal(await page.locator('#stats-content img').count(), 0);
    // The statistics above the history are all there.
    assert.equal(await page.locator('#stats-content .stat-box').count(), 4);
    assert.deepEqual(page.errors, []);
    // Reading never rewrote the log.
    assert.equal(await page.evaluate(() => window.__fakeFiles['review_log.jsonl']), log);
    assert.deepEqual(await page.evaluate(() => window.__bridgeCalls.filter((c) => c.command === 'write_data_file' || c.command === 'append_log_line')), []);
    await page.context().close();
  });
});

describe('screenshots', () => {
  // A year of study in a fixed pattern, and cards coming due over the next weeks.
  function studiedYear() {
    const now = Math.floor(Date.now() / 1000);
    const lines = [];
    for (let d = 0; d < 330; d++) {
      const count = (d * 7919) % 23 < 9 ? 0 : (d * 31) % 17;
      for (let i = 0; i < count; i++) {
        lines.push(entryLine(now - d * DAY - i * 60, { deck: i % 3 ? 'a1' : 'smalltalk', mode: i % 4 ? 'flash' : 'write', right: (i + d) % 5 !== 0 }));
      }
    }
    const progress = {};
    const write = {};
    const a1 = Object.keys(JSON.parse(fs.readFileSync(path.join(WEB_ROOT, 'data/flashcards/a1.json'), 'utf8')).items);
    a1.slice(0, 160).forEach((key, i) => {
      progress[key] = { lvl: 3, next: now + ((i * 37) % 29) * DAY };
      if (i % 3 === 0) write[key] = { lvl: 2, next: now + ((i * 11) % 23) * DAY };
    });
    return { 'review_log.jsonl': lines.join('\n') + '\n', 'app_data.json': JSON.stringify({ word_progress: progress, word_progress_write: write }) };
  }

  for (const theme of ['dark', 'light']) {
    test(`the deck's statistics, the view of all decks and the deck list, ${theme} theme`, async () => {
      const files = studiedYear();
      for (const [fragment, name, ready] of [['stats?deck=a1', 'stats-history', '.history-forecast'], ['history', 'history-all-decks', '.history-forecast'], ['', 'decks-history-link', '#history-link']]) {
        const page = await openStatsPage(fragment, { files, theme, viewport: { width: 1100, height: 1900 } });
        await page.waitForSelector(ready);
        await page.evaluate(() => document.fonts.ready);
        await screenshot(page, `${name}-${theme}`);
        assert.deepEqual(page.errors, []);
        await page.context().close();
      }
    });
  }

  // The calendar and the forecast in a window 1200 px wide, a day focused from the keyboard.
  for (const [theme, lang] of [['dark', 'de'], ['light', 'de'], ['dark', 'fr'], ['light', 'fr']]) {
    test(`the calendar and the forecast in ${lang}, ${theme} theme`, async () => {
      const page = await openStatsPage('history', { files: studiedYear(), theme, lang, viewport: { width: 1200, height: 1250 } });
      await page.waitForSelector('.history-forecast');
      await page.focus('#stats-content .back-btn');
      await page.keyboard.press('Tab');
      await page.keyboard.press('ArrowLeft');
      await page.evaluate(() => document.fonts.ready);
      await screenshot(page, `history-calendar-${lang}-${theme}`);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }
});
