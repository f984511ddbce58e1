// The deck list in Chromium: the shipped decks with real progress, arranging them, the info
// popup, hostile content, and the path for servers that list folders instead of a catalogue.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openApp, screenshot } from '../support/browser.mjs';
import { WEB_ROOT } from '../support/static-server.mjs';

const FAKE_BRIDGE = { path: path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../support/fake-bridge.js') };
const DECK_FOLDER = path.join(WEB_ROOT, 'data/flashcards');
const readDeck = (id) => JSON.parse(fs.readFileSync(path.join(DECK_FOLDER, id + '.json'), 'utf8'));

const SHIPPED_ORDER = [
  'My Words', 'Small talk Phrases', 'EU/PT Check', 'A1 Vocabulary (Extended)', 'Test',
  'Shopping in Portugal', 'Love & Relationships',
];

const storeInit = (entries) => ({
  content: `Object.entries(${JSON.stringify(entries)}).forEach(([k, v]) => localStorage.setItem(k, v));`,
});

// A page on the given server with the fake host bridge holding `files`, showing the deck list.
async function openDecks(app, { lang = 'en', theme = 'dark', files = {}, routes = {}, waitFor = '#deck-list .deck-card', viewport } = {}) {
  const page = await app.newPage({
    viewport,
    initScripts: [
      storeInit({ vc_lang: lang, vc_theme: theme }),
      { content: `window.__fakeBridgeOptions = ${JSON.stringify({ files })};` },
      FAKE_BRIDGE,
    ],
  });
  for (const [pattern, handler] of Object.entries(routes)) await page.route(pattern, handler);
  await page.goto(app.url);
  if (waitFor) await page.waitForSelector(waitFor);
  return page;
}

const deckRows = (page) => page.$$eval('#deck-list .deck-card', (cards) => cards.map((card) => ({
  id: card.dataset.deckId,
  title: card.querySelector('.deck-title').textContent,
  percent: card.querySelector('.progress-label').textContent,
  custom: card.classList.contains('deck-card-custom'),
  info: Boolean(card.querySelector('.deck-info-btn')),
  arrows: [...card.querySelectorAll('.sort-btn')].map((b) => b.style.opacity),
})));

const titles = async (page) => (await deckRows(page)).map((row) => row.title);

describe('deck list from the catalogue', () => {
  let app;
  before(async () => { app = await openApp(); });
  after(async () => { await app.close(); });

  test('the shipped decks in English, with flash-card progress only', async () => {
    const smalltalkKey = Object.keys(readDeck('smalltalk').items)[0];
    const a1Keys = Object.keys(readDeck('a1').items);
    const eightKeys = Object.keys(readDeck('eu_pt_check').items);
    const appData = {
      word_progress: {
        [smalltalkKey]: { lvl: 5, next: 1 },
        // One of 200 cards mastered: 0.5 % rounds up to 1 %.
        [a1Keys[0]]: { lvl: 7, next: 1 },
      },
      // Writing progress never shows on the deck list.
      word_progress_write: Object.fromEntries(eightKeys.map((k) => [k, { lvl: 9, next: 1 }])),
    };
    const hostile = '<img src=x onerror="window.__pwned = 1">';
    const page = await openDecks(app, {
      files: {
        'app_data.json': JSON.stringify(appData),
        'user_custom.json': JSON.stringify([smalltalkKey, hostile]),
      },
    });
    assert.equal(await page.textContent('#decks-title'), 'Flashcard Collections');
    const rows = await deckRows(page);
    assert.deepEqual(rows.map((r) => r.title), SHIPPED_ORDER);
    assert.deepEqual(rows.map((r) => r.percent), ['50%', '2%', '0%', '1%', '0%', '0%', '0%']);
    assert.deepEqual(rows.map((r) => r.custom), [true, false, false, false, false, false, false]);
    assert.deepEqual(rows.filter((r) => r.info).map((r) => r.id), ['compras', 'love']);

    // The personal list cannot move; every other card has up and down, named in the interface language.
    const arrows = await page.$$eval('#deck-list .deck-card', (cards) => cards.map((card) =>
      [...card.querySelectorAll('.sort-btn')].map((b) => `${b.textContent} ${b.title}`)));
    assert.deepEqual(arrows[0], []);
    for (const pair of arrows.slice(1)) assert.deepEqual(pair, ['▲ Move up', '▼ Move down']);
    // A screen reader hears each deck with its progress; the ring itself is not read twice.
    const a1 = rows.find((r) => r.id === 'a1');
    assert.equal(await page.getAttribute('[data-deck-id="a1"] .deck-title', 'aria-label'), `${a1.title}, ${a1.percent} mastered`);
    assert.equal(await page.getAttribute('[data-deck-id="a1"] .deck-progress', 'aria-hidden'), 'true');

    // The ring: the arc covers the percentage of the circumference, both with one decimal.
    const ring = await page.$eval('[data-deck-id="a1"] .deck-progress', (wrap) => {
      const svg = wrap.querySelector('svg');
      return {
        namespace: svg.namespaceURI, size: [svg.getAttribute('width'), svg.getAttribute('height')],
        dash: wrap.querySelector('.progress-arc').getAttribute('stroke-dasharray'),
        radius: wrap.querySelector('.progress-arc').getAttribute('r'),
      };
    });
    assert.deepEqual(ring, { namespace: 'http://www.w3.org/2000/svg', size: ['36', '36'], dash: '1.0 97.4', radius: '15.5' });
    const custom = await page.$eval('.deck-card-custom .progress-arc', (arc) => [arc.getAttribute('stroke-dasharray'), getComputedStyle(arc).stroke]);
    assert.deepEqual(custom, ['48.7 97.4', 'rgb(255, 183, 77)'], 'the personal list\'s arc takes its accent colour');

    // The word that looks like markup is data: nothing ran and no image was made.
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('img').count(), 0);
    assert.deepEqual(page.errors, []);
  });

  test('title and statistics buttons lead to their routes with the deck id', async () => {
    const page = await openDecks(app);
    await page.click('[data-deck-id="a1"] .deck-title');
    await page.waitForFunction(() => window.location.hash === '#trainer?deck=a1');
    await page.goBack();
    await page.waitForSelector('#deck-list .deck-card');
    await page.click('[data-deck-id="love"] .deck-stats-btn');
    await page.waitForFunction(() => window.location.hash === '#stats?deck=love');
  });

  test('moving the second deck up twice, the arrow states and the stored order', async () => {
    const page = await openDecks(app);
    const writes = () => page.evaluate(() => window.__bridgeCalls.filter((c) => c.command === 'write_data_file' ||
      (c.command === 'append_log_line' && c.args.filename === 'store_journal.jsonl')).length);
    let rows = await deckRows(page);
    // The top movable card's up arrow and the last card's down arrow are dimmed.
    assert.deepEqual(rows.map((r) => r.arrows), [[], ['0.3', '1'], ['1', '1'], ['1', '1'], ['1', '1'], ['1', '1'], ['1', '0.3']]);

    await page.click('[data-deck-id="eu_pt_check"] .sort-up');
    await page.waitForFunction(() => /vc_deck_order/.test(window.__fakeFiles['app_data.json'] || ''));
    rows = await deckRows(page);
    assert.deepEqual(rows.map((r) => r.title).slice(0, 3), ['My Words', 'EU/PT Check', 'Small talk Phrases']);
    assert.deepEqual(rows.map((r) => r.arrows).slice(1, 3), [['0.3', '1'], ['1', '1']]);
    const stored = JSON.parse(await page.evaluate(() => window.__fakeFiles['app_data.json']));
    assert.deepEqual(stored.vc_deck_order, {
      user_custom: 0, eu_pt_check: 1, smalltalk: 2, a1: 3, test: 4, compras: 5, love: 6,
    });

    // Right below the personal list it goes no higher, and nothing is written. Dimmed arrows
    // are marked aria-disabled but stay clickable, hence the forced clicks.
    await page.click('[data-deck-id="eu_pt_check"] .sort-up', { force: true });
    assert.deepEqual((await titles(page)).slice(0, 3), ['My Words', 'EU/PT Check', 'Small talk Phrases']);
    await page.click('[data-deck-id="love"] .sort-down', { force: true });
    assert.equal(await writes(), 1);

    // The keyboard reaches the arrows, and a moved card keeps the focus on its arrow.
    await page.focus('[data-deck-id="love"] .sort-up');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => JSON.parse(window.__fakeFiles['app_data.json']).vc_deck_order.love === 5);
    assert.equal(await page.evaluate(() => document.activeElement.closest('.deck-card').dataset.deckId), 'love');
    assert.deepEqual((await titles(page)).slice(4), ['Test', 'Love & Relationships', 'Shopping in Portugal']);

    // The next start draws the stored arrangement.
    const restarted = await openDecks(app, { files: { 'app_data.json': await page.evaluate(() => window.__fakeFiles['app_data.json']) } });
    assert.deepEqual(await titles(restarted), [
      'My Words', 'EU/PT Check', 'Small talk Phrases', 'A1 Vocabulary (Extended)', 'Test',
      'Love & Relationships', 'Shopping in Portugal',
    ]);
  });

  test('a deck added after the decks were arranged falls in by its sort value', async () => {
    const catalogue = readDeck('index');
    catalogue.decks.push({ file: 'extra.json', title: 'Extra' });
    const extra = { _metadata: { titles: { de: 'Extra', en: 'Extra deck' }, sort: 8 }, items: { Olá: { en: 'Hello', lvl: 0, next: 0 } } };
    const order = { user_custom: 0, smalltalk: 1, eu_pt_check: 2, a1: 3, test: 4, compras: 8, love: 9 };
    const page = await openDecks(app, {
      files: { 'app_data.json': JSON.stringify({ vc_deck_order: order }) },
      routes: {
        '**/data/flashcards/index.json': (route) => route.fulfill({ json: catalogue }),
        '**/data/flashcards/extra.json': (route) => route.fulfill({ json: extra }),
      },
    });
    assert.deepEqual((await titles(page)).slice(4), ['Test', 'Shopping in Portugal', 'Extra deck', 'Love & Relationships']);
  });

  test('info button only with info text in the language; the popup and its three ways to close', async () => {
    // Love's description lacks English: no fallback language, so no button in English.
    const withoutEnglish = async (route) => {
      const response = await route.fetch();
      const deck = await response.json();
      delete deck._metadata.info.en;
      await route.fulfill({ response, json: deck });
    };
    const routes = { '**/data/flashcards/love.json': withoutEnglish };
    const english = await openDecks(app, { routes });
    assert.deepEqual((await deckRows(english)).filter((r) => r.info).map((r) => r.id), ['compras']);
    const german = await openDecks(app, { lang: 'de', routes });
    assert.deepEqual((await deckRows(german)).filter((r) => r.info).map((r) => r.id), ['compras', 'love']);
    assert.equal(await german.getAttribute('[data-deck-id="love"] .deck-info-btn', 'aria-label'), 'Deck-Info');
    // The arrows are named in the interface language, and each deck is announced with its progress.
    const french = await openDecks(app, { lang: 'fr' });
    assert.deepEqual(await french.$eval('[data-deck-id="a1"] .deck-sort-btns', (g) => [...g.children].map((b) => b.title)), ['Monter', 'Descendre']);
    assert.match(await french.getAttribute('[data-deck-id="a1"] .deck-title', 'aria-label'), /^.+, \d+\u202f% maîtrisé$/);

    const page = english;
    const open = async () => {
      await page.click('[data-deck-id="compras"] .deck-info-btn');
      await page.waitForSelector('.deck-info-overlay .deck-info-popup .deck-info-content');
    };
    const popupCount = () => page.locator('.deck-info-overlay').count();

    await open();
    const content = await page.$eval('.deck-info-content', (c) => ({
      paragraphs: c.querySelectorAll('p').length, items: c.querySelectorAll('ul > li').length,
      bold: c.querySelector('b').textContent, text: c.textContent,
    }));
    assert.deepEqual([content.paragraphs, content.items, content.bold], [2, 4, 'Quer contribuinte na fatura?']);
    assert.match(content.text, /1,99\u00a0€/, 'entities are shown as characters');
    // A click inside the box keeps it; the close button closes it.
    await page.click('.deck-info-content p');
    assert.equal(await popupCount(), 1);
    await page.click('.deck-info-close');
    assert.equal(await popupCount(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('deck-info-btn')), true, 'focus returns to the button');

    await open();
    await page.mouse.click(10, 10); // the dimmed layer, outside the box
    assert.equal(await popupCount(), 0);

    await open();
    // The page beneath is out of the tab order while the popup is open.
    for (const key of ['Tab', 'Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      assert.equal(await page.evaluate(() => document.activeElement === document.body
        || Boolean(document.activeElement.closest('.deck-info-popup'))), true, `${key} left the popup`);
    }
    await page.keyboard.press('Escape');
    assert.equal(await popupCount(), 0);
    assert.equal(await page.evaluate(() => document.querySelector('.app').inert), false);

    // Opening again replaces an open popup rather than stacking.
    await open();
    await page.evaluate(() => document.querySelector('[data-deck-id="compras"] .deck-info-btn').click());
    assert.equal(await popupCount(), 1);
  });

  test('a hostile deck file: title as text, description reduced to plain formatting', async () => {
    const catalogue = { decks: [{ file: 'evil.json', title: 'Evil' }] };
    const evil = {
      _metadata: {
        titles: { en: '<img src=x onerror="window.__pwned = 1">Evil' },
        info: '<p onclick="window.__pwned = 2" style="color:red">Hello <a href="javascript:window.__pwned = 3">there</a></p>'
          + '<script>window.__pwned = 4</script><img src=x onerror="window.__pwned = 5"><ul><li class="x"><b>bold</b></li></ul>',
      },
      items: {},
    };
    const page = await openDecks(app, {
      routes: {
        '**/data/flashcards/index.json': (route) => route.fulfill({ json: catalogue }),
        '**/data/flashcards/evil.json': (route) => route.fulfill({ json: evil }),
      },
    });
    assert.deepEqual(await titles(page), ['<img src=x onerror="window.__pwned = 1">Evil']);
    await page.click('.deck-info-btn');
    await page.waitForSelector('.deck-info-content');
    assert.equal(await page.innerHTML('.deck-info-content'), '<p>Hello there</p><ul><li><b>bold</b></li></ul>');
    await page.click('.deck-info-content p');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('img').count(), 0);
  });

  test('a drawing overtaken by a later one leaves one card per deck', async () => {
    // The second catalogue request (drawing A) is held until drawing B has finished.
    let requests = 0;
    let releaseA;
    const heldA = new Promise((resolve) => { releaseA = resolve; });
    const page = await openDecks(app, {
      routes: {
        '**/data/flashcards/index.json': async (route) => {
          requests += 1;
          if (requests === 2) await heldA;
          await route.continue();
        },
      },
    });
    await page.evaluate(async () => {
      const { showDecks } = await import('./js/screens/decks.js');
      window.__drawingA = showDecks();
      window.__drawingB = showDecks();
      return window.__drawingB;
    });
    releaseA();
    await page.evaluate(() => window.__drawingA);
    assert.deepEqual(await titles(page), SHIPPED_ORDER);
  });

  test('screenshots: the deck list with the info popup open, both themes', async () => {
    for (const theme of ['dark', 'light']) {
      const page = await openDecks(app, {
        theme,
        files: { 'app_data.json': JSON.stringify({ word_progress: { [Object.keys(readDeck('smalltalk').items)[0]]: { lvl: 5, next: 1 } } }) ,
          'user_custom.json': JSON.stringify([Object.keys(readDeck('smalltalk').items)[0], 'Bom dia']) },
      });
      await screenshot(page, `decks-${theme}`);
      await page.click('[data-deck-id="love"] .deck-info-btn');
      await page.waitForSelector('.deck-info-popup');
      await screenshot(page, `decks-info-${theme}`);
    }
  });
});

describe('deck list from a folder listing', () => {
  const deckFiles = fs.readdirSync(DECK_FOLDER).filter((name) => name.endsWith('.json'));

  test('the decks named in the listing, without personal-list look or info, with a loading line first', async () => {
    const app = await openApp({ listDirectories: true, hide: ['/data/flashcards/index.json'] });
    try {
      let release;
      const held = new Promise((resolve) => { release = resolve; });
      const page = await openDecks(app, {
        waitFor: null,
        routes: { '**/data/flashcards/': async (route) => { await held; await route.continue(); } },
      });
      await page.waitForFunction(() => document.querySelector('#deck-list .no-decks')?.textContent === 'Loading decks…');
      release();
      await page.waitForSelector('#deck-list .deck-card');
      const rows = await deckRows(page);
      // Listing order is alphabetical; the personal list still leads by its sort value -1.
      assert.deepEqual(rows.map((r) => r.title), [
        'My Words', 'EU/PT Check', 'Small talk Phrases', 'A1 Vocabulary (Extended)', 'Test',
        'Shopping in Portugal', 'Love & Relationships',
      ]);
      assert.ok(rows.every((r) => !r.custom && !r.info && r.arrows.length === 2));
    } finally {
      await app.close();
    }
  });

  test('a listing without deck files: "No decks found."', async () => {
    const app = await openApp({ listDirectories: true, hide: deckFiles.map((name) => '/data/flashcards/' + name) });
    try {
      const page = await openDecks(app, { waitFor: null });
      await page.waitForFunction(() => document.querySelector('#deck-list .no-decks')?.textContent === 'No decks found.');
    } finally {
      await app.close();
    }
  });

  test('no catalogue and no listing: the hint with the folder name formatted', async () => {
    const app = await openApp({ hide: ['/data/flashcards/index.json'] });
    try {
      const page = await openDecks(app, { waitFor: '#deck-list .no-decks code' });
      assert.equal(await page.textContent('#deck-list .no-decks'), 'No decks found. Add JSON files to data/flashcards/.');
      assert.equal(await page.textContent('#deck-list .no-decks code'), 'data/flashcards/');
    } finally {
      await app.close();
    }
  });
});

describe('the footer beside the rows', () => {
  let app;
  before(async () => { app = await openApp(); });
  after(async () => { await app.close(); });

  // Scrolls the page from top to end in small steps; at each step, the controls of the page that
  // a footer link lies over.
  const coveredWhileScrolling = (page) => page.evaluate(() => {
    const links = [...document.querySelectorAll('.app-footer a')];
    const covered = new Set();
    for (let y = 0; ; y += 10) {
      window.scrollTo(0, y);
      const boxes = links.map((link) => link.getBoundingClientRect());
      for (const control of document.querySelectorAll('#deck-list button')) {
        const r = control.getBoundingClientRect();
        if (boxes.some((f) => f.left < r.right && r.left < f.right && f.top < r.bottom && r.top < f.bottom)) covered.add(control.className);
      }
      if (scrollY < y) break;
    }
    return [...covered];
  });

  for (const [width, height] of [[900, 650], [1200, 500]]) {
    test(`${width} × ${height}: no footer link lies over a deck's buttons at any scroll position`, async () => {
      const page = await openDecks(app, { viewport: { width, height } });
      assert.deepEqual(await coveredWhileScrolling(page), []);
      // The links stay on the page.
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      assert.equal(await page.isVisible('.app-footer a[data-legal="privacy"]'), true);
      await page.context().close();
    });
  }
});
