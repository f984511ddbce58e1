#!/usr/bin/env node
// Takes the software-centre screenshots from the front end in Chromium, with a learner's progress
// seeded so that the screens show something to look at: node packaging/screenshots/take.mjs
// The PNGs land beside this script and go to the web server's /screenshots/ folder.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openApp } from '../../tests/support/browser.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '../..');
const FAKE_BRIDGE = { path: path.join(ROOT, 'tests/support/fake-bridge.js') };
const VIEWPORT = { width: 1200, height: 900 };
const NOT_DUE = 4102444800; // 2100-01-01: reviewed, not due again on any day a screenshot is taken
const FLIP_CARD = 'Estou bem, obrigado.';
const WRITE_CARD = 'Pode repetir, por favor?';

const deckKeys = (id) => Object.keys(JSON.parse(fs.readFileSync(path.join(ROOT, 'web/data/flashcards', `${id}.json`), 'utf8')).items);

// A learner some weeks in: most of the beginner deck studied and spread over the levels, some
// small talk, a few saved words.
function seededProgress() {
  const progress = {};
  deckKeys('a1').slice(0, 150).forEach((key, i) => { progress[key] = { lvl: [5, 5, 4, 3, 6, 2, 1, 0, 5, 3][i % 10], next: i % 7 === 0 ? 0 : NOT_DUE }; });
  deckKeys('smalltalk').slice(0, 20).forEach((key, i) => { progress[key] = { lvl: i % 6, next: NOT_DUE }; });
  return progress;
}

function initScripts({ theme }) {
  const appData = { word_progress: seededProgress() };
  const files = {
    'app_data.json': JSON.stringify(appData),
    'user_custom.json': JSON.stringify(['Obrigado', 'Bom dia', 'Com licença']),
  };
  return [
    { content: `window.__fakeBridgeOptions = ${JSON.stringify({ files })};` },
    FAKE_BRIDGE,
    {
      content: `
        localStorage.setItem('vc_theme', ${JSON.stringify(theme)});
        localStorage.setItem('vc_lang', 'en');
        localStorage.setItem('vc_streak', JSON.stringify({ count: 12, lastDate: new Date().toISOString().slice(0, 10) }));`,
    },
  ];
}

async function shoot(app, name, { theme, fragment, ready, prepare = null }) {
  const page = await app.newPage({ viewport: VIEWPORT, initScripts: initScripts({ theme }) });
  await page.goto(app.url + fragment);
  await page.waitForSelector(ready);
  if (prepare) await prepare(page);
  await page.evaluate(() => document.fonts.ready);
  // Nothing may be mid-transition or hovered when the picture is taken.
  await page.mouse.move(0, VIEWPORT.height - 1);
  await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; animation: none !important; caret-color: transparent !important; }' });
  await page.screenshot({ path: path.join(HERE, `${name}.png`) });
  if (page.errors.length) throw new Error(`${name}: ${page.errors.join('; ')}`);
  await page.context().close();
  console.log(`${name}.png`);
}

// A session of ten small-talk cards with nine done, so that the screenshot shows the given card.
async function sessionEndingWith(page, mode, card) {
  const others = deckKeys('smalltalk').filter((key) => key !== card).slice(0, 9);
  await page.evaluate(async ([m, record]) => {
    await saveSession('smalltalk', 10, record, m);
    window.location.hash = `#trainer?deck=smalltalk&limit=10&mode=${m}`;
  }, [mode, { cardIds: [...others, card], history: others, ignore: [] }]);
}

const app = await openApp();
try {
  await shoot(app, 'deck-list', { theme: 'light', fragment: '', ready: '#deck-list .deck-card .deck-title' });
  await shoot(app, 'flashcard', {
    theme: 'dark',
    fragment: '',
    ready: '#deck-list .deck-title',
    prepare: async (page) => {
      await sessionEndingWith(page, 'flash', FLIP_CARD);
      await page.waitForSelector('.flashcard:not(.writing-card)');
      await page.keyboard.press('Space');
      await page.waitForSelector('.card-back:not(.hidden) .verb-highlight');
      await page.evaluate(() => stopAudio());
    },
  });
  await shoot(app, 'writing', {
    theme: 'dark',
    fragment: '',
    ready: '#deck-list .deck-title',
    prepare: async (page) => {
      await sessionEndingWith(page, 'write', WRITE_CARD);
      await page.waitForSelector('.writing-card .write-input');
      await page.fill('.write-input', WRITE_CARD.slice(0, 14));
    },
  });
  await shoot(app, 'statistics', { theme: 'light', fragment: '#stats?deck=a1', ready: '#page-stats:not(.hidden) .stat-label' });
} finally {
  await app.close();
}
