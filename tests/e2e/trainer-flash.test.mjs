// The flip-card trainer in Chromium: set-up screens, a whole session by keyboard, the storage
// order, the submission guard, the keys' limits, aborting, resuming and the personal list.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { openApp } from '../support/browser.mjs';
import {
  openTrainerPage, appData, customList, writes, trainerText, currentKey, waitForNextCard, waitUntilAnswerable,
} from './trainer-support.mjs';

let app;
before(async () => { app = await openApp(); });
after(async () => { await app.close(); });

const SESSION_FX = 'vc_session:fx:10:flash';

// Starts a flip-card session of size 10 on fx through the set-up screens.
async function startFxSession(options = {}) {
  const page = await openTrainerPage(app, { fragment: 'trainer?deck=fx', ...options });
  await page.click('.setup-box button:has-text("Flashcards")');
  await page.click('.setup-box button:text-is("10")');
  await page.waitForSelector('#trainer-content .flashcard');
  return page;
}

// Presses a key that answers, waits for the next card, then moves the clock past the guard.
async function answerWith(page, key) {
  await page.keyboard.press(key);
  await waitForNextCard(page);
  await page.clock.fastForward(600);
}

async function flip(page, key = 'Space') {
  await page.keyboard.press(key);
  await page.waitForSelector('#trainer-content .controls:not(.hidden)');
}

describe('routes and set-up screens', () => {
  test('without a deck the trainer route shows the deck list', async () => {
    const page = await openTrainerPage(app, { fragment: 'trainer' });
    await page.waitForFunction(() => !document.getElementById('page-decks').classList.contains('hidden'));
    assert.equal(await page.isHidden('#page-trainer'), true);
  });

  test('a limit that is not a number shows the mode screen, then the size screen', async () => {
    const page = await openTrainerPage(app, { fragment: 'trainer?deck=fx&limit=abc' });
    await page.waitForSelector('.setup-box');
    assert.deepEqual(await page.$$eval('.setup-box > *', (els) => els.map((e) => e.textContent)),
      ['Sample', 'Choose training mode', 'Flashcards', 'Writing exercise', 'Back']);
    await page.click('.setup-box button:has-text("Writing exercise")');
    assert.deepEqual(await page.$$eval('.setup-box > *', (els) => els.map((e) => e.textContent)),
      ['Sample', 'Writing exercise', '3 cards available', '10', '20', '30', 'All (3)', 'Back']);
    assert.equal(await page.evaluate(() => location.hash), '#trainer?deck=fx&limit=abc', 'drawn in place');
    await page.click('.setup-box button:has-text("All (3)")');
    await page.waitForSelector('.writing-card');
    assert.match(await page.evaluate(() => location.hash), /^#trainer\?deck=fx&limit=3&mode=write&t=\d+$/);
  });

  test('a deck that cannot be read shows the error and a way back', async () => {
    for (const deck of ['missing', 'broken']) {
      const page = await openTrainerPage(app, { fragment: `trainer?deck=${deck}&limit=10` });
      await page.waitForSelector('#trainer-content .session-btn');
      assert.equal(await trainerText(page, '.no-decks'), 'Error loading deck.');
      await page.click('#trainer-content .session-btn:has-text("Back")');
      await page.waitForFunction(() => !document.getElementById('page-decks').classList.contains('hidden'));
    }
  });

  test('a session of size 10 on a 3-card deck holds the 3 cards under the limit 10', async () => {
    const page = await startFxSession();
    assert.equal(await trainerText(page, '.progress-text'), '0 / 3 done');
    const data = await appData(page);
    assert.deepEqual(data[SESSION_FX], { cardIds: ['Bom dia', 'Sou da Alemanha.', 'Obrigado.'], history: [], ignore: [] });
  });
});

describe('a whole flip-card session by keyboard', () => {
  test('from the size screen to the finish screen, stored after every step', async () => {
    const page = await startFxSession();
    const keys = ['Bom dia', 'Sou da Alemanha.', 'Obrigado.'];
    // The random source always takes the first candidate.
    assert.equal(await currentKey(page), 'Bom dia');
    assert.equal(await trainerText(page, '.card-front'), 'Good morning');
    assert.equal(await trainerText(page, '.card-label'), 'English');

    // Nothing is answered before the flip.
    const writesBefore = (await writes(page)).length;
    for (const key of ['1', 'Enter', 'ArrowRight']) await page.keyboard.press(key);
    assert.equal(await page.isHidden('#trainer-content .card-back'), true);
    assert.equal((await writes(page)).length, writesBefore);

    // Wrong: level 0, due now, into ignore; progress and session are stored in one change.
    await flip(page);
    const before = Math.floor(Date.now() / 1000);
    await answerWith(page, '1');
    let stored = await writes(page);
    const answerWrites = stored.slice(writesBefore);
    assert.equal(answerWrites.length, 1, 'the progress and the session are one write');
    const [answerWrite] = answerWrites;
    assert.deepEqual(Object.keys(answerWrite.word_progress), ['Bom dia']);
    assert.deepEqual(answerWrite[SESSION_FX], { cardIds: keys, history: [], ignore: ['Bom dia'] });
    const missed = answerWrite.word_progress['Bom dia'];
    assert.equal(missed.lvl, 0);
    assert.ok(missed.next >= before && missed.next <= before + 2);
    assert.equal(await trainerText(page, '.progress-text'), '0 / 3 done');

    // The card just missed is not drawn next.
    assert.equal(await currentKey(page), 'Sou da Alemanha.');
    await flip(page, 'ArrowDown');
    await answerWith(page, 'Enter');
    assert.equal(await trainerText(page, '.progress-text'), '1 / 3 done');
    assert.equal(await currentKey(page), 'Obrigado.');
    await flip(page);
    await answerWith(page, 'ArrowRight');
    // Only the missed card remains: it comes back although it is in ignore.
    assert.equal(await currentKey(page), 'Bom dia');
    await flip(page);
    await answerWith(page, 'Enter');

    await page.waitForSelector('.finished-box');
    assert.deepEqual(await page.$$eval('.finished-box > *', (els) => els.map((e) => e.textContent)), [
      '🎯 Session finished!', 'Well done! All cards have been reviewed.',
      // Below the finish text: the answers, the card missed with its meaning, when the cards come due.
      'Right: 3 · Wrong: 1' + 'Answered wrong' + 'Bom dia – Good morning' + 'Next reviews' + '3 cards due in 1 minute',
      'Back to overview', 'Again',
    ]);
    const data = await appData(page);
    assert.equal(SESSION_FX in data, false, 'the finished session is removed');
    assert.deepEqual(Object.fromEntries(Object.entries(data.word_progress).map(([k, v]) => [k, v.lvl])),
      { 'Bom dia': 1, 'Sou da Alemanha.': 1, 'Obrigado.': 1 });
    assert.equal(data.word_progress_write, undefined, 'flip cards use the flash-card store only');
    assert.ok(await page.evaluate(() => JSON.parse(localStorage.getItem('vc_streak') || 'null')), 'the streak counted the day');
    assert.deepEqual(page.errors, []);
    assert.deepEqual(page.consoleErrors, []);

    // "Again" composes a new session from the current progress.
    await page.click('.finished-box button:has-text("Again")');
    await page.waitForSelector('#trainer-content .flashcard');
    assert.equal(await trainerText(page, '.progress-text'), '0 / 3 done');
    assert.deepEqual((await appData(page))[SESSION_FX].history, []);
  });

  test('a second Enter while the first answer is being stored answers nothing more', async () => {
    const page = await startFxSession({ delayMs: 150 });
    await flip(page);
    const writesBefore = (await writes(page)).length;
    await page.keyboard.press('Enter');
    // Past the 500 ms window, but the first answer is still being stored.
    await page.clock.fastForward(600);
    await page.keyboard.press('Enter');
    await waitForNextCard(page);
    await page.waitForFunction(() => !submissionGuard.busy);
    const stored = await writes(page);
    assert.equal(stored.length - writesBefore, 1, 'one write of the progress and the session together');
    assert.deepEqual(stored.at(-1)[SESSION_FX].history, ['Bom dia']);
    assert.equal(stored.at(-1).word_progress['Bom dia'].lvl, 1);
    assert.equal(await trainerText(page, '.progress-text'), '1 / 3 done');
  });

  test('a second answer within 500 ms is ignored', async () => {
    const page = await startFxSession();
    // The page's clock stands still until the test moves it.
    const start = await page.evaluate(() => Date.now());
    await page.clock.setFixedTime(start);
    await flip(page);
    await page.click('#trainer-content .control-btn.right');
    await waitForNextCard(page);
    await flip(page);
    await page.clock.setFixedTime(start + 499);
    await page.click('#trainer-content .control-btn.wrong');
    assert.equal(await page.isVisible('#trainer-content .controls'), true, 'still revealed');
    await page.clock.setFixedTime(start + 500);
    await page.click('#trainer-content .control-btn.wrong');
    await waitForNextCard(page);
    assert.deepEqual((await appData(page))[SESSION_FX].ignore, ['Sou da Alemanha.']);
  });

  test('keys do nothing while a text field has the focus', async () => {
    const page = await startFxSession();
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.id = 'probe';
      document.body.append(input);
      input.focus();
    });
    await page.keyboard.press('Space');
    assert.equal(await page.isHidden('#trainer-content .card-back'), true);
    await page.click('#trainer-content .flashcard');
    await page.focus('#probe');
    const writesBefore = (await writes(page)).length;
    for (const key of ['Enter', '1', 'ArrowRight']) await page.keyboard.press(key);
    assert.equal((await writes(page)).length, writesBefore);
    assert.equal(await page.isVisible('#trainer-content .controls'), true);
  });

  test('a write that fails is logged and leaves the revealed card on screen', async () => {
    const page = await startFxSession();
    await page.evaluate(() => { window.__fakeBridgeOptions.failWrites = true; });
    await flip(page);
    const failure = page.waitForEvent('console', (m) => m.type() === 'error' && m.text().startsWith('submitAnswer failed:'));
    await page.keyboard.press('Enter');
    await failure;
    await page.waitForFunction(() => !submissionGuard.busy);
    assert.equal(await page.isVisible('#trainer-content .controls'), true);
    assert.equal(await trainerText(page, '.progress-text'), '0 / 3 done');
  });
});

describe('leaving, aborting and resuming', () => {
  test('after leaving with the logo, keys answer nothing; reopening resumes unflipped', async () => {
    const page = await startFxSession();
    await flip(page);
    await answerWith(page, 'Enter');
    await flip(page);
    const sounds = [];
    page.on('request', (request) => { if (request.url().includes('/sounds/')) sounds.push(request.url()); });
    await page.click('#logo');
    await page.waitForFunction(() => !document.getElementById('page-decks').classList.contains('hidden'));
    const writesBefore = (await writes(page)).length;
    for (const key of ['Enter', '1', 'ArrowRight', 'Space']) await page.keyboard.press(key);
    assert.equal((await writes(page)).length, writesBefore);
    assert.deepEqual(sounds, []);
    assert.deepEqual((await appData(page))[SESSION_FX], {
      cardIds: ['Bom dia', 'Sou da Alemanha.', 'Obrigado.'], history: ['Bom dia'], ignore: [],
    });

    await page.evaluate(() => vocanto.navigate('trainer?deck=fx&limit=10&mode=flash&t=' + Date.now()));
    await page.waitForSelector('#trainer-content .flashcard');
    assert.equal(await trainerText(page, '.progress-text'), '1 / 3 done');
    assert.equal(await page.isHidden('#trainer-content .card-back'), true);
    assert.equal(await currentKey(page), 'Sou da Alemanha.');
  });

  // The redraw reads the session from storage while the answer is still being stored: it must
  // find the answer in both the progress and the session, never the level risen and the card
  // still to do.
  test('a change of language while an answer is being stored redraws the session with that answer', async () => {
    const page = await startFxSession({ delayMs: 150 });
    await flip(page);
    // Slow enough that the new language is chosen before the answer is stored.
    await page.evaluate(() => { window.__fakeBridgeOptions.delayMs = 1500; });
    await page.keyboard.press('Enter');
    await page.click('#lang-trigger');
    await page.click('.lang-item[data-lang="fr"]');
    await page.waitForFunction(() => document.querySelector('#trainer-content .card-label')?.textContent === 'Français');
    await page.waitForFunction(() => !submissionGuard.busy);
    assert.equal(await trainerText(page, '.progress-text'), '1 / 3 terminé');
    const data = await appData(page);
    assert.equal(data.word_progress['Bom dia'].lvl, 1);
    assert.deepEqual(data[SESSION_FX].history, ['Bom dia']);
  });

  test('a change of language redraws the session from storage; on the finish screen it starts anew', async () => {
    const page = await startFxSession();
    await flip(page);
    await answerWith(page, '1');
    await flip(page);
    await page.click('#lang-trigger');
    await page.click('.lang-item[data-lang="fr"]');
    await page.waitForFunction(() => document.querySelector('#trainer-content .card-label')?.textContent === 'Français');
    assert.equal(await trainerText(page, '.progress-text'), '0 / 3 terminé');
    assert.equal(await page.isHidden('#trainer-content .card-back'), true, 'a newly drawn, unflipped card');
    assert.deepEqual(await page.evaluate(() => [trainerState.history, trainerState.ignore]), [[], ['Bom dia']]);
    assert.equal(await currentKey(page), 'Sou da Alemanha.');

    const files = { 'app_data.json': JSON.stringify({ [SESSION_FX]: { cardIds: ['Olá'], history: [], ignore: [] } }) };
    const finished = await openTrainerPage(app, { fragment: 'trainer?deck=fx&limit=10&mode=flash&t=1', files });
    await finished.waitForSelector('.finished-box');
    await finished.click('#lang-trigger');
    await finished.click('.lang-item[data-lang="de"]');
    await finished.waitForFunction(() => document.querySelector('#trainer-content .progress-text')?.textContent === '0 / 3 erledigt');
  });

  test('abort: cancel keeps the card, confirm removes the session and keeps the progress', async () => {
    const page = await startFxSession();
    await flip(page);
    await answerWith(page, 'Enter');
    await flip(page);
    await page.click('#trainer-content .abort-btn');
    await page.waitForSelector('.confirm-overlay');
    assert.equal(await page.textContent('.confirm-message'), 'Do you really want to abort the exercise?');
    // Keys are inert while the question is open.
    await page.keyboard.press('1');
    await page.keyboard.press('ArrowRight');
    await page.click('#confirm-cancel');
    assert.equal(await page.isVisible('#trainer-content .controls'), true, 'still revealed');
    assert.equal(await trainerText(page, '.progress-text'), '1 / 3 done');

    await page.click('#trainer-content .abort-btn');
    await page.click('#confirm-ok');
    await page.waitForFunction(() => !document.getElementById('page-decks').classList.contains('hidden'));
    await page.waitForFunction((key) => !(key in JSON.parse(window.__fakeFiles['app_data.json'])), SESSION_FX);
    const data = await appData(page);
    assert.equal(data.word_progress['Bom dia'].lvl, 1);
    assert.equal(await page.evaluate(async () => (await import('./js/screens/trainer.js')).trainerState), null);
  });

  test('an unstored new session shows the error state', async () => {
    const page = await openTrainerPage(app, { fragment: 'trainer?deck=fx&limit=10', files: {} });
    await page.evaluate(() => { window.__fakeBridgeOptions.failWrites = true; });
    await page.evaluate(() => vocanto.navigate('trainer?deck=fx&limit=20&mode=flash&t=1'));
    await page.waitForFunction(() => document.querySelector('#trainer-content .no-decks')?.textContent === 'Error loading deck.');
  });
});

describe('the personal list', () => {
  test('the add control saves the word without flipping and is gone at once', async () => {
    const page = await startFxSession();
    await page.click('#trainer-content .bookmark-btn');
    await page.waitForFunction(() => !document.querySelector('#trainer-content .bookmark-btn'));
    assert.deepEqual(await customList(page), ['Bom dia']);
    assert.equal(await page.isHidden('#trainer-content .card-back'), true, 'not flipped');
    assert.equal(await page.getAttribute('#page-trainer', 'class'), 'page');
  });

  test('personal deck: cards from the catalogue decks, removal leaves both figures, the last removal finishes', async () => {
    const files = { 'user_custom.json': JSON.stringify(['Olá', 'unknown', 'Bom dia']) };
    const page = await openTrainerPage(app, { fragment: 'trainer?deck=user_custom', files });
    await page.click('.setup-box button:has-text("Flashcards")');
    assert.equal(await trainerText(page, '.setup-line'), '2 cards available');
    await page.click('.setup-box button:text-is("10")');
    await page.waitForSelector('#trainer-content .remove-btn');
    // fx comes first in the catalogue: "Bom dia" takes its texts from fx and leads the deck.
    assert.equal(await currentKey(page), 'Bom dia');
    assert.equal(await trainerText(page, '.card-front'), 'Good morning');
    assert.equal(await page.getAttribute('#trainer-content .remove-btn', 'title'), 'Remove from list');
    assert.equal(await trainerText(page, '.progress-text'), '0 / 2 done');

    await page.click('#trainer-content .remove-btn');
    await page.waitForFunction(() => document.querySelector('#trainer-content .progress-text')?.textContent === '0 / 1 done');
    assert.deepEqual(await customList(page), ['Olá', 'unknown']);
    assert.deepEqual((await appData(page))['vc_session:user_custom:10:flash'], { cardIds: ['Olá'], history: [], ignore: [] });

    await page.click('#trainer-content .remove-btn');
    await page.waitForSelector('.finished-box');
    assert.deepEqual(await customList(page), ['unknown']);
    assert.equal('vc_session:user_custom:10:flash' in (await appData(page)), false);
  });

  test('the add control is named and explained in the learner\'s language, and says where the word went', async () => {
    const names = [['en', 'Save to my list', '“Bom dia” saved to your list.'], ['de', 'Zu meiner Liste hinzufügen', '„Bom dia“ in deiner Liste gespeichert.'],
      ['fr', 'Ajouter à ma liste', '«\u00a0Bom dia\u00a0» ajouté à ta liste.'], ['it', 'Aggiungi alla mia lista', '“Bom dia” salvato nella tua lista.']];
    for (const [lang, name, saved] of names) {
      const page = await openTrainerPage(app, { fragment: 'trainer?deck=fx&limit=10&mode=flash&t=1', lang });
      const star = page.getByRole('button', { name, exact: true });
      await star.waitFor();
      assert.equal(await star.getAttribute('title'), name, `${lang}: the tooltip`);
      await star.click();
      await page.waitForFunction((text) => document.querySelector('#toast-region .toast')?.textContent === text, saved);
      assert.deepEqual(await customList(page), ['Bom dia'], lang);
      await page.close();
    }
  });

  test('a removal from the personal deck offers Undo, which puts the word back in its place', async () => {
    const files = { 'user_custom.json': JSON.stringify(['Olá', 'Bom dia', 'unknown']) };
    const page = await openTrainerPage(app, { fragment: 'trainer?deck=user_custom&limit=10&mode=flash&t=1', files });
    const remove = page.getByRole('button', { name: 'Remove from list', exact: true });
    await remove.waitFor();
    const removed = await currentKey(page);
    await remove.click();
    const undo = page.locator('#toast-region .toast-action');
    await undo.waitFor();
    assert.equal(await page.textContent('#toast-region .toast'), `“${removed}” removed from your list. Undo`);
    assert.equal(await undo.getAttribute('type'), 'button');
    assert.deepEqual(await customList(page), ['Olá', 'Bom dia', 'unknown'].filter((key) => key !== removed));
    // By keyboard: Space presses the button and does not turn the card beneath.
    await undo.focus();
    await page.keyboard.press('Space');
    await page.waitForFunction((text) => document.querySelector('#toast-region .toast')?.textContent === text, `“${removed}” is back in your list.`);
    assert.deepEqual(await customList(page), ['Olá', 'Bom dia', 'unknown']);
    assert.equal(await page.isHidden('#trainer-content .card-back'), true, 'the next card is not turned');
    assert.equal(await page.locator('#toast-region .toast-action').count(), 0, 'the Undo is gone once used');
    await page.close();
  });

  test('an own card in the personal list is spoken, as in its own deck, in both modes', async () => {
    const decks = { 'own-mine000001': { _metadata: { titles: { en: 'Mine' }, sort: 1000 }, items: { 'a chávena': { en: 'the cup', lvl: 0, next: 0 } } } };
    const files = { 'user_decks.json': JSON.stringify(decks), 'user_custom.json': JSON.stringify(['a chávena']) };
    for (const mode of ['flash', 'write']) {
      const page = await openTrainerPage(app, { fragment: 'trainer?deck=user_custom', files, clock: false });
      const asked = [];
      await page.route('**/speech/*.wav', (route) => {
        asked.push(decodeURIComponent(new URL(route.request().url()).pathname));
        return route.fulfill({ contentType: 'audio/wav', body: fs.readFileSync(new URL('../../web/sounds/correct.wav', import.meta.url)) });
      });
      await page.evaluate((m) => vocanto.navigate(`trainer?deck=user_custom&limit=10&mode=${m}&t=2`), mode);
      if (mode === 'write') {
        await waitUntilAnswerable(page);
        await page.fill('#trainer-content .write-input', 'a chávena');
        await page.click('#trainer-content .write-submit');
      }
      await page.waitForSelector('#trainer-content .play-btn', { state: 'attached' });
      assert.equal(await page.evaluate(() => trainerState.currentWord), 'a chávena', mode);
      assert.equal(await page.evaluate(() => currentAudio.path), 'speech/a%20ch%C3%A1vena.wav', mode);
      assert.ok(asked.includes('/speech/a chávena.wav'), `${mode}: ${asked.join(', ')}`);
      await page.close();
    }
  });

  test('an empty personal deck: "0 cards available", "All (0)" back to the mode screen, "10" finishes at once', async () => {
    const page = await openTrainerPage(app, { fragment: 'trainer?deck=user_custom' });
    await page.click('.setup-box button:has-text("Flashcards")');
    assert.equal(await trainerText(page, '.setup-line'), '0 cards available');
    await page.click('.setup-box button:has-text("All (0)")');
    await page.waitForFunction(() => /limit=0/.test(location.hash) && document.querySelector('.setup-box')?.textContent.includes('Choose training mode'));
    await page.click('.setup-box button:has-text("Flashcards")');
    const finish = page.waitForRequest((request) => request.url().endsWith('/sounds/finish.wav'));
    await page.click('.setup-box button:text-is("10")');
    await page.waitForSelector('.finished-box');
    await finish;
    assert.equal('vc_session:user_custom:10:flash' in (await appData(page)), false);
  });
});

describe('progress by mode and across decks', () => {
  test('a right answer raises the shared card in both decks, in its mode only', async () => {
    const page = await startFxSession();
    await flip(page);
    await answerWith(page, 'Enter');
    const levels = await page.evaluate(async () => {
      const { loadDeckData } = await import('./js/platform/deck-data.js');
      const fy = await loadDeckData('fy', 'flash');
      const fyWrite = await loadDeckData('fy', 'write');
      return [fy.items['Bom dia'].lvl, fyWrite.items['Bom dia'].lvl, fy.items['Olá'].lvl];
    });
    assert.deepEqual(levels, [1, 0, 0]);
  });

  test('in a plain browser the session and progress land in Web Storage', async () => {
    const page = await startFxSession({ bridge: false });
    await flip(page);
    await answerWith(page, 'Enter');
    const data = await page.evaluate(() => JSON.parse(localStorage.getItem('vc_app_app_data.json')));
    assert.equal(data.word_progress['Bom dia'].lvl, 1);
    assert.deepEqual(data[SESSION_FX].history, ['Bom dia']);
  });
});

describe('the shipped decks', () => {
  test('every deck of the catalogue opens in both modes and every language', async () => {
    const page = await openTrainerPage(app, { fixtures: false, clock: false });
    const catalogue = await page.evaluate(async () => (await import('./js/platform/content.js')).readContentJSON('data/flashcards/index.json'));
    const langs = ['en', 'de', 'fr', 'it'];
    let turn = 0;
    for (const { file } of catalogue.decks) {
      const deck = file.replace(/\.json$/, '');
      for (const mode of ['flash', 'write']) {
        const lang = langs[turn++ % langs.length];
        await page.evaluate(([l, d, m]) => {
          localStorage.setItem('vc_lang', l);
          document.getElementById('trainer-content').dataset.screen = '';
          vocanto.navigate(`trainer?deck=${d}&limit=10&mode=${m}&t=${Date.now()}`);
        }, [lang, deck, mode]);
        const screen = await page.waitForSelector(`#trainer-content[data-screen="${mode}"], #trainer-content[data-screen="finished"], #trainer-content[data-screen="error"]`);
        const shown = await screen.getAttribute('data-screen');
        assert.equal(shown, deck === 'user_custom' ? 'finished' : mode, `${deck} in ${mode} (${lang})`);
        if (shown !== 'finished') {
          assert.notEqual((await page.textContent('#trainer-content .card-front')).trim(), '', `${deck}: a front text`);
        }
      }
    }
    assert.deepEqual(page.errors, []);
  });
});
