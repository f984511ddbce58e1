// The real app with the keyboard alone, once in each interface language and theme: the language
// chosen in the header's menu, the theme switched, an own deck reached from the deck list and
// studied on flip cards to the finish screen, and back. After each change of screen the focus is
// on the new screen's heading, so the keyboard goes on from there. Nothing here clicks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Key } from 'selenium-webdriver';
import { launchApp, waitFor } from '../support/app.mjs';

const OWN_DECK = 'own-keyboard01';
const OWN_TITLE = 'Na cozinha';
const OWN_DECKS = {
  [OWN_DECK]: {
    _metadata: { titles: { de: OWN_TITLE, en: OWN_TITLE, fr: OWN_TITLE, it: OWN_TITLE }, sort: 0 },
    items: {
      'a colher': { de: 'der Löffel', en: 'the spoon', fr: 'la cuillère', it: 'il cucchiaio', lvl: 0, next: 0 },
      'o garfo': { de: 'die Gabel', en: 'the fork', fr: 'la fourchette', it: 'la forchetta', lvl: 0, next: 0 },
    },
  },
};
const RUNS = [['de', 'light'], ['en', 'dark'], ['fr', 'light'], ['it', 'dark']];

let app;
before(async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vocanto-keyboard-'));
  const dataDir = path.join(home, 'data', 'com.vocanto.desktop');
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, 'user_decks.json'), JSON.stringify(OWN_DECKS));
  app = await launchApp({ home });
});
after(async () => {
  await app.quit();
  app.removeData();
});

const script = (source, ...args) => app.driver.executeScript(source, ...args);
const press = (key) => app.driver.actions().sendKeys(key).perform();
const tr = (key) => script('return window.vocanto.__(arguments[0])', key);

const focused = () => script(`
  const a = document.activeElement;
  return a ? a.tagName.toLowerCase() + '#' + a.id + '.' + [...a.classList].join('.') + ' "' + (a.textContent || '').trim().slice(0, 40) + '"' : 'nothing';`);

// Presses Tab until the focused element matches selector (and shows text, if given); returns the
// number of presses.
async function tabTo(selector, text = null, limit = 60) {
  for (let presses = 0; presses <= limit; presses++) {
    const found = await script(`
      const a = document.activeElement;
      return Boolean(a && a.matches(arguments[0]) && (arguments[1] === null || a.textContent.trim() === arguments[1]));`,
    selector, text);
    if (found) return presses;
    await press(Key.TAB);
  }
  return assert.fail(`${selector}${text === null ? '' : ` "${text}"`} not reached with ${limit} presses of Tab (focus on ${await focused()})`);
}

// The heading of the screen on view has the focus.
async function headingHasFocus(pageId, what) {
  await waitFor(() => script(`
    const a = document.activeElement;
    const page = document.getElementById(arguments[0]);
    return Boolean(a && page && !page.classList.contains('hidden') && page.contains(a) && a.matches('h1, h2'));`, pageId),
  { timeout: 5000, message: `the heading of ${what} to have the focus` }).catch(async () => {
    assert.fail(`after ${what} the focus is on ${await focused()}`);
  });
}

for (const [lang, theme] of RUNS) {
  test(`${lang}, ${theme} theme: language, theme, an own deck studied and back, by keyboard alone`, async () => {
    await waitFor(() => script("return Boolean(document.querySelector('#page-decks:not(.hidden) #deck-list .deck-title'))"),
      { message: 'the deck list' });

    // The language from the header's menu.
    await tabTo('#lang-trigger');
    await press(Key.ENTER);
    // The menu fades in; its entries take the focus once it is shown.
    await waitFor(() => script("return getComputedStyle(document.getElementById('lang-menu')).visibility === 'visible'"),
      { message: 'the language menu' });
    await tabTo(`#lang-menu .lang-item[data-lang="${lang}"]`);
    await press(Key.ENTER);
    await waitFor(() => script('return document.documentElement.lang === arguments[0]', lang), { message: `the page in ${lang}` });
    assert.equal(await script("return document.getElementById('decks-title').textContent"), await tr('page.decks.title'));

    // The theme by its button, until it is the one of this run.
    await tabTo('#theme-toggle');
    for (let i = 0; i < 2 && (await script('return document.documentElement.dataset.theme')) !== theme; i++) {
      await press(Key.ENTER);
    }
    assert.equal(await script('return document.documentElement.dataset.theme'), theme);

    // The own deck from the deck list: Enter opens its mode screen, whose heading takes the focus.
    await tabTo('#deck-list .deck-title', OWN_TITLE);
    await press(Key.ENTER);
    await waitFor(() => script("return Boolean(document.querySelector('#page-trainer:not(.hidden) .setup-box'))"), { message: 'the mode screen' });
    await headingHasFocus('page-trainer', 'opening the deck');

    assert.ok(await tabTo('.setup-box .session-btn', await tr('page.trainer.mode_flash'), 10) <= 10);
    await press(Key.ENTER);
    await waitFor(() => script(`return document.getElementById('trainer-content').dataset.screen === 'size'`), { message: 'the size screen' });
    await tabTo('.setup-box .session-btn', `${await tr('page.trainer.all')} (2)`, 15);
    await press(Key.ENTER);

    // Every card: Space turns it, Enter knows it. An answer within the trainer's half-second
    // guard counts for nothing, so a press that came too soon is repeated.
    const fronts = [];
    for (let round = 0; round < 6; round++) {
      await waitFor(() => script("return Boolean(document.querySelector('#trainer-content .flashcard .card-front, .finished-box'))"),
        { message: 'a card or the finish' });
      if (await script("return Boolean(document.querySelector('.finished-box'))")) break;
      const front = await script("return document.querySelector('#trainer-content .flashcard .card-front').textContent");
      fronts.push(front);
      await press(Key.SPACE);
      await waitFor(() => script("return Boolean(document.querySelector('.flashcard .card-back:not(.hidden)'))"), { message: `the back of "${front}"` });
      await script("window.__answered = document.querySelector('#trainer-content .flashcard');");
      await waitFor(async () => {
        await press(Key.ENTER);
        return script('return !window.__answered.isConnected');
      }, { timeout: 8000, interval: 400, message: `Enter to answer "${front}"` });
    }
    const expected = Object.values(OWN_DECKS[OWN_DECK].items).map((card) => card[lang]);
    assert.deepEqual([...fronts].sort(), [...expected].sort(), 'each card once, in the interface language');
    await waitFor(() => script("return Boolean(document.querySelector('.finished-box'))"), { message: 'the finish screen' });

    await tabTo('.finished-box .session-btn', await tr('page.trainer.back_to_overview'), 15);
    await press(Key.ENTER);
    await waitFor(() => script("return Boolean(document.querySelector('#page-decks:not(.hidden) #deck-list .deck-title'))"),
      { message: 'the deck list again' });
    await headingHasFocus('page-decks', 'the way back');
    assert.equal(await script('return location.hash'), '');

    const shots = process.env.VOCANTO_SCREENSHOT_DIR;
    if (shots) fs.writeFileSync(path.join(shots, `keyboard-decks-${lang}-${theme}.png`), await app.driver.takeScreenshot(), 'base64');
  });
}
