// Whole study sessions with the keyboard alone: from the deck list through the mode and size
// screens, every card of a flip-card session and of a writing session, to the finish screen and
// back to the deck list, using only Tab, Enter, Space, typing and the trainer's own keys.
// No test here touches the mouse.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openApp } from '../support/browser.mjs';
import { waitUntilAnswerable } from './trainer-support.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const FAKE_BRIDGE = { path: path.resolve(HERE, '../support/fake-bridge.js') };
// The two-card test deck keeps each session short.
const DECK_ID = 'test';
const DECK_FILE = JSON.parse(fs.readFileSync(path.resolve(HERE, '../../web/data/flashcards', `${DECK_ID}.json`), 'utf8'));
const DECK = DECK_FILE.items;
const DECK_TITLES = DECK_FILE._metadata.titles;

let app;
before(async () => { app = await openApp(); });
after(async () => { await app.close(); });

const focusedText = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return a ? `${a.tagName.toLowerCase()}.${[...a.classList].join('.')} "${(a.textContent || '').trim().slice(0, 30)}"` : 'nothing';
});

// Presses Tab until an element matching selector (and showing text, if given) has the focus.
async function tabTo(page, selector, text = null, limit = 40) {
  for (let i = 0; i < limit; i++) {
    const found = await page.evaluate(([s, t]) => {
      const a = document.activeElement;
      return Boolean(a && a.matches(s) && (t === null || a.textContent.trim() === t));
    }, [selector, text]);
    if (found) return;
    await page.keyboard.press('Tab');
  }
  assert.fail(`${selector}${text === null ? '' : ` "${text}"`} was not reached with ${limit} presses of Tab (focus on ${await focusedText(page)})`);
}

const tr = (page, key) => page.evaluate((k) => window.vocanto.__(k), key);
const progressOf = (page, mapName) => page.evaluate((name) => {
  const text = window.__fakeFiles['app_data.json'];
  return text ? JSON.parse(text)[name] || {} : {};
}, mapName);

async function openDeckList() {
  const page = await app.newPage({ initScripts: [FAKE_BRIDGE] });
  await page.goto(app.url);
  await page.waitForSelector('#deck-list .deck-title');
  return page;
}

// Deck list -> mode -> size, by keyboard; leaves the first card of the session on screen.
async function startSessionByKeyboard(page, modeKey) {
  const lang = await page.evaluate(() => window.vocanto.getLang());
  const deckTitle = DECK_TITLES[lang] || DECK_TITLES.de;
  await tabTo(page, '#deck-list .deck-title', deckTitle);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#page-trainer:not(.hidden) .setup-box');
  await tabTo(page, '.setup-box .session-btn', await tr(page, modeKey));
  await page.keyboard.press('Enter');
  await page.waitForSelector('#trainer-content[data-screen="size"]');
  await tabTo(page, '.setup-box .session-btn', '10');
  await page.keyboard.press('Enter');
}

async function finishToDeckList(page) {
  await page.waitForSelector('.finished-box');
  await tabTo(page, '.finished-box .session-btn', await tr(page, 'page.trainer.back_to_overview'));
  await page.keyboard.press('Enter');
  await page.waitForSelector('#page-decks:not(.hidden) #deck-list .deck-title');
  assert.equal(await page.evaluate(() => window.location.hash), '');
}

test('a flip-card session with the keyboard alone', async () => {
  const page = await openDeckList();
  await startSessionByKeyboard(page, 'page.trainer.mode_flash');

  const answers = [];
  for (let round = 0; round < 10; round++) {
    const screen = await page.waitForSelector('.flashcard:not(.writing-card), .finished-box');
    if (await screen.evaluate((e) => e.classList.contains('finished-box'))) break;
    const front = await page.textContent('.flashcard .card-front');
    // Nothing answers an unturned card.
    await page.keyboard.press('Enter');
    assert.equal(await page.isVisible('.controls'), false, 'Enter answered a card that was not turned');
    await page.keyboard.press('Space');
    await page.waitForSelector('.flashcard .card-back:not(.hidden)');
    await page.waitForSelector('.controls:not(.hidden)');
    // The first card is missed with "1", every later one known with Enter.
    const key = round === 0 ? '1' : 'Enter';
    answers.push([front, key]);
    // The answer is drawn when the next card or the finish screen replaces this card. Two answers
    // within half a second count once, so a press that came too soon is repeated.
    const card = await page.$('.flashcard');
    for (let attempt = 0; attempt < 5; attempt++) {
      await page.keyboard.press(key);
      const replaced = await page.waitForFunction((c) => !c.isConnected, card, { timeout: 2000 }).then(() => true, () => false);
      if (replaced) break;
      assert.ok(attempt < 4, `"${key}" did not answer the card "${front}"`);
    }
  }
  assert.ok(answers.length >= 3, `the session ended after ${answers.length} answers: a missed card must come back`);
  assert.deepEqual(page.errors, []);

  // Both cards were finally known: level 1 each, stored for the flip-card mode.
  const progress = await progressOf(page, 'word_progress');
  assert.deepEqual(Object.fromEntries(Object.keys(DECK).map((k) => [k, progress[k]?.lvl])), Object.fromEntries(Object.keys(DECK).map((k) => [k, 1])));
  await finishToDeckList(page);
  await page.context().close();
});

test('a writing session with the keyboard alone', async () => {
  const page = await openDeckList();
  await startSessionByKeyboard(page, 'page.trainer.mode_write');
  const lang = await page.evaluate(() => window.vocanto.getLang());
  const keyOfFront = new Map(Object.entries(DECK).map(([key, card]) => [card[lang] || card.de, key]));

  let wrongDone = false;
  for (let round = 0; round < 10; round++) {
    const screen = await page.waitForSelector('.writing-card .write-input:not([disabled]), .finished-box');
    if (await screen.evaluate((e) => e.classList.contains('finished-box'))) break;
    // The answer field takes the focus by itself.
    await page.waitForFunction(() => document.activeElement?.classList.contains('write-input'));
    await waitUntilAnswerable(page);
    const key = keyOfFront.get((await page.textContent('.writing-card .card-front')).trim());
    assert.ok(key, 'the card shows a text that is not in the deck');
    if (!wrongDone) {
      // Spaces typed into the field stay there: the page's Space key leaves text fields alone.
      await page.keyboard.type('nao sei isto');
      assert.equal(await page.inputValue('.write-input:not([disabled])'), 'nao sei isto');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.write-wrong');
      assert.equal(await page.textContent('.write-wrong b'), key);
      // "Next word" has the focus; Enter moves on.
      await page.waitForFunction(() => document.activeElement?.classList.contains('write-next'));
      await page.keyboard.press('Enter');
      wrongDone = true;
    } else {
      await page.keyboard.type(key);
      await page.keyboard.press('Enter');
      await page.waitForSelector('.write-correct');
    }
    // The next card (or the finish screen) replaces this one by itself after a right answer.
    await page.waitForSelector('.write-result:empty, .finished-box', { state: 'attached' });
  }
  assert.ok(wrongDone, 'no card was answered wrongly');
  assert.deepEqual(page.errors, []);
  const progress = await progressOf(page, 'word_progress_write');
  assert.deepEqual(Object.keys(progress).sort(), Object.keys(DECK).sort());
  assert.ok(Object.values(progress).every((p) => p.lvl >= 1), JSON.stringify(progress));
  await finishToDeckList(page);
  await page.context().close();
});

test('the ways back: the pickers\' Back buttons, and Alt+Left wherever a screen has a way back', async () => {
  const page = await openDeckList();
  const shown = (selector) => page.waitForSelector(selector);
  const deckListShown = () => shown('#page-decks:not(.hidden) #deck-list .deck-title');
  const lang = await page.evaluate(() => window.vocanto.getLang());
  await tabTo(page, '#deck-list .deck-title', DECK_TITLES[lang] || DECK_TITLES.de);
  await page.keyboard.press('Enter');
  await shown('#trainer-content[data-screen="setup"]');

  // The size picker goes back to the mode picker, by its button and by Alt+Left.
  const back = await tr(page, 'common.back');
  for (const how of ['button', 'Alt+ArrowLeft']) {
    await tabTo(page, '.setup-box .session-btn', await tr(page, 'page.trainer.mode_write'));
    await page.keyboard.press('Enter');
    await shown('#trainer-content[data-screen="size"]');
    if (how === 'button') {
      await tabTo(page, '.setup-box .session-btn', back);
      await page.keyboard.press('Enter');
    } else {
      await page.keyboard.press(how);
    }
    await shown('#trainer-content[data-screen="setup"]');
  }
  // The mode picker goes back to the deck list.
  await tabTo(page, '.setup-box .session-btn', back);
  await page.keyboard.press('Enter');
  await deckListShown();
  assert.equal(await page.evaluate(() => window.location.hash), '');

  // Alt+Left from the statistics, the settings and a deck's cards; the deck list has no way back
  // and stays as it is.
  for (const [fragment, screen, backTo] of [
    ['stats?deck=test', '#page-stats:not(.hidden) .stats-title', ''],
    ['settings', '#page-settings:not(.hidden) #settings-back', ''],
    ['cards', '#cards-content .own-deck-list, #cards-content .cards-empty', ''],
  ]) {
    await page.evaluate((f) => window.vocanto.navigate(f), fragment);
    await shown(screen);
    await page.keyboard.press('Alt+ArrowLeft');
    await deckListShown();
    assert.equal(await page.evaluate(() => window.location.hash.replace(/^#/, '')), backTo, fragment);
  }
  await page.keyboard.press('Alt+ArrowLeft');
  assert.equal(await page.evaluate(() => window.location.hash), '');
  assert.equal(await page.isVisible('#page-decks'), true);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
