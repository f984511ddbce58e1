// The writing screen in Chromium: the card, a right answer with its half-second countdown or
// its recording, a wrong answer with "Next word" and its Enter shortcut, and what is stored.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from '../support/browser.mjs';
import { loadModules } from '../support/load-scripts.mjs';
import { openTrainerPage, appData, trainerText, someRecording, waitUntilAnswerable } from './trainer-support.mjs';

let app;
before(async () => { app = await openApp(); });
after(async () => { await app.close(); });

const SESSION = 'vc_session:fx:10:write';
const audioName = (await loadModules(['js/vendor/md5.min.js', 'js/platform/content.js'])).run('generateCleanFileName');

async function openWriting(options = {}) {
  const page = await openTrainerPage(app, { fragment: 'trainer?deck=fx&limit=10&mode=write&t=1', ...options });
  await page.waitForSelector('#trainer-content .writing-card');
  return page;
}

const shownKey = (page) => page.evaluate(() => trainerState.currentWord);

async function typeAndCheck(page, text) {
  await waitUntilAnswerable(page);
  await page.fill('#trainer-content .write-input', text);
  await page.press('#trainer-content .write-input', 'Enter');
}

describe('the writing card', () => {
  test('shows label, meaning, a bare text field with the focus, and no recording or list control', async () => {
    const page = await openWriting();
    assert.equal(await trainerText(page, '.card-label'), 'English → PT');
    assert.equal(await trainerText(page, '.card-front'), 'Good morning');
    assert.equal(await trainerText(page, '.progress-text'), '0 / 3 done');
    await page.waitForFunction(() => document.activeElement?.classList.contains('write-input'));
    const input = await page.$eval('.write-input', (el) => ({
      placeholder: el.placeholder, autocomplete: el.getAttribute('autocomplete'), autocorrect: el.getAttribute('autocorrect'),
      autocapitalize: el.getAttribute('autocapitalize'), spellcheck: el.spellcheck,
    }));
    assert.deepEqual(input, {
      placeholder: 'Type the Portuguese word…', autocomplete: 'off', autocorrect: 'off', autocapitalize: 'off', spellcheck: false,
    });
    assert.equal(await page.$$eval('#trainer-content .play-btn, #trainer-content .bookmark-btn, #trainer-content .verb-highlight', (e) => e.length), 0);
    // Space typed into the field is text, not a page shortcut.
    await page.keyboard.type('bom dia');
    assert.equal(await page.inputValue('.write-input'), 'bom dia');
  });
});

describe('a right answer', () => {
  test('without a recording: counts down in 100 ms steps, draws the next card at 500 ms, checks once', async () => {
    const page = await openWriting();
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 1000);
    await typeAndCheck(page, 'BOM DIA!');
    await page.waitForSelector('#trainer-content .write-countdown', { state: 'attached' });
    assert.equal(await trainerText(page, '.write-result'), '✓ Correct!');
    assert.equal(await page.getAttribute('.write-input', 'class'), 'write-input write-input-disabled write-input-correct');
    assert.equal(await page.$eval('.write-input', (el) => el.disabled), true);
    // A second check changes nothing.
    await page.click('#trainer-content .write-submit');
    const data = await appData(page);
    assert.equal(data.word_progress_write['Bom dia'].lvl, 1);
    assert.equal(data.word_progress, undefined, 'the flash-card store is untouched');
    assert.deepEqual(data[SESSION].history, ['Bom dia']);
    assert.equal(await trainerText(page, '.progress-text'), '0 / 3 done', 'the drawn card keeps its progress line');

    const steps = [];
    for (let i = 0; i < 4; i++) {
      await page.clock.runFor(100);
      steps.push(await trainerText(page, '.write-countdown'));
    }
    assert.deepEqual(steps, ['⏳ 0.4s', '⏳ 0.3s', '⏳ 0.2s', '⏳ 0.1s']);
    assert.equal(await shownKey(page), 'Bom dia');
    await page.clock.runFor(100);
    await page.waitForFunction(() => document.querySelector('#trainer-content .progress-text')?.textContent === '1 / 3 done');
    assert.equal(await shownKey(page), 'Sou da Alemanha.');
    assert.equal((await appData(page)).word_progress_write['Bom dia'].lvl, 1, 'raised exactly once');
  });

  test('with a recording: plays at once, counts its remaining time, and its end draws the next card', async () => {
    const recordings = { [audioName('Bom dia')]: someRecording() };
    const page = await openWriting({ clock: false, recordings });
    await typeAndCheck(page, 'bom dia');
    await page.waitForSelector('#trainer-content .audio-container-write');
    // Between the answer area and the result line, showing pause because it plays.
    assert.deepEqual(await page.$$eval('.writing-card > *', (els) => els.map((e) => e.className)),
      ['card-label', 'card-front', 'write-area', 'audio-buttons audio-container-write', 'write-result', 'write-countdown']);
    assert.equal(await trainerText(page, '.play-btn:not(.slow-btn)'), '⏸');
    await page.waitForFunction(() => /^⏳ \d+\.\ds$/.test(document.querySelector('.write-countdown').textContent));
    assert.match(await page.evaluate(() => currentAudio.player.src), /^blob:/);
    await page.waitForFunction(() => document.querySelector('#trainer-content .progress-text')?.textContent === '1 / 3 done', null, { timeout: 15000 });
    assert.equal(await shownKey(page), 'Sou da Alemanha.');
    assert.equal(await page.$$eval('#trainer-content .audio-buttons', (e) => e.length), 0, 'the old controls are gone');
  });

  test('pausing the recording freezes the countdown and holds the next card until the end', async () => {
    const recordings = { [audioName('Bom dia')]: someRecording() };
    const page = await openWriting({ clock: false, recordings });
    await typeAndCheck(page, 'bom dia');
    await page.waitForFunction(() => /^⏳ \d+\.\ds$/.test(document.querySelector('.write-countdown')?.textContent || ''));
    await page.click('#trainer-content .play-btn:not(.slow-btn)');
    assert.equal(await trainerText(page, '.play-btn:not(.slow-btn)'), '▶');
    const frozen = await trainerText(page, '.write-countdown');
    // Move the paused recording close to its end and let a few frames pass: nothing moves on.
    await page.evaluate(() => { currentAudio.player.currentTime = currentAudio.player.duration - 0.2; });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.equal(await trainerText(page, '.write-countdown'), frozen);
    assert.equal(await shownKey(page), 'Bom dia');
    // Playing on (here at the slow rate) reaches the end, which draws the next card.
    await page.click('#trainer-content .slow-btn');
    await page.waitForFunction(() => trainerState.currentWord === 'Sou da Alemanha.', null, { timeout: 15000 });
    assert.equal(await trainerText(page, '.progress-text'), '1 / 3 done');
  });
});

describe('a wrong answer', () => {
  test('shows the expected text, waits for "Next word" or Enter, moves the card to the end', async () => {
    const page = await openWriting();
    await typeAndCheck(page, 'bom  dia');
    await page.waitForSelector('#trainer-content .write-next');
    assert.equal(await trainerText(page, '.write-wrong'), '✗ Wrong – Correct: Bom dia');
    assert.equal(await trainerText(page, '.write-wrong b'), 'Bom dia');
    assert.equal(await page.getAttribute('.write-input', 'class'), 'write-input write-input-disabled');
    assert.equal(await page.$$eval('#trainer-content .write-submit', (e) => e.length), 0, 'the check button is gone');
    assert.equal(await trainerText(page, '.write-next'), 'Next word');
    const data = await appData(page);
    assert.deepEqual(data[SESSION], { cardIds: ['Sou da Alemanha.', 'Obrigado.', 'Bom dia'], history: [], ignore: [] });
    assert.equal(data.word_progress_write['Bom dia'].lvl, 0);

    // Enter anywhere on the page goes on.
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => trainerState.currentWord === 'Sou da Alemanha.' && document.querySelector('.write-input:not([disabled])'));

    // An empty field checked on purpose is a wrong answer; "Next word" by click.
    await waitUntilAnswerable(page);
    await page.click('#trainer-content .write-submit');
    await page.waitForSelector('#trainer-content .write-next');
    assert.deepEqual((await appData(page))[SESSION].cardIds, ['Obrigado.', 'Bom dia', 'Sou da Alemanha.']);
    await page.click('#trainer-content .write-next');
    await page.waitForFunction(() => trainerState.currentWord === 'Obrigado.');
  });

  test('a card answered wrong can come again at once', async () => {
    const page = await openTrainerPage(app, { fragment: 'trainer?deck=fy&limit=1&mode=write&t=1' });
    await page.waitForSelector('#trainer-content .writing-card');
    assert.equal(await shownKey(page), 'Olá');
    await typeAndCheck(page, 'ola');
    await page.click('#trainer-content .write-next');
    await page.waitForFunction(() => document.querySelector('.write-input:not([disabled])'));
    assert.equal(await shownKey(page), 'Olá');
    await typeAndCheck(page, 'olá');
    await page.waitForSelector('.finished-box');
    assert.equal('vc_session:fy:1:write' in (await appData(page)), false);
  });

  test('a key press meant for the card before never answers the next one', async () => {
    const page = await openWriting();
    const logged = () => page.evaluate(() => (window.__fakeFiles['review_log.jsonl'] || '').split('\n').filter(Boolean)
      .map((line) => { const entry = JSON.parse(line); return [entry.card, entry.right]; }));
    await typeAndCheck(page, 'nada');
    await page.waitForFunction(() => document.activeElement?.classList.contains('write-next'));
    // Time stands still: the second Enter surely comes within half a second of the new card.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => trainerState.currentWord === 'Sou da Alemanha.');
    await page.clock.runFor(100);
    await page.waitForFunction(() => document.activeElement?.classList.contains('write-input'));
    await page.keyboard.press('Enter');
    await page.click('#trainer-content .write-submit');
    // Not in silence: the empty result line says why nothing happened.
    assert.equal(await trainerText(page, '.write-result'), 'Too quick – press Enter again to check.');
    assert.equal(await page.$eval('.write-input', (el) => el.disabled), false);
    assert.deepEqual(await logged(), [['Bom dia', false]]);

    // Later, a held Enter still answers nothing; a deliberate check of the empty field is wrong.
    await page.clock.runFor(500);
    await page.$eval('.write-input', (el) => el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', repeat: true, bubbles: true })));
    assert.equal(await trainerText(page, '.write-result'), 'Too quick – press Enter again to check.');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#trainer-content .write-next');
    assert.equal(await trainerText(page, '.write-result'), '✗ Wrong – Correct: Sou da Alemanha.', 'the verdict replaces the hint');
    await page.waitForFunction(() => (window.__fakeFiles['review_log.jsonl'] || '').split('\n').filter(Boolean).length === 2);
    assert.deepEqual(await logged(), [['Bom dia', false], ['Sou da Alemanha.', false]]);
  });

  test('once the writing screen is left, Enter no longer moves on', async () => {
    const page = await openWriting();
    await typeAndCheck(page, 'nada');
    await page.waitForSelector('#trainer-content .write-next');
    await page.click('#logo');
    await page.waitForFunction(() => !document.getElementById('page-decks').classList.contains('hidden'));
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    assert.equal(await page.$$eval('#trainer-content .write-next', (e) => e.length), 1, 'the old screen was not advanced');
    assert.equal(await shownKey(page), 'Bom dia');
    assert.deepEqual((await appData(page))[SESSION].cardIds, ['Sou da Alemanha.', 'Obrigado.', 'Bom dia']);
  });

  test('a failed store leaves the result on screen without countdown or "Next word"', async () => {
    const page = await openWriting();
    await page.evaluate(() => { window.__fakeBridgeOptions.failWrites = true; });
    const failure = page.waitForEvent('console', (m) => m.type() === 'error' && m.text().startsWith('checkWritingAnswer failed:'));
    await typeAndCheck(page, 'bom dia');
    await failure;
    assert.equal(await trainerText(page, '.write-result'), '✓ Correct!');
    assert.equal(await page.$$eval('#trainer-content .write-countdown, #trainer-content .write-next', (e) => e.length), 0);
    await page.clock.fastForward(1000);
    assert.equal(await shownKey(page), 'Bom dia');
  });

  test('aborting during the countdown: the advance does nothing', async () => {
    const page = await openWriting();
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 1000);
    await typeAndCheck(page, 'bom dia');
    await page.waitForSelector('#trainer-content .write-countdown', { state: 'attached' });
    await page.click('#trainer-content .abort-btn');
    await page.click('#confirm-ok');
    await page.clock.runFor(1000);
    await page.waitForFunction(() => !document.getElementById('page-decks').classList.contains('hidden'));
    assert.equal(await page.evaluate(async () => (await import('./js/screens/trainer.js')).trainerState), null);
    assert.equal(await page.$$eval('#trainer-content .write-countdown', (e) => e.length), 1, 'no new card was drawn');
  });
});

describe('what was wrong', () => {
  // What the wrong-answer view says, read as a screen reader gets it and as it is drawn: the
  // near-miss line (or none), the spoken comparison, and each column's kind with its typed and
  // expected letter.
  const explanation = (page) => page.evaluate(() => {
    const result = document.querySelector('#trainer-content .write-result');
    return {
      nearMiss: result.querySelector('.write-near-miss')?.textContent ?? null,
      spoken: result.querySelector('.diff-spoken')?.textContent ?? null,
      hidden: result.querySelector('.letter-diff')?.getAttribute('aria-hidden') ?? null,
      cells: [...result.querySelectorAll('.diff-cell')].filter((cell) => !cell.classList.contains('diff-same'))
        .map((cell) => [cell.className.replace('diff-cell diff-', ''), ...[...cell.children].map((side) => side.textContent)]),
    };
  });

  const cases = [
    // deck, language, typed, near-miss line, spoken comparison, the columns that differ
    ['fx', 'en', 'Bom  dia', 'Only the spaces differ: Bom dia', 'Your answer, letter by letter: Bom extra “space” dia', [['extra', '␣', '']]],
    ['fx', 'de', 'bomdia', 'Nur die Leerzeichen unterscheiden sich: Bom dia', 'Deine Antwort, Buchstabe für Buchstabe: bom „Leerzeichen“ fehlt dia',
      [['missing', '', '␣']]],
    ['fy', 'en', 'ola', 'Only the accents differ: Olá', 'Your answer, letter by letter: ol “a” instead of “á”', [['wrong', 'a', 'á']]],
    ['fy', 'fr', 'ola', 'Seuls les accents diffèrent\u00a0: Olá', 'Ta réponse, lettre par lettre\u00a0: ol «\u00a0a\u00a0» au lieu de «\u00a0á\u00a0»',
      [['wrong', 'a', 'á']]],
    ['fy', 'it', 'olà', 'Differiscono solo gli accenti: Olá', 'La tua risposta, lettera per lettera: ol «à» invece di «á»', [['wrong', 'à', 'á']]],
    ['fx', 'en', 'bon dai', null, 'Your answer, letter by letter: bo “n” instead of “m” d “ai” instead of “ia”',
      [['wrong', 'n', 'm'], ['wrong', 'a', 'i'], ['wrong', 'i', 'a']]],
  ];
  for (const [deck, lang, typed, nearMiss, spoken, cells] of cases) {
    test(`${lang}: ${JSON.stringify(typed)}`, async () => {
      const page = await openTrainerPage(app, { lang, fragment: `trainer?deck=${deck}&limit=10&mode=write&t=1` });
      await page.waitForSelector('#trainer-content .writing-card');
      await typeAndCheck(page, typed);
      await page.waitForSelector('#trainer-content .write-next');
      assert.deepEqual(await explanation(page), { nearMiss, spoken, hidden: 'true', cells });
      // The verdict stays the normalisation's: the card was answered wrong.
      assert.equal((await appData(page)).word_progress_write[await shownKey(page)].lvl, 0);
      await page.context().close();
    });
  }

  test('punctuation the verdict forgives is shown plainly, without the slot of a missing letter', async () => {
    const page = await openWriting();
    await typeAndCheck(page, 'bom, dai');
    await page.waitForSelector('#trainer-content .write-next');
    assert.deepEqual((await explanation(page)).cells, [['ignored', ',', ''], ['wrong', 'a', 'i'], ['wrong', 'i', 'a']]);
    assert.equal(await page.$$eval('.diff-ignored .diff-slot', (slots) => slots.length), 0);
    assert.equal(await page.$$eval('.diff-wrong .diff-slot', (slots) => slots.length), 0);
    await page.context().close();
  });

  test('an empty field has nothing to compare: only the verdict shows', async () => {
    const page = await openWriting();
    await waitUntilAnswerable(page);
    await page.click('#trainer-content .write-submit');
    await page.waitForSelector('#trainer-content .write-next');
    assert.deepEqual(await explanation(page), { nearMiss: null, spoken: null, hidden: null, cells: [] });
    await page.context().close();
  });
});

describe('accented letters', () => {
  const focused = (page) => page.evaluate(() => document.activeElement?.className || document.activeElement?.tagName);

  test('insert at the cursor, over a selection, and leave the focus in the field', async () => {
    const page = await openWriting();
    assert.deepEqual(await page.$$eval('#trainer-content .accent-btn', (keys) => keys.map((key) => key.textContent)),
      ['ã', 'á', 'à', 'â', 'ç', 'é', 'ê', 'í', 'ó', 'õ', 'ô', 'ú']);
    await page.waitForFunction(() => document.activeElement?.classList.contains('write-input'));
    await page.keyboard.type('coraao');
    await page.$eval('.write-input', (el) => el.setSelectionRange(4, 4));
    await page.click('.accent-btn:text-is("ç")');
    assert.equal(await focused(page), 'write-input');
    await page.$eval('.write-input', (el) => el.setSelectionRange(5, 6));
    await page.click('.accent-btn:text-is("ã")');
    assert.equal(await page.inputValue('.write-input'), 'coração');
    assert.equal(await focused(page), 'write-input');
    assert.equal(await page.$eval('.write-input', (el) => el.selectionStart), 6, 'the cursor stands after the letter');
    await page.context().close();
  });

  test('the row is one Tab stop: arrows move in it, Enter inserts and goes back to the field', async () => {
    const page = await openWriting();
    await page.waitForFunction(() => document.activeElement?.classList.contains('write-input'));
    await page.keyboard.type('ol');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'ã');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('.write-input'), 'olá');
    assert.equal(await focused(page), 'write-input');
    // The letter last used is the row's stop; past the row comes "Check".
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'á');
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'session-btn write-submit');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'ú', 'the arrows wrap round');
    await page.keyboard.press('Space');
    assert.equal(await page.inputValue('.write-input'), 'oláú');
    await page.context().close();
  });

  test('once the answer is checked the letters insert nothing', async () => {
    const page = await openWriting();
    await typeAndCheck(page, 'nada');
    await page.waitForSelector('#trainer-content .write-next');
    assert.deepEqual(await page.$$eval('.accent-btn', (keys) => [...new Set(keys.map((key) => key.disabled))]), [true]);
    assert.equal(await page.inputValue('.write-input'), 'nada');
    await page.context().close();
  });
});

describe('the finish screen', () => {
  test('sums up the answers, the cards missed with what was typed, and when the cards come due', async () => {
    const page = await openTrainerPage(app, { fragment: 'trainer?deck=fy&limit=1&mode=write&t=1' });
    await page.waitForSelector('#trainer-content .writing-card');
    await typeAndCheck(page, 'ola');
    await page.click('#trainer-content .write-next');
    await page.waitForFunction(() => document.querySelector('.write-input:not([disabled])'));
    await typeAndCheck(page, 'olá');
    await page.waitForSelector('.finished-box');
    const box = await page.evaluate(() => {
      const root = document.querySelector('.finished-box');
      const texts = (selector) => [...root.querySelectorAll(selector)].map((node) => node.textContent);
      return {
        order: [...root.children].map((node) => node.tagName + (node.className ? '.' + node.className : '')),
        text: texts('p:not(.summary-counts)'),
        counts: texts('.summary-counts'),
        missed: texts('.summary-missed li'),
        due: texts('.summary-due li'),
      };
    });
    assert.deepEqual(box, {
      // The finish text first, as it always was; the summary below it, the buttons last.
      order: ['H2', 'P', 'DIV.session-summary', 'BUTTON.session-btn', 'BUTTON.session-btn'],
      text: ['Well done! All cards have been reviewed.'],
      counts: ['Right: 1 · Wrong: 1'],
      missed: ['Olá – Helloyou typed “ola”'],
      due: ['1 card due in 1 minute'],
    });
    await page.context().close();
  });
});
