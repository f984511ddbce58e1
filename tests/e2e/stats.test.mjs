// The statistics screen in Chromium: reached from a deck card, the mode tabs, the counts and
// bars from stored progress, the way on to the trainer and back, and the error view.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openApp, screenshot } from '../support/browser.mjs';
import { WEB_ROOT } from '../support/static-server.mjs';

const FAKE_BRIDGE = { path: path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../support/fake-bridge.js') };
const readDeck = (id) => JSON.parse(fs.readFileSync(path.join(WEB_ROOT, 'data/flashcards', id + '.json'), 'utf8'));

const A1_KEYS = Object.keys(readDeck('a1').items);
const SMALLTALK_KEYS = Object.keys(readDeck('smalltalk').items);
const FAR_FUTURE = 4_000_000_000;

// Flash cards: one a1 card at level 7, one answered right seconds ago (level 1, due in under a
// minute). Writing: one a1 card at level 3.
function progressFixture() {
  const now = Math.floor(Date.now() / 1000);
  return {
    word_progress: {
      [A1_KEYS[0]]: { lvl: 7, next: FAR_FUTURE },
      [A1_KEYS[1]]: { lvl: 1, next: now + 55 },
    },
    word_progress_write: { [A1_KEYS[2]]: { lvl: 3, next: FAR_FUTURE } },
  };
}

let app;
before(async () => { app = await openApp(); });
after(async () => { await app.close(); });

async function openPage({ fragment = '', lang = 'en', theme = 'dark', files = {} } = {}) {
  const page = await app.newPage({
    initScripts: [
      { content: `localStorage.setItem('vc_lang', ${JSON.stringify(lang)}); localStorage.setItem('vc_theme', ${JSON.stringify(theme)});` },
      { content: `window.__fakeBridgeOptions = ${JSON.stringify({ files })};` },
      FAKE_BRIDGE,
    ],
  });
  await page.goto(app.url + (fragment ? '#' + fragment : ''));
  return page;
}

// Waits for a drawn statistics screen and reads it.
async function readStats(page) {
  await page.waitForSelector('#stats-content .stats-container');
  return page.$eval('#stats-content', (root) => ({
    title: root.querySelector('.stats-header h2').textContent,
    back: root.querySelector('.stats-header .back-btn').textContent,
    tabs: [...root.querySelectorAll('.stats-mode-tab')].map((t) => t.textContent + (t.classList.contains('active') ? ' *' : '')),
    boxes: Object.fromEntries([...root.querySelectorAll('.stat-box')].map((b) => [
      b.className.replace('stat-box', '').trim() || 'total', `${b.querySelector('.stat-label').textContent} ${b.querySelector('.stat-value').textContent}`,
    ])),
    bars: [...root.querySelectorAll('.bar-row')].map((row) =>
      `${row.querySelector('.bar-label').textContent} ${row.querySelector('.bar-count').textContent} ${row.querySelector('.bar-fill').style.width}`),
    study: root.querySelector('.train-link').textContent,
  }));
}

const onlyVisiblePage = (page) => page.evaluate(() =>
  ['page-decks', 'page-trainer', 'page-stats', 'page-settings'].filter((id) => !document.getElementById(id).classList.contains('hidden')));

describe('statistics screen', () => {
  test('from a deck card, then the writing tab, with stored progress of each mode', async () => {
    const page = await openPage({ files: { 'app_data.json': JSON.stringify(progressFixture()) } });
    await page.waitForSelector('[data-deck-id="a1"] .deck-stats-btn');
    await page.click('[data-deck-id="a1"] .deck-stats-btn');
    await page.waitForFunction(() => window.location.hash === '#stats?deck=a1');
    const flash = await readStats(page);
    assert.deepEqual(await onlyVisiblePage(page), ['page-stats']);
    assert.deepEqual(flash, {
      title: 'A1 Vocabulary (Extended)',
      back: '‹',
      tabs: ['Flashcards *', 'Writing exercise'],
      boxes: { total: 'Total 200', due: 'Due 198', learned: 'Learned 1', learning: 'In progress 1' },
      bars: ['New 198 99%', '1 Min 1 0.5%', '10 Min 0 0%', '1 Day 0 0%', '4 Days 0 0%', 'Mastered 1 0.5%'],
      study: 'Study now',
    });
    const mastered = await page.$eval('.bar-row:last-child .bar-fill', (fill) => getComputedStyle(fill).backgroundColor);
    assert.equal(mastered, 'rgb(76, 175, 80)');

    await page.click('.stats-mode-tab:not(.active)');
    await page.waitForFunction(() => window.location.hash === '#stats?deck=a1&mode=write');
    await page.waitForFunction(() => document.querySelector('.stats-mode-tab.active')?.textContent === 'Writing exercise');
    const write = await readStats(page);
    assert.deepEqual(write.tabs, ['Flashcards', 'Writing exercise *']);
    // The cards studied only with flash cards are new and due here.
    assert.deepEqual(write.boxes, { total: 'Total 200', due: 'Due 199', learned: 'Learned 0', learning: 'In progress 1' });
    assert.deepEqual(write.bars.map((b) => b.split(' ').slice(-2)[0]), ['199', '0', '0', '1', '0', '0']);

    await page.click('.train-link');
    await page.waitForFunction(() => window.location.hash === '#trainer?deck=a1&mode=write');
  });

  test('a mode that is neither flash nor write counts flash cards and marks no tab', async () => {
    const page = await openPage({ fragment: 'stats?deck=a1&mode=spelling', files: { 'app_data.json': JSON.stringify(progressFixture()) } });
    const stats = await readStats(page);
    assert.deepEqual(stats.tabs, ['Flashcards', 'Writing exercise']);
    assert.equal(stats.boxes.learned, 'Learned 1');
  });

  test('the personal list counts the words that some deck holds', async () => {
    const hostile = '<img src=x onerror="window.__pwned = 1">';
    const files = {
      'user_custom.json': JSON.stringify([SMALLTALK_KEYS[0], hostile, A1_KEYS[0]]),
      'app_data.json': JSON.stringify({ word_progress: { [A1_KEYS[0]]: { lvl: 5, next: FAR_FUTURE }, [hostile]: { lvl: 5, next: FAR_FUTURE } } }),
    };
    const page = await openPage({ fragment: 'stats?deck=user_custom', files });
    const stats = await readStats(page);
    assert.equal(stats.title, 'My Words');
    assert.deepEqual(stats.boxes, { total: 'Total 2', due: 'Due 1', learned: 'Learned 1', learning: 'In progress 0' });
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    const empty = await openPage({ fragment: 'stats?deck=user_custom' });
    const none = await readStats(empty);
    assert.deepEqual(none.boxes, { total: 'Total 0', due: 'Due 0', learned: 'Learned 0', learning: 'In progress 0' });
    assert.ok(none.bars.every((bar) => bar.endsWith(' 0 0%')), 'all bars empty');
  });

  test('the back button and a route without deck lead to the deck list', async () => {
    const page = await openPage({ fragment: 'stats?deck=test' });
    await readStats(page);
    await page.click('.stats-header .back-btn');
    await page.waitForSelector('#deck-list .deck-card');
    assert.deepEqual(await onlyVisiblePage(page), ['page-decks']);

    const noDeck = await openPage({ fragment: 'stats' });
    await noDeck.waitForFunction(() => window.location.hash === '' || window.location.hash === '#');
    await noDeck.waitForSelector('#deck-list .deck-card');
    assert.deepEqual(await onlyVisiblePage(noDeck), ['page-decks']);
  });

  test('a missing deck shows the error view with a way back', async () => {
    const page = await openPage({ fragment: 'stats?deck=missing', lang: 'de' });
    await page.waitForSelector('#stats-content .session-btn');
    assert.equal(await page.textContent('#stats-content .no-decks'), 'Fehler beim Laden.');
    assert.equal(await page.textContent('#stats-content .session-btn'), 'Zurück');
    await page.click('#stats-content .session-btn');
    await page.waitForSelector('#deck-list .deck-card');
    assert.deepEqual(await onlyVisiblePage(page), ['page-decks']);
  });

  test('a change of language redraws the screen in place', async () => {
    const page = await openPage({ fragment: 'stats?deck=smalltalk&mode=write' });
    await readStats(page);
    await page.click('#lang-trigger');
    await page.click('.lang-item[data-lang="it"]');
    await page.waitForFunction(() => document.querySelector('.stats-header h2')?.textContent === 'Frasi da conversazione');
    const stats = await readStats(page);
    assert.deepEqual(stats.tabs, ['Flashcard', 'Esercizio di scrittura *']);
    assert.equal(await page.evaluate(() => window.location.hash), '#stats?deck=smalltalk&mode=write');
  });

  test('screenshots: statistics in both themes', async () => {
    for (const theme of ['dark', 'light']) {
      const page = await openPage({ fragment: 'stats?deck=a1', theme, files: { 'app_data.json': JSON.stringify(progressFixture()) } });
      await readStats(page);
      await screenshot(page, `stats-${theme}`);
    }
  });
});
