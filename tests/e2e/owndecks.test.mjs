// Own decks in Chromium: managing them on the cards screen, finding them on the deck list,
// studying them like a shipped deck, and hand-edited or damaged documents.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openApp, ARTIFACTS } from '../support/browser.mjs';
import { openTrainerPage, appData, customList, waitForNextCard, waitUntilAnswerable } from './trainer-support.mjs';

let app;
before(async () => { app = await openApp(); });
after(async () => { await app.close(); });

const titles = (title) => ({ de: title, en: title, fr: title, it: title });
const ownCard = (meanings) => ({ ...meanings, lvl: 0, next: 0 });
// One own deck beside the fixture decks fx and fy of trainer-support.
const VERBS = {
  'own-verbs': {
    _metadata: { titles: titles('Verbs'), sort: 0 },
    items: {
      comer: ownCard({ de: 'essen', en: 'to eat' }),
      beber: ownCard({ it: 'bere' }),
      dormir: ownCard({ en: 'to sleep', fr: 'dormir' }),
    },
  },
};

const userDecks = (page) => page.evaluate(() => JSON.parse(window.__fakeFiles['user_decks.json'] || 'null'));
const rowTexts = (page) => page.$$eval('#own-card-list .own-card-pt', (rows) => rows.map((row) => row.textContent));
const deckListTitles = (page) => page.$$eval('#deck-list .deck-card .deck-title', (els) => els.map((el) => el.textContent));

async function openCards(options = {}) {
  const page = await openTrainerPage(app, { clock: false, ...options });
  await page.waitForSelector('#cards-content .cards-screen');
  return page;
}

async function addCard(page, text, meanings) {
  await page.fill('#card-new-text', text);
  for (const lang of ['de', 'en', 'fr', 'it']) await page.fill('#card-new-' + lang, meanings[lang] || '');
  await page.click('.card-new .cards-submit');
}

const errorOf = (page, id) => page.textContent('#' + id + '-error');

describe('managing own decks', () => {
  test('create a deck, add cards with their inline errors, and find it stored in the deck format', async () => {
    const page = await openCards({ fragment: 'cards' });
    assert.equal(await page.textContent('.cards-empty'), 'You have no own decks yet. Give your first one a title above.');
    await page.click('.cards-create .cards-submit');
    assert.equal(await errorOf(page, 'cards-new-title'), 'Enter a title.');
    assert.equal(await page.getAttribute('#cards-new-title', 'aria-invalid'), 'true');
    await page.fill('#cards-new-title', '  Mercado  ');
    await page.press('#cards-new-title', 'Enter');
    await page.waitForSelector('#card-new-text');
    assert.equal(await page.evaluate(() => location.hash), '#cards?deck=own-aaaaaaaaaa');
    assert.equal(await page.textContent('.cards-title'), 'Mercado');
    await page.waitForFunction(() => document.activeElement?.id === 'card-new-text');

    for (const [text, meanings, message] of [
      ['   ', { en: 'x' }, 'Enter the Portuguese text.'],
      ['a'.repeat(501), { en: 'x' }, 'The text can be at most 500 characters long.'],
      ['pão', {}, 'Enter a meaning in at least one language.'],
    ]) {
      await addCard(page, text, meanings);
      await page.waitForFunction((m) => document.getElementById('card-new-error')?.textContent === m, message);
    }
    assert.equal(await userDecks(page).then((d) => Object.keys(d['own-aaaaaaaaaa'].items).length), 0);

    await addCard(page, ' pa\u0303o ', { en: 'bread', it: 'pane' });
    await page.waitForFunction(() => document.getElementById('cards-status')?.textContent === 'Card added.');
    assert.equal(await page.inputValue('#card-new-text'), '');
    await addCard(page, 'pão', { de: 'Brot' });
    await page.waitForFunction(() => document.getElementById('card-new-error')?.textContent === 'This deck already has a card with this text.');
    await addCard(page, 'queijo', { de: 'Käse' });
    await page.waitForFunction(() => document.querySelectorAll('#own-card-list .own-card-row').length === 2);
    assert.deepEqual(await rowTexts(page), ['pão', 'queijo']);

    const text = await page.evaluate(() => window.__fakeFiles['user_decks.json']);
    assert.equal(text, JSON.stringify({
      'own-aaaaaaaaaa': {
        _metadata: { titles: titles('Mercado'), sort: 0 },
        items: { 'pão': { en: 'bread', it: 'pane', lvl: 0, next: 0 }, queijo: { de: 'Käse', lvl: 0, next: 0 } },
      },
    }));
    assert.deepEqual(page.errors, []);
  });

  test('editing a card\'s text moves its progress in both modes and its place on the personal list', async () => {
    const files = {
      'user_decks.json': JSON.stringify(VERBS),
      'app_data.json': JSON.stringify({
        word_progress: { comer: { lvl: 4, next: 1700000000 } },
        word_progress_write: { comer: { lvl: 2, next: 1700000600 } },
      }),
      'user_custom.json': JSON.stringify(['comer']),
    };
    const page = await openCards({ fragment: 'cards?deck=own-verbs', files });
    await page.click('.own-card-row:first-child .own-card-edit');
    await page.waitForFunction(() => document.activeElement?.id?.endsWith('-text'));
    // Escape leaves the card as it was.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.activeElement?.classList.contains('own-card-edit'));
    await page.click('.own-card-row:first-child .own-card-edit');
    await page.fill('.card-edit .cards-input-pt', 'beber');
    await page.click('.card-edit .cards-submit');
    await page.waitForFunction(() => document.querySelector('.card-edit .cards-error')?.textContent === 'This deck already has a card with this text.');
    await page.fill('.card-edit .cards-input-pt', 'comer muito');
    await page.click('.card-edit .cards-submit');
    await page.waitForFunction(() => document.getElementById('cards-status')?.textContent === 'Card saved.');
    assert.deepEqual(await rowTexts(page), ['comer muito', 'beber', 'dormir']);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Edit: comer muito');
    const data = await appData(page);
    assert.deepEqual(data.word_progress, { 'comer muito': { lvl: 4, next: 1700000000 } });
    assert.deepEqual(data.word_progress_write, { 'comer muito': { lvl: 2, next: 1700000600 } });
    assert.deepEqual(await customList(page), ['comer muito']);
    assert.deepEqual(Object.keys((await userDecks(page))['own-verbs'].items), ['comer muito', 'beber', 'dormir']);
  });

  test('rename, then delete after confirming: sessions go, progress stays', async () => {
    const files = {
      'user_decks.json': JSON.stringify(VERBS),
      'app_data.json': JSON.stringify({
        word_progress: { comer: { lvl: 3, next: 5 } },
        'vc_session:own-verbs:3:flash': { cardIds: ['comer'], history: [], ignore: [] },
        'vc_session:own-verbs:10:write': { cardIds: ['comer'], history: [], ignore: [] },
        'vc_session:fx:10:flash': { cardIds: ['Bom dia'], history: [], ignore: [] },
      }),
    };
    const page = await openCards({ fragment: 'cards?deck=own-verbs', files });
    await page.fill('#cards-deck-title', 'Verbos');
    await page.click('.cards-rename .cards-submit');
    await page.waitForFunction(() => document.querySelector('.cards-title')?.textContent === 'Verbos');
    assert.deepEqual((await userDecks(page))['own-verbs']._metadata.titles, titles('Verbos'));

    await page.click('.cards-delete-deck');
    await page.waitForSelector('.confirm-popup');
    assert.equal(await page.textContent('.confirm-message'), 'Delete the deck “Verbos” and all its cards? Your progress on these words is kept.');
    await page.click('#confirm-cancel');
    assert.ok((await userDecks(page))['own-verbs']);
    await page.click('.cards-delete-deck');
    await page.click('#confirm-ok');
    await page.waitForSelector('.cards-create');
    assert.deepEqual(await userDecks(page), {});
    assert.deepEqual(await appData(page), {
      word_progress: { comer: { lvl: 3, next: 5 } },
      'vc_session:fx:10:flash': { cardIds: ['Bom dia'], history: [], ignore: [] },
    });
  });

  test('titles of only invisible characters are refused; a right-to-left title cannot reorder what follows it', async () => {
    const hebrew = '\u05e2\u05d1\u05e8\u05d9\u05ea 2';
    const files = {
      // A hand-edited title that shows nothing, beside a deck titled in Hebrew.
      'user_decks.json': JSON.stringify({
        'own-blank': { _metadata: { titles: titles('\u200b\u200f'), sort: 0 }, items: { sim: ownCard({ en: 'yes' }) } },
        'own-hebrew': { _metadata: { titles: titles(hebrew), sort: 1 }, items: { sim: ownCard({ en: 'yes' }) } },
      }),
    };
    const page = await openCards({ fragment: 'cards', files });
    for (const invisible of ['\u200b\u200b', '\u200f\u2066\u2069', '\u2060\u3164 ']) {
      await page.fill('#cards-new-title', invisible);
      await page.click('.cards-create .cards-submit');
      await page.waitForFunction(() => document.getElementById('cards-new-title-error')?.textContent === 'Enter a title.');
    }
    const rows = await page.$$eval('.own-deck-row', (items) => items.map((row) => {
      const name = row.querySelector('.own-deck-name');
      return { tag: name.localName, text: name.textContent, width: name.getBoundingClientRect().width > 0, study: row.querySelector('.own-deck-study').getAttribute('aria-label') };
    }));
    assert.deepEqual(rows, [
      { tag: 'bdi', text: 'own-blank', width: true, study: 'Study: own-blank' },
      { tag: 'bdi', text: hebrew, width: true, study: `Study: \u2068${hebrew}\u2069` },
    ]);
    assert.deepEqual(JSON.parse((await page.evaluate(() => window.__fakeFiles['user_decks.json']))), JSON.parse(files['user_decks.json']), 'nothing stored');

    await page.click('.own-deck-row:nth-child(2) .own-deck-open');
    await page.waitForSelector('.cards-delete-deck');
    assert.equal(await page.$eval('.cards-title', (title) => title.firstElementChild?.localName), 'bdi');
    await page.click('.cards-delete-deck');
    await page.waitForSelector('.confirm-popup');
    assert.equal(await page.textContent('.confirm-message'), `Delete the deck “\u2068${hebrew}\u2069” and all its cards? Your progress on these words is kept.`);
    await page.click('#confirm-cancel');

    await page.evaluate(() => { location.hash = ''; });
    await page.waitForSelector('#deck-list .deck-card[data-deck-id="own-hebrew"]');
    const listed = await page.$eval('.deck-card[data-deck-id="own-hebrew"] .deck-title', (title) => ({
      tag: title.firstElementChild?.localName, text: title.textContent, label: title.getAttribute('aria-label'),
    }));
    assert.deepEqual(listed, { tag: 'bdi', text: hebrew, label: `\u2068${hebrew}\u2069, 0% mastered` });
  });

  test('deleting a card asks first and keeps its progress', async () => {
    const files = { 'user_decks.json': JSON.stringify(VERBS), 'app_data.json': '{"word_progress":{"beber":{"lvl":1,"next":9}}}' };
    const page = await openCards({ fragment: 'cards?deck=own-verbs', files });
    await page.click('.own-card-row:nth-child(2) .own-card-delete');
    assert.equal(await page.textContent('.confirm-message'), 'Delete the card “beber”?');
    await page.click('#confirm-ok');
    await page.waitForFunction(() => document.getElementById('cards-status')?.textContent === 'Card deleted.');
    assert.deepEqual(await rowTexts(page), ['comer', 'dormir']);
    assert.deepEqual((await appData(page)).word_progress, { beber: { lvl: 1, next: 9 } });
  });

  test('a deck of 10,000 cards draws 100 rows at a time and filters as the learner types', async () => {
    const items = {};
    for (let i = 0; i < 10000; i++) items['palavra ' + i] = ownCard({ en: 'word ' + i });
    items['Açúcar'] = ownCard({ de: 'Zucker' });
    const page = await openCards({ fragment: 'cards?deck=own-big', files: { 'user_decks.json': JSON.stringify({ 'own-big': { _metadata: { titles: titles('Big') }, items } }) } });
    assert.equal(await page.textContent('#cards-count'), '10001 cards', 'no search: the deck\'s count');
    assert.equal(await page.$$eval('.own-card-row', (rows) => rows.length), 100);
    await page.click('.cards-more');
    assert.equal(await page.$$eval('.own-card-row', (rows) => rows.length), 200);
    await page.fill('#cards-search', 'ZUCK');
    assert.deepEqual(await rowTexts(page), ['Açúcar']);
    assert.equal(await page.isHidden('.cards-more'), true);
    await page.fill('#cards-search', 'word 999');
    assert.equal(await page.textContent('#cards-count'), '11 of 10001 cards');
    await page.fill('#cards-search', 'nada disto');
    assert.equal(await page.textContent('#cards-count'), 'No card matches your search.');
  });
});

describe('own decks beside the shipped ones', () => {
  test('the deck list shows them after the shipped decks, with the same look, and they move like the others', async () => {
    const files = {
      'user_decks.json': JSON.stringify(VERBS),
      'app_data.json': JSON.stringify({ word_progress: { comer: { lvl: 5, next: 1 }, beber: { lvl: 7, next: 1 } } }),
    };
    const page = await openTrainerPage(app, { files, clock: false });
    await page.waitForSelector('#deck-list .deck-card[data-deck-id="own-verbs"]');
    assert.deepEqual(await deckListTitles(page), ['My Words', 'Sample', 'gone', 'Second', 'Verbs']);
    const own = await page.$eval('.deck-card[data-deck-id="own-verbs"]', (card) => ({
      percent: card.querySelector('.progress-label').textContent,
      arrows: card.querySelectorAll('.sort-btn').length,
      info: Boolean(card.querySelector('.deck-info-btn')),
      stats: card.querySelector('.deck-stats-btn').getAttribute('aria-label'),
    }));
    assert.deepEqual(own, { percent: '67%', arrows: 2, info: false, stats: 'Statistics' });
    await page.click('.deck-card[data-deck-id="own-verbs"] .sort-up');
    await page.waitForFunction(() => JSON.parse(window.__fakeFiles['app_data.json']).vc_deck_order);
    assert.deepEqual((await appData(page)).vc_deck_order, { user_custom: 0, fx: 1, gone: 2, 'own-verbs': 3, fy: 4 });
    // Drawn again from the stored order (the fake host's files live as long as the page).
    await page.$$eval('#deck-list .deck-card', (cards) => cards.forEach((card) => { card.dataset.old = '1'; }));
    await page.click('#decks-own-link');
    await page.waitForSelector('.own-deck-list');
    await page.click('.cards-header .back-btn');
    await page.waitForFunction(() => document.querySelectorAll('#deck-list .deck-card:not([data-old])').length === 5);
    assert.deepEqual(await deckListTitles(page), ['My Words', 'Sample', 'gone', 'Verbs', 'Second']);
  });

  test('a learner without own decks gets no new document, from the deck list to an answer', async () => {
    const page = await openTrainerPage(app, { fragment: 'trainer?deck=fx&limit=10&mode=flash&t=1', clock: false });
    await page.waitForSelector('#trainer-content .flashcard');
    await page.keyboard.press('Space');
    await page.keyboard.press('Enter');
    await waitForNextCard(page);
    await page.evaluate(() => { location.hash = ''; });
    await page.waitForSelector('#deck-list .deck-card');
    // Every answer is kept in the review log and its progress in the journal; own decks add no
    // document of their own.
    const names = await page.evaluate(() => Object.keys(window.__fakeFiles).sort());
    assert.deepEqual(names, ['app_data.json', 'review_log.jsonl', 'store_journal.jsonl']);
    assert.equal(await page.$('.deck-list-notice'), null);
  });
});

describe('studying an own deck', () => {
  test('flash cards in French fall back to de, en, fr, it; answers, the star and the streak work as for a shipped deck', async () => {
    const page = await openTrainerPage(app, {
      fragment: 'trainer?deck=own-verbs', lang: 'fr', files: { 'user_decks.json': JSON.stringify(VERBS) },
    });
    await page.waitForSelector('#trainer-content .setup-box');
    assert.equal(await page.textContent('#trainer-content h2'), 'Verbs');
    await page.click('text=Cartes mémoire');
    await page.click('text=Tout (3)');
    await page.waitForSelector('#trainer-content .flashcard');
    assert.equal(await page.evaluate(() => trainerState.ownDeck), true);
    const fronts = {};
    for (let i = 0; i < 3; i++) {
      const key = await page.evaluate(() => trainerState.currentWord);
      // The label names the language of the text shown, not the interface language.
      fronts[key] = [await page.textContent('#trainer-content .card-label'), await page.textContent('#trainer-content .card-front')];
      if (key === 'beber') await page.click('#trainer-content .bookmark-btn');
      // Answers are at least half a second apart.
      await page.clock.fastForward(600);
      await page.keyboard.press('Space');
      await page.keyboard.press('Enter');
      await waitForNextCard(page);
    }
    // comer has no French meaning: German comes first; beber only Italian; dormir French.
    assert.deepEqual(fronts, { comer: ['Allemand', 'essen'], beber: ['Italien', 'bere'], dormir: ['Français', 'dormir'] });
    await page.waitForSelector('#trainer-content .finished-box');
    const data = await appData(page);
    assert.deepEqual(Object.keys(data.word_progress).sort(), ['beber', 'comer', 'dormir']);
    assert.ok(Object.values(data.word_progress).every((entry) => entry.lvl === 1));
    assert.equal(Object.keys(data).some((key) => key.startsWith('vc_session:')), false);
    assert.deepEqual(await customList(page), ['beber']);
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('vc_streak')).count), 1);

    // The saved word is on the personal list, with its meaning.
    await page.evaluate(() => { location.hash = '#trainer?deck=user_custom&limit=10&mode=flash&t=2'; });
    await page.evaluate(async () => { window.__trainer = await import('./js/screens/trainer.js'); });
    await page.waitForFunction(() => window.__trainer.trainerState && window.__trainer.trainerState.currentWord === 'beber');
    assert.equal(await page.textContent('#trainer-content .card-front'), 'bere');
    assert.equal(await page.evaluate(() => window.__trainer.trainerState.ownDeck), false);
  });

  test('writing mode resumes a stored session, and the statistics count the deck\'s cards', async () => {
    const files = {
      'user_decks.json': JSON.stringify(VERBS),
      'app_data.json': JSON.stringify({
        'vc_session:own-verbs:2:write': { cardIds: ['dormir', 'beber'], history: ['dormir'], ignore: [] },
        word_progress_write: { dormir: { lvl: 5, next: 4000000000 } },
      }),
    };
    const page = await openTrainerPage(app, { fragment: 'trainer?deck=own-verbs&limit=2&mode=write&t=1', files });
    await page.waitForSelector('#trainer-content .writing-card');
    assert.equal(await page.textContent('#trainer-content .progress-text'), '1 / 2 done');
    assert.equal(await page.textContent('#trainer-content .card-front'), 'bere');
    assert.equal(await page.textContent('#trainer-content .card-label'), 'Italian → PT');
    await waitUntilAnswerable(page);
    await page.fill('#trainer-content .write-input', 'beber');
    await page.press('#trainer-content .write-input', 'Enter');
    await page.waitForFunction(() => JSON.parse(window.__fakeFiles['app_data.json']).word_progress_write.beber);
    assert.equal((await appData(page)).word_progress_write.beber.lvl, 1);

    await page.evaluate(() => { location.hash = '#stats?deck=own-verbs&mode=write'; });
    await page.waitForSelector('.stats-container');
    assert.equal(await page.textContent('.stats-title'), 'Verbs');
    const values = await page.$$eval('.stats-summary .stat-value', (els) => els.map((el) => el.textContent));
    assert.deepEqual(values, ['3', '1', '1', '1']); // total, due (comer), mastered (dormir), learning (beber)
  });
});

// A deck longer than the window, and one without cards.
const LONG = {
  'own-long': {
    _metadata: { titles: titles('Long'), sort: 0 },
    items: Object.fromEntries(Array.from({ length: 60 }, (_, i) => {
      const n = String(i + 1).padStart(2, '0');
      return ['palavra ' + n, ownCard({ en: 'word ' + n })];
    })),
  },
  'own-empty': { _metadata: { titles: titles('Empty'), sort: 1 }, items: {} },
};
const WINDOW = { width: 1200, height: 875 };

// The message on view in the toast: its role, its text and whether it lies wholly in the window.
const toastOnView = (page) => page.evaluate(() => {
  const toast = [...document.querySelectorAll('#toast-region .toast')].find((el) => el.textContent);
  if (!toast) return null;
  const box = toast.getBoundingClientRect();
  const inside = box.top >= 0 && box.bottom <= innerHeight && box.left >= 0 && box.right <= innerWidth;
  return { role: toast.getAttribute('role'), text: toast.textContent, inside };
});
const inWindow = (page, selector) => page.$eval(selector, (el) => {
  const box = el.getBoundingClientRect();
  return box.top >= 0 && box.bottom <= innerHeight;
});

describe('results and focus on a deck longer than the window', () => {
  const openLong = (options = {}) => openCards({
    fragment: 'cards?deck=own-long', files: { 'user_decks.json': JSON.stringify(LONG) }, viewport: WINDOW, ...options,
  });

  for (const [which, deleted, focused] of [
    ['a row in the middle focuses the next row', 'palavra 40', 'palavra 41'],
    ['the last row focuses the row before', 'palavra 60', 'palavra 59'],
  ]) {
    test(`deleting ${which}, keeps the place and shows the result in view`, async () => {
      const page = await openLong();
      const remove = `.own-card-delete[aria-label="Delete: ${deleted}"]`;
      await page.$eval(remove, (el) => el.scrollIntoView({ block: 'center' }));
      const before = await page.evaluate(() => scrollY);
      assert.ok(before > 1500, `the row is far down the page (${before})`);
      await page.click(remove);
      await page.click('#confirm-ok');
      await page.waitForFunction(() => document.getElementById('cards-status')?.textContent === 'Card deleted.');
      assert.deepEqual(await toastOnView(page), { role: 'status', text: 'Card deleted.', inside: true });
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Delete: ' + focused);
      assert.equal(await inWindow(page, ':focus'), true, 'the focused row is in view');
      // At most the deleted row's height when the page's end moves up; never back to the top.
      const after = await page.evaluate(() => scrollY);
      assert.ok(Math.abs(after - before) <= 80, `scrolled from ${before} to ${after}`);
      assert.equal(await inWindow(page, '#cards-status'), false, 'the status line itself is out of view');
    });
  }

  test('at 900 × 650 the result never lies over the row that takes the focus', async () => {
    const page = await openLong({ viewport: { width: 900, height: 650 } });
    // The row to delete at the very bottom of the window: the next row, which takes the focus,
    // comes up into its place, where the message shows.
    const remove = '.own-card-delete[aria-label="Delete: palavra 40"]';
    await page.$eval(remove, (el) => window.scrollBy(0, el.closest('li').getBoundingClientRect().top - (innerHeight - 90)));
    await page.click(remove);
    await page.click('#confirm-ok');
    await page.waitForFunction(() => document.getElementById('cards-status')?.textContent === 'Card deleted.');
    const boxes = await page.evaluate(() => {
      const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right }; };
      return { toast: box(document.querySelector('#toast-region .toast:not(:empty)')), focused: box(document.activeElement.closest('li') || document.activeElement) };
    });
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Delete: palavra 41');
    const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    assert.ok(boxes.focused.top > 450, `the row is low in the window: ${JSON.stringify(boxes)}`);
    assert.equal(overlaps(boxes.toast, boxes.focused), false, JSON.stringify(boxes));
    assert.deepEqual(await toastOnView(page), { role: 'status', text: 'Card deleted.', inside: true });
  });

  for (const [which, saveError, role, text] of [
    ['an export', null, 'status', 'Deck exported to “Long.csv”.'],
    ['a failed export', 'save file: Permission denied (os error 13)', 'alert',
      'You do not have permission to use this file or folder. (System message: Permission denied (os error 13))'],
  ]) {
    test(`${which} started at the bottom of the list says so in view`, async () => {
      const page = await openLong();
      if (saveError) await page.evaluate((error) => { window.__fakeBridgeOptions.saveError = error; }, saveError);
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      // Pressed where it is, without scrolling it into view.
      await page.$eval('#transfer-export', (el) => el.click());
      await page.waitForFunction((expected) => document.getElementById('cards-status')?.textContent === expected, text);
      assert.deepEqual(await toastOnView(page), { role, text, inside: true });
      const colours = await page.$eval('#toast-region .toast:not(:empty)', (el) => [
        getComputedStyle(el).borderLeftColor,
        getComputedStyle(el).getPropertyValue(el.getAttribute('role') === 'alert' ? '--color-wrong' : '--color-primary').trim(),
      ]);
      const toRgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;
      assert.equal(colours[0], toRgb(colours[1]), 'an error in the error colour, a result in the main colour');
    });
  }
});

describe('an own deck without cards', () => {
  test('offers no session: "Study" is off with a hint, and the trainer asks for cards', async () => {
    const page = await openCards({ fragment: 'cards', files: { 'user_decks.json': JSON.stringify(LONG) } });
    const study = (selector) => page.$eval(selector, (el) => ({
      disabled: el.disabled, hint: document.getElementById(el.getAttribute('aria-describedby'))?.textContent ?? null,
    }));
    const rows = await page.$$eval('.own-deck-row .own-deck-study', (els) => els.map((el) => el.disabled));
    assert.deepEqual(rows, [false, true]);
    assert.deepEqual(await study('.own-deck-row:nth-child(2) .own-deck-study'), { disabled: true, hint: 'Add cards to study this deck.' });
    await page.evaluate(() => vocanto.navigate('cards?deck=own-empty'));
    await page.waitForSelector('.cards-study');
    assert.deepEqual(await study('.cards-study'), { disabled: true, hint: 'Add cards to study this deck.' });

    // Reached by its route (the deck list leads there): no "0 cards available", no "Well done".
    await page.evaluate(() => vocanto.navigate('trainer?deck=own-empty'));
    await page.waitForSelector('#trainer-content[data-screen="own-empty"]');
    assert.equal(await page.textContent('#trainer-content .setup-line'), 'This deck has no cards yet. Add cards to study it.');
    assert.deepEqual(await page.$$eval('#trainer-content .session-btn', (els) => els.map((el) => el.textContent)), ['Add cards', 'Back']);
    await page.click('#trainer-content .session-btn:first-of-type');
    await page.waitForFunction(() => location.hash === '#cards?deck=own-empty');
    await page.waitForSelector('#card-new-text');
  });
});

describe('hand-edited and damaged documents', () => {
  const markup = '<img src=x onerror="window.__pwned = 1">';

  test('markup stays text, a shipped id and meanings that are not texts are left out, and nothing is lost', async () => {
    const stored = {
      fx: { _metadata: { titles: titles('Not the sample') }, items: { Fake: ownCard({ en: 'fake' }) } },
      'own-x': {
        _metadata: { titles: titles(markup) },
        items: { [markup]: { de: markup, en: 42, fr: { b: 1 }, lvl: 0, next: 0 } },
      },
    };
    const page = await openTrainerPage(app, { files: { 'user_decks.json': JSON.stringify(stored) }, clock: false });
    await page.waitForSelector('.deck-card[data-deck-id="own-x"]');
    assert.deepEqual(await deckListTitles(page), ['My Words', 'Sample', 'gone', 'Second', markup]);
    assert.equal(await page.textContent('.deck-list-notice'), 'Some of your own decks could not be read. Your file is kept: a copy is saved before anything replaces it.');
    await page.evaluate(() => { location.hash = '#cards?deck=own-x'; });
    await page.waitForSelector('.own-card-row');
    assert.equal(await page.textContent('.cards-title'), markup);
    assert.equal(await page.textContent('.own-card-meanings'), 'DE' + markup);
    await page.evaluate(() => { location.hash = '#trainer?deck=own-x&limit=10&mode=flash&t=1'; });
    await page.waitForSelector('#trainer-content .flashcard');
    assert.equal(await page.textContent('#trainer-content .card-front'), markup);
    assert.equal(await page.$$eval('img', (imgs) => imgs.length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    // Another deck's change writes the shipped-id member back untouched.
    await page.evaluate(() => { location.hash = '#cards'; });
    await page.fill('#cards-new-title', 'Nova');
    await page.press('#cards-new-title', 'Enter');
    await page.waitForSelector('#card-new-text');
    const after = await page.evaluate(() => JSON.parse(window.__fakeFiles['user_decks.json']));
    assert.deepEqual(after.fx, stored.fx);
    assert.deepEqual(page.errors, []);
  });

  for (const [name, text] of [
    ['text that is not JSON', '{"own-a": {"items": '],
    ['the wrong shape', '["own-a"]'],
    ['ten megabytes of text', '"' + 'x'.repeat(10 * 1024 * 1024) + '"'],
    // Reads fine, but no save could write it back: refused on reading, so the next save works.
    ['a deck nested 100,000 levels deep', '{"own-a":{"items":' + '['.repeat(100000) + ']'.repeat(100000) + '}}'],
  ]) {
    test(`${name}: the deck list says so, every screen works, and the file is kept aside before it is replaced`, async () => {
      const page = await openTrainerPage(app, { files: { 'user_decks.json': text }, clock: false });
      await page.waitForSelector('.deck-list-notice');
      assert.equal(await page.$$eval('.deck-card', (cards) => cards.length), 4);
      await page.click('#decks-own-link');
      await page.waitForSelector('.cards-create');
      assert.ok(await page.$('.cards-screen .deck-list-notice'));
      await page.fill('#cards-new-title', 'Depois');
      await page.press('#cards-new-title', 'Enter');
      await page.waitForSelector('#card-new-text');
      const kept = await page.evaluate((original) => Object.entries(window.__fakeFiles)
        .filter(([name, contents]) => name.startsWith('user_decks.json.corrupt-') && contents === original).length, text);
      assert.equal(kept, 1);
      assert.deepEqual(Object.keys(await userDecks(page)), ['own-aaaaaaaaaa']);
      assert.deepEqual(page.errors, []);
    });
  }

  test('resetting all data keeps own decks and the personal list, and removes their progress', async () => {
    const files = {
      'user_decks.json': JSON.stringify(VERBS),
      'user_custom.json': '["comer"]',
      'app_data.json': JSON.stringify({ word_progress: { comer: { lvl: 5, next: 1 } }, 'vc_session:own-verbs:3:flash': { cardIds: [] } }),
    };
    const page = await openTrainerPage(app, { fragment: 'settings', files, clock: false });
    await page.click('#settings-reset');
    await page.click('#confirm-ok');
    await page.waitForFunction(() => window.__fakeFiles['app_data.json'] === '{}');
    assert.deepEqual(await userDecks(page), VERBS);
    assert.deepEqual(await customList(page), ['comer']);
  });
});

// Whole-page screenshots under tests/artifacts/ for a human to look at: the deck screen is longer
// than the window.
const screenshot = (page, name) => page.screenshot({ path: path.join(ARTIFACTS, name + '.png'), fullPage: true });

describe('screenshots', () => {
  for (const theme of ['dark', 'light']) {
    test(`the cards screens in the ${theme} theme`, async () => {
      const files = { 'user_decks.json': JSON.stringify(VERBS) };
      const page = await openTrainerPage(app, { files, theme, clock: false });
      await page.waitForSelector('.deck-card[data-deck-id="own-verbs"]');
      await screenshot(page, `cards-decklist-${theme}`);
      await page.click('#decks-own-link');
      await page.waitForSelector('.own-deck-row');
      await screenshot(page, `cards-list-${theme}`);
      await page.click('.own-deck-open');
      await page.waitForSelector('.own-card-row');
      await page.click('.card-new .cards-submit');
      await page.waitForSelector('#card-new-error:not(:empty)');
      await screenshot(page, `cards-deck-${theme}`);
      await page.click('.own-card-row:first-child .own-card-edit');
      await screenshot(page, `cards-edit-${theme}`);
    });

    test(`a toast, an empty deck and a card's label after the fallback in the ${theme} theme`, async () => {
      const files = { 'user_decks.json': JSON.stringify({ ...LONG, ...VERBS }) };
      const page = await openTrainerPage(app, { files, theme, clock: false, viewport: WINDOW, lang: 'de', fragment: 'cards' });
      await page.waitForSelector('.own-deck-row');
      await screenshot(page, `cards-list-empty-deck-${theme}`);
      await page.evaluate(() => vocanto.navigate('cards?deck=own-long'));
      await page.waitForSelector('#transfer-export');
      await page.evaluate(() => { window.__fakeBridgeOptions.saveError = 'save file: Permission denied (os error 13)'; });
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      await page.$eval('#transfer-export', (el) => el.click());
      await page.waitForSelector('#toast-region .toast-error:not(:empty)');
      await page.screenshot({ path: path.join(ARTIFACTS, `cards-toast-error-${theme}.png`) });
      await page.evaluate(() => { window.__fakeBridgeOptions.saveError = null; });
      await page.$eval('#transfer-export', (el) => el.click());
      await page.waitForSelector('#toast-region .toast:not(.toast-error):not(:empty)');
      await page.screenshot({ path: path.join(ARTIFACTS, `cards-toast-${theme}.png`) });
      await page.evaluate(() => vocanto.navigate('trainer?deck=own-empty'));
      await page.waitForSelector('#trainer-content[data-screen="own-empty"]');
      await screenshot(page, `trainer-own-empty-${theme}`);
      // dormir has English and French only: in German the card names English.
      await page.evaluate(() => { Math.random = () => 0.99; vocanto.navigate('trainer?deck=own-verbs&limit=10&mode=write&t=9'); });
      await page.waitForSelector('#trainer-content .writing-card');
      await screenshot(page, `trainer-own-label-${theme}`);
    });
  }
});
