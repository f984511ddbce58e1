// The trainer's look in Chromium: fluid card text, the reveal, the writing field's marks, and
// screenshots of every trainer screen in both themes for a human to look at.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, pixelsOf, screenshot } from '../support/browser.mjs';
import { loadModules } from '../support/load-scripts.mjs';
import fs from 'node:fs';
import path from 'node:path';
import { WEB_ROOT } from '../support/static-server.mjs';
import { openTrainerPage, someRecording, waitUntilAnswerable } from './trainer-support.mjs';

let app;
before(async () => { app = await openApp(); });
after(async () => { await app.close(); });

const audioName = (await loadModules(['js/vendor/md5.min.js', 'js/platform/content.js'])).run('generateCleanFileName');
const recordings = { [audioName('Sou da Alemanha.')]: someRecording() };
// The verb card first, so the back shows both the recording and a verb mark.
const files = {
  'app_data.json': JSON.stringify({
    'vc_session:fx:10:flash': { cardIds: ['Sou da Alemanha.', 'Bom dia'], history: [], ignore: [] },
    'vc_session:fx:10:write': { cardIds: ['Sou da Alemanha.', 'Bom dia'], history: [], ignore: [] },
  }),
};

const px = (page, selector, property) => page.$eval(selector, (el, p) => parseFloat(getComputedStyle(el)[p]), property);

describe('fluid card text', () => {
  const cases = [
    // window width, front size, answer size
    [320, 28, 22],
    [500, 40, 30],
    [1000, 52, 38],
  ];
  for (const [width, front, back] of cases) {
    test(`at ${width}px: front ${front}px, answer ${back}px`, async () => {
      const page = await openTrainerPage(app, { fragment: 'trainer?deck=fx&limit=10&t=1', files, viewport: { width, height: 800 } });
      await page.waitForSelector('#trainer-content .flashcard');
      assert.equal(await px(page, '.card-front', 'fontSize'), front);
      assert.equal(await px(page, '.card-back-text', 'fontSize'), back);
      await page.context().close();
    });
  }
});

describe('marks and motion', () => {
  test('a right answer shows the green outline at 0.8 although the input also carries the disabled mark', async () => {
    const page = await openTrainerPage(app, { fragment: 'trainer?deck=fx&limit=10&mode=write&t=1' });
    await page.waitForSelector('.write-input');
    // Without the outline's fade, so the colour read is the final one.
    await page.emulateMedia({ reducedMotion: 'reduce' });
    // Held still, so the next card does not replace the answered one while it is measured.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await waitUntilAnswerable(page);
    await page.fill('.write-input', 'bom dia');
    await page.press('.write-input', 'Enter');
    await page.waitForSelector('.write-countdown', { state: 'attached' });
    await page.clock.runFor(300);
    // Transitions follow the page's frames, not its clock: read the look once none runs.
    await page.waitForFunction(() => document.querySelector('.write-input').getAnimations().length === 0);
    const look = await page.$eval('.write-input', (el) => [getComputedStyle(el).borderTopColor, getComputedStyle(el).opacity]);
    assert.deepEqual(look, ['rgb(76, 175, 80)', '0.8']);
    await page.context().close();
  });

  test('the back slides up over 0.3 s, or appears at once when less motion is asked for', async () => {
    for (const [reducedMotion, expected] of [['no-preference', 'slideUp'], ['reduce', 'none']]) {
      const page = await openTrainerPage(app, { fragment: 'trainer?deck=fx&limit=10&t=1' });
      await page.emulateMedia({ reducedMotion });
      await page.waitForSelector('#trainer-content .flashcard');
      await page.keyboard.press('Space');
      const animation = await page.$eval('.card-back', (el) => [getComputedStyle(el).animationName, getComputedStyle(el).animationDuration]);
      assert.equal(animation[0], expected);
      if (expected !== 'none') assert.equal(animation[1], '0.3s');
      await page.context().close();
    }
  });
});

describe('the answered writing card', () => {
  // Where the card and what stands above the result lie, and how the typed text reads.
  const layout = (page) => page.evaluate(() => {
    const box = (selector) => {
      const rect = document.querySelector('#trainer-content ' + selector).getBoundingClientRect();
      return [Math.round(rect.top), Math.round(rect.left)];
    };
    const input = getComputedStyle(document.querySelector('.write-input'));
    return {
      places: { card: box('.writing-card'), front: box('.card-front'), input: box('.write-input'), letters: box('.accent-row') },
      look: [input.opacity, input.webkitTextFillColor],
    };
  });
  const TEXT = { light: 'rgb(38, 50, 56)', dark: 'rgb(224, 224, 224)' };

  for (const [theme, viewport] of [['light', undefined], ['dark', { width: 900, height: 650 }]]) {
    const size = viewport ? `${viewport.width} × ${viewport.height}` : 'the default window';
    test(`${theme}, ${size}: the typed text stays readable, nothing above the result moves, "Next word" is in view`, async () => {
      const recordings = { [audioName('Olá')]: someRecording() };
      const page = await openTrainerPage(app, { fragment: 'trainer?deck=fy&limit=10&mode=write&t=1', theme, viewport, recordings });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await page.waitForSelector('.write-input');
      await waitUntilAnswerable(page);
      await page.fill('.write-input', 'ola');
      const before = await layout(page);
      await page.press('.write-input', 'Enter');
      await page.waitForSelector('#trainer-content .write-next');
      await page.waitForSelector('#trainer-content .audio-container-write');
      const after = await layout(page);
      assert.deepEqual(after.places, before.places);
      // As readable as while it was typed, in the theme's own text colour.
      assert.deepEqual(after.look, ['1', TEXT[theme]]);
      const next = await page.$eval('.write-next', (el) => el.getBoundingClientRect().bottom <= innerHeight);
      assert.equal(next, true, '"Next word" lies inside the window');
      assert.equal(await page.evaluate(() => scrollY), 0);
      await page.mouse.move(0, 0);
      await screenshot(page, `trainer-write-explained-${theme}-${viewport ? 'short' : 'default'}`);
      await page.context().close();
    });
  }
});

describe('the recording buttons', () => {
  for (const theme of ['dark', 'light']) {
    test(`play and pause are white glyphs on the blue button, not colour emoji (${theme})`, async () => {
      const page = await openTrainerPage(app, { fragment: 'trainer?deck=fx&limit=10&t=1', files, theme, recordings });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await page.waitForSelector('#trainer-content .flashcard');
      await page.keyboard.press('Space');
      await page.mouse.move(0, 0);
      const button = page.locator('.play-btn:not(.slow-btn)');
      for (const symbol of ['▶', '⏸']) {
        await button.evaluate((el, text) => { el.textContent = text; }, symbol);
        const pixels = await pixelsOf(page, await button.screenshot());
        // The button is blue (blue above red) and the glyph white, with blends between the two;
        // a colour emoji brings in pixels far redder than blue (the orange of the pause tile).
        let reddish = 0;
        let white = 0;
        for (let i = 0; i < pixels.length; i += 4) {
          const [r, g, b] = pixels.slice(i, i + 3);
          if (r - b > 40) reddish++;
          if (r > 235 && g > 235 && b > 235) white++;
        }
        assert.equal(reddish, 0, `${symbol}: ${reddish} pixels redder than the button`);
        assert.ok(white >= 12, `${symbol}: only ${white} white pixels`);
      }
      await page.context().close();
    });
  }
});

describe('screenshots', () => {
  for (const theme of ['dark', 'light']) {
    test(`every trainer screen, ${theme} theme`, async () => {
      const page = await openTrainerPage(app, { fragment: 'trainer?deck=fx', files, theme, recordings });
      const shot = async (name) => {
        await page.mouse.move(0, 0);
        await page.evaluate(() => document.fonts.ready);
        await screenshot(page, `trainer-${name}-${theme}`);
      };
      await page.waitForSelector('.setup-box');
      await shot('mode');
      await page.click('.setup-box button:has-text("Flashcards")');
      await shot('size');
      await page.click('.setup-box button:text-is("10")');
      await page.waitForSelector('#trainer-content .flashcard');
      await shot('front');
      await page.keyboard.press('Space');
      await page.waitForFunction(() => document.querySelector('.card-back')?.getAnimations().every((a) => a.playState === 'finished'));
      await shot('back');
      await page.click('.verb-highlight');
      await page.waitForSelector('.verb-popup');
      await shot('verb-popup');
      await page.click('.vp-close');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#trainer-content .controls.hidden', { state: 'attached' });
      await page.clock.fastForward(600);
      await page.keyboard.press('Space');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.finished-box');
      await shot('finished');

      await page.evaluate(() => vocanto.navigate('trainer?deck=fx&limit=10&mode=write&t=2'));
      await page.waitForSelector('.write-input');
      await waitUntilAnswerable(page);
      await page.fill('.write-input', 'sou da alemanha');
      await page.press('.write-input', 'Enter');
      await page.waitForFunction(() => /^⏳/.test(document.querySelector('.write-countdown')?.textContent || ''));
      await shot('write-right');
      await page.waitForFunction(() => document.querySelector('.write-input:not([disabled])'));
      await waitUntilAnswerable(page);
      await page.fill('.write-input', 'bom dai');
      await page.press('.write-input', 'Enter');
      await page.waitForSelector('.write-next');
      await shot('write-wrong');
      await page.click('.write-next');
      await page.waitForFunction(() => document.querySelector('.write-input:not([disabled])'));
      await waitUntilAnswerable(page);
      await page.fill('.write-input', 'bom dia');
      await page.press('.write-input', 'Enter');
      await page.waitForSelector('.finished-box');
      await shot('write-finished');
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }
});

describe('numbers in the learner\'s language', () => {
  for (const [lang, expected] of [['en', '⏳ 0.4s'], ['de', '⏳ 0,4\u00a0s'], ['fr', '⏳ 0,4\u00a0s'], ['it', '⏳ 0,4\u00a0s']]) {
    test(`${lang}: the writing countdown shows ${JSON.stringify(expected)}`, async () => {
      const page = await openTrainerPage(app, { files, lang, fragment: 'trainer?deck=fx&limit=10&mode=write&t=1' });
      await page.waitForSelector('.write-input');
      await waitUntilAnswerable(page);
      await page.clock.pauseAt(Date.now() + 60_000);
      await page.fill('.write-input', 'sou da alemanha');
      await page.press('.write-input', 'Enter');
      await page.waitForSelector('#trainer-content .write-countdown', { state: 'attached' });
      // The line is there before the page knows the card has no recording; its countdown starts
      // once it does. The clock goes on in steps of one tick until the first figure shows, which
      // is then the first one ("0.4").
      let shown = '';
      for (const deadline = Date.now() + 20000; !shown && Date.now() < deadline;) {
        await page.clock.runFor(100);
        shown = await page.textContent('.write-countdown');
      }
      assert.equal(shown, expected);
      await page.context().close();
    });
  }
});

describe('a short window', () => {
  // Whether each element lies wholly inside the window.
  const inView = (page, selectors) => page.evaluate((list) => list.map((selector) => {
    const box = document.querySelector(selector).getBoundingClientRect();
    return [selector, box.top >= 0 && box.bottom <= innerHeight && box.left >= 0 && box.right <= innerWidth];
  }), selectors);

  for (const [width, height] of [[900, 650], [1200, 700]]) {
    test(`${width} × ${height}: the turned card's Portuguese and both answer buttons are in view without scrolling`, async () => {
      const page = await openTrainerPage(app, {
        fragment: 'trainer?deck=fx&limit=10&mode=flash&t=1', files, recordings, viewport: { width, height }, lang: 'de',
      });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await page.waitForSelector('#trainer-content .flashcard');
      await page.keyboard.press('Space');
      await page.waitForSelector('.controls:not(.hidden)');
      const selectors = ['.card-back-text', '.controls .control-btn.wrong', '.controls .control-btn.right'];
      assert.deepEqual(await inView(page, selectors), selectors.map((selector) => [selector, true]));
      assert.equal(await page.evaluate(() => scrollY), 0);
      // Nor does the footer in the corner lie over a button.
      const covered = await page.evaluate(() => {
        const footer = [...document.querySelectorAll('.app-footer a')].map((a) => a.getBoundingClientRect());
        return [...document.querySelectorAll('.controls button')].some((button) => {
          const box = button.getBoundingClientRect();
          return footer.some((f) => f.left < box.right && box.left < f.right && f.top < box.bottom && box.top < f.bottom);
        });
      });
      assert.equal(covered, false);
      await screenshot(page, `trainer-back-${width}x${height}`);
      await page.context().close();
    });
  }

  test('900 × 650: a long summary on the finish screen leaves both buttons in view', async () => {
    // Twenty cards of a shipped deck: six known ones answered right at once, fourteen missed first.
    const deck = JSON.parse(fs.readFileSync(path.join(WEB_ROOT, 'data/flashcards/a1.json'), 'utf8'));
    const keys = Object.keys(deck.items || deck).slice(0, 20);
    const progress = Object.fromEntries(keys.slice(0, 6).map((key, index) => [key, { lvl: index < 3 ? 3 : 2, next: 1 }]));
    const seeded = { 'app_data.json': JSON.stringify({
      word_progress_write: progress, 'vc_session:a1:20:write': { cardIds: keys, history: [], ignore: [] },
    }) };
    const page = await openTrainerPage(app, {
      fragment: 'trainer?deck=a1&limit=20&mode=write&t=1', files: seeded, fixtures: false, lang: 'de', theme: 'dark',
      viewport: { width: 900, height: 650 },
    });
    // Without recordings, a right answer moves on after half a second.
    await page.route('**/data/audio/*.mp3', (route) => route.fulfill({ status: 404, body: '' }));
    const missed = new Set();
    for (let answer = 0; answer < 34; answer++) {
      await page.waitForFunction(() => document.querySelector('#trainer-content .write-input:not([disabled])'));
      const key = await page.evaluate(() => trainerState.currentWord);
      await page.clock.fastForward(600);
      const wrong = keys.indexOf(key) >= 6 && !missed.has(key);
      await page.fill('.write-input', wrong ? 'x' : key);
      await page.press('.write-input', 'Enter');
      if (wrong) {
        missed.add(key);
        await page.click('#trainer-content .write-next');
      } else {
        await page.waitForSelector('#trainer-content .write-countdown', { state: 'attached' });
        await page.clock.fastForward(600);
      }
    }
    await page.waitForSelector('.finished-box');
    assert.equal(await page.textContent('.summary-counts'), 'Richtig: 20 · Falsch: 14');
    assert.equal(await page.locator('.summary-missed li').count(), 14);
    assert.deepEqual(await page.$$eval('.summary-due li', (items) => items.map((item) => item.textContent)),
      ['14 Karten in 1 Minute fällig', '3 Karten morgen fällig', '3 Karten in 4 Tagen fällig']);
    const selectors = ['.finished-box h2', '.finished-box > p', '.finished-box > .session-btn:nth-last-of-type(2)', '.finished-box > .session-btn:last-of-type'];
    await page.mouse.move(0, 0);
    await screenshot(page, 'trainer-summary-900x650');
    assert.deepEqual(await inView(page, selectors), selectors.map((selector) => [selector, true]));
    assert.equal(await page.evaluate(() => scrollY), 0);
    await page.context().close();
  });
});
