// The trainer's look in Chromium: fluid card text, the reveal, the writing field's marks, and
// screenshots of every trainer screen in both themes for a human to look at.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, screenshot } from '../support/browser.mjs';
import { loadScripts } from '../support/load-scripts.mjs';
import { openTrainerPage, someRecording } from './trainer-support.mjs';

let app;
before(async () => { app = await openApp(); });
after(async () => { await app.close(); });

const audioName = loadScripts(['js/vendor/md5.min.js', 'js/content.js']).run('generateCleanFileName');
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
    await page.fill('.write-input', 'bom dia');
    await page.press('.write-input', 'Enter');
    await page.waitForSelector('.write-countdown', { state: 'attached' });
    await page.clock.runFor(300);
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

      await page.evaluate(() => navigate('trainer?deck=fx&limit=10&mode=write&t=2'));
      await page.waitForSelector('.write-input');
      await page.fill('.write-input', 'sou da alemanha');
      await page.press('.write-input', 'Enter');
      await page.waitForFunction(() => /^⏳/.test(document.querySelector('.write-countdown')?.textContent || ''));
      await shot('write-right');
      await page.waitForFunction(() => document.querySelector('.write-input:not([disabled])'));
      await page.fill('.write-input', 'bom dai');
      await page.press('.write-input', 'Enter');
      await page.waitForSelector('.write-next');
      await shot('write-wrong');
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }
});
