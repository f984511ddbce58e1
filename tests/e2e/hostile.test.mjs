// Content that holds markup stays text in the trainer: a deck whose title, card text and meaning
// carry tags and script show them as written on the set-up screen, the flip card, the writing
// card's correction and the personal list, and none of it runs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from '../support/browser.mjs';
import { FAKE_BRIDGE, waitUntilAnswerable } from './trainer-support.mjs';

const KEY = '<img src=x onerror="window.__pwned = 1">Olá';
const MEANING = '<script>window.__pwned = 2</script><b onmouseover="window.__pwned = 3">Hello</b> &amp; bye';
const TITLE = '<img src=x onerror="window.__pwned = 4">Evil';
const DECK = {
  _metadata: { titles: { en: TITLE } },
  items: { [KEY]: { de: MEANING, en: MEANING, fr: MEANING, it: MEANING, lvl: 0, next: 0 } },
};
const CATALOGUE = { decks: [{ file: 'hx.json' }, { file: 'user_custom.json' }] };
const PERSONAL = { _metadata: { titles: { en: 'My Words' }, sort: -1 }, items: {} };

let app;
before(async () => { app = await openApp(); });
after(async () => { await app.close(); });

async function openHostile(fragment) {
  const page = await app.newPage({
    initScripts: [
      { content: "localStorage.setItem('vc_lang', 'en'); window.__fakeBridgeOptions = { files: {} };" },
      FAKE_BRIDGE,
    ],
  });
  await page.route('**/data/flashcards/*.json', (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop());
    const body = { 'index.json': CATALOGUE, 'hx.json': DECK, 'user_custom.json': PERSONAL }[name];
    return body ? route.fulfill({ contentType: 'application/json', body: JSON.stringify(body) }) : route.fulfill({ status: 404, body: '' });
  });
  await page.goto(`${app.url}#${fragment}`);
  return page;
}

// No element that the hostile texts hold was made, and none of their script ran.
async function assertInert(page, where) {
  const made = await page.$$eval('#page-trainer img, #page-trainer script, #page-trainer [onerror], #page-trainer [onmouseover]', (els) => els.length);
  assert.equal(made, 0, `${where}: elements made from the texts`);
  assert.equal(await page.evaluate(() => typeof window.__pwned), 'undefined', `${where}: script ran`);
  assert.deepEqual(page.errors, [], `${where}: page errors`);
}

test('the set-up screen, the flip card and the personal list show the texts as written', async () => {
  const setup = await openHostile('trainer?deck=hx');
  await setup.waitForSelector('#trainer-content .setup-box h2');
  assert.equal(await setup.textContent('#trainer-content .setup-box h2'), TITLE);
  await assertInert(setup, 'set-up');

  const page = await openHostile('trainer?deck=hx&limit=10&mode=flash&t=1');
  await page.waitForSelector('#trainer-content .flashcard .card-front');
  assert.equal(await page.textContent('#trainer-content .card-front'), MEANING);
  await page.keyboard.press('Space');
  await page.waitForSelector('#trainer-content .controls:not(.hidden)');
  assert.equal(await page.textContent('#trainer-content .card-back-text'), KEY);
  await page.click('#trainer-content .bookmark-btn');
  await page.waitForFunction(() => !document.querySelector('#trainer-content .bookmark-btn'));
  assert.deepEqual(await page.evaluate(() => JSON.parse(window.__fakeFiles['user_custom.json'])), [KEY]);
  await assertInert(page, 'flip card');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#trainer-content .finished-box');
  assert.equal(Object.keys((await page.evaluate(() => JSON.parse(window.__fakeFiles['app_data.json']))).word_progress)[0], KEY);
  await assertInert(page, 'finish');
});

test('the writing card corrects with the card text as written', async () => {
  const page = await openHostile('trainer?deck=hx&limit=10&mode=write&t=2');
  await page.waitForSelector('#trainer-content .writing-card .write-input');
  await waitUntilAnswerable(page);
  assert.equal(await page.textContent('#trainer-content .card-front'), MEANING);
  await page.fill('#trainer-content .write-input', 'wrong');
  await page.press('#trainer-content .write-input', 'Enter');
  await page.waitForSelector('#trainer-content .write-wrong b');
  assert.equal(await page.textContent('#trainer-content .write-wrong b'), KEY);
  await assertInert(page, 'writing card');
});
