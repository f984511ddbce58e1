// Recordings and verb hints on the flip card in Chromium: fetched only when first played, played
// on flip, the play and slow buttons, and the conjugation popup.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from '../support/browser.mjs';
import { loadModules } from '../support/load-scripts.mjs';
import { openTrainerPage, trainerText, someRecording, appData, waitUntilAnswerable } from './trainer-support.mjs';

let app;
before(async () => { app = await openApp(); });
after(async () => { await app.close(); });

const audioName = (await loadModules(['js/vendor/md5.min.js', 'js/platform/content.js'])).run('generateCleanFileName');
const playButton = '#trainer-content .play-btn:not(.slow-btn)';
const slowButton = '#trainer-content .slow-btn';
const player = (page) => page.evaluate(async () => {
  const { currentAudio } = await import('./js/ui/audio-player.js');
  const p = currentAudio && currentAudio.player;
  return p ? { paused: p.paused, ended: p.ended, rate: p.playbackRate, time: p.currentTime, src: p.src } : null;
});

describe('recordings on the flip card', () => {
  test('fetched on first play only; flip plays at rate 1; slow pauses and resumes at 0.75; the end shows ▶', async () => {
    const recordings = { [audioName('Bom dia')]: someRecording() };
    const page = await openTrainerPage(app, { fragment: 'trainer?deck=fx&limit=10&t=1', clock: false, recordings, files: { 'vc_settings': '' } });
    await page.evaluate(() => localStorage.setItem('vc_settings', JSON.stringify({ sound: false, soundEnabled: false, muted: true })));
    const fetched = [];
    page.on('request', (request) => { if (request.url().includes('/data/audio/')) fetched.push(request.method()); });
    await page.waitForSelector('#trainer-content .flashcard');
    assert.equal(await page.isHidden('#trainer-content .audio-container-back'), true, 'on the hidden back');
    assert.equal(await trainerText(page, '.play-btn:not(.slow-btn)'), '▶');
    assert.deepEqual(fetched.filter((m) => m === 'GET'), [], 'drawing costs only the existence test');

    await page.keyboard.press('Space');
    await page.evaluate(async () => { window.__audio = await import('./js/ui/audio-player.js'); });
    await page.waitForFunction(() => { const { currentAudio } = window.__audio; return currentAudio && !currentAudio.player.paused && currentAudio.player.currentTime > 0; });
    assert.equal(await trainerText(page, '.play-btn:not(.slow-btn)'), '⏸');
    assert.equal((await player(page)).rate, 1);
    assert.match((await player(page)).src, /^blob:/);
    assert.deepEqual(fetched.filter((m) => m === 'GET'), ['GET']);

    // The slow button pauses a playing recording and leaves both symbols alone.
    await page.click(slowButton);
    const pausedAt = (await player(page)).time;
    assert.equal((await player(page)).paused, true);
    assert.equal(await trainerText(page, '.play-btn:not(.slow-btn)'), '⏸');
    assert.equal(await trainerText(page, '.slow-btn'), '🐢');
    // Neither button flips back or answers the card.
    assert.equal(await page.isVisible('#trainer-content .controls'), true);

    await page.click(slowButton);
    await page.waitForFunction(() => !currentAudio.player.paused);
    const resumed = await player(page);
    assert.equal(resumed.rate, 0.75);
    assert.ok(resumed.time >= pausedAt, 'continues from the same position');
    await page.waitForFunction(() => currentAudio.player.ended, null, { timeout: 15000 });
    assert.equal(await trainerText(page, '.play-btn:not(.slow-btn)'), '▶');

    // Play after the end starts again from the beginning; a second click pauses.
    await page.click(playButton);
    await page.waitForFunction(() => !currentAudio.player.paused);
    assert.equal(await trainerText(page, '.play-btn:not(.slow-btn)'), '⏸');
    await page.click(playButton);
    assert.equal(await trainerText(page, '.play-btn:not(.slow-btn)'), '▶');
    assert.equal((await player(page)).paused, true);
    assert.deepEqual(fetched.filter((m) => m === 'GET'), ['GET'], 'fetched once');

    // Answering draws a new card: the old player stops and goes.
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#trainer-content .controls.hidden'));
    assert.equal(await player(page), null);
    assert.equal((await appData(page)).word_progress['Bom dia'].lvl, 1);
  });

  test('a card without a recording has no audio controls', async () => {
    const page = await openTrainerPage(app, { fragment: 'trainer?deck=fx&limit=10&t=1' });
    await page.waitForSelector('#trainer-content .flashcard');
    await page.keyboard.press('Space');
    await page.waitForSelector('#trainer-content .controls:not(.hidden)');
    assert.equal(await page.$$eval('#trainer-content .audio-buttons', (e) => e.length), 0);
  });
});

describe('verb hints', () => {
  async function flippedVerbCard(lang) {
    // With "Bom dia" answered the random source's first pick is "Sou da Alemanha.".
    const files = {
      'app_data.json': JSON.stringify({ 'vc_session:fx:10:flash': { cardIds: ['Sou da Alemanha.'], history: [], ignore: [] } }),
    };
    const page = await openTrainerPage(app, { fragment: 'trainer?deck=fx&limit=10&t=1', files, lang });
    await page.waitForSelector('#trainer-content .flashcard');
    await page.keyboard.press('Space');
    await page.waitForSelector('#trainer-content .controls:not(.hidden)');
    return page;
  }

  test('the mark opens the table of ser without flipping back or answering; the backdrop closes it', async () => {
    const page = await flippedVerbCard('en');
    assert.deepEqual(await page.$$eval('#trainer-content .verb-highlight', (els) => els.map((e) => e.textContent)), ['Sou']);
    assert.equal(await trainerText(page, '.card-back-text'), 'Sou da Alemanha.');
    await page.click('#trainer-content .verb-highlight');
    await page.waitForSelector('.verb-popup');
    const popup = await page.evaluate(() => ({
      infinitive: document.querySelector('.vp-infin').textContent,
      translation: document.querySelector('.vp-trans').textContent,
      tables: [...document.querySelectorAll('.vp-table')].map((t) => [
        t.querySelector('caption').textContent,
        ...[...t.querySelectorAll('tr')].map((r) => [...r.cells].map((c) => c.textContent).join(' ')),
      ]),
      close: document.querySelector('.vp-close').textContent,
    }));
    assert.deepEqual(popup, {
      infinitive: 'ser',
      translation: 'to be (permanent)',
      tables: [
        ['Presente', 'eu sou', 'tu és', 'ele/ela/você é', 'nós somos', 'vocês/eles/elas são'],
        ['Pretérito Perfeito', 'eu fui', 'tu foste', 'ele/ela/você foi', 'nós fomos', 'vocês/eles/elas foram'],
      ],
      close: '×',
    });
    assert.equal(await page.isVisible('#trainer-content .controls'), true, 'still flipped');
    // A click inside the box does nothing; keys do not close it or answer beneath it.
    await page.click('.vp-header');
    await page.keyboard.press('Escape');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.isVisible('.verb-popup'), true);
    assert.equal(await trainerText(page, '.progress-text'), '0 / 1 done');
    await page.mouse.click(5, 5);
    await page.waitForSelector('.verb-popup-overlay', { state: 'detached' });
    assert.equal(await page.isVisible('#trainer-content .controls'), true);
  });

  test('in French the table shows "être (permanent)"; the close button closes it', async () => {
    const page = await flippedVerbCard('fr');
    await page.click('#trainer-content .verb-highlight');
    assert.equal(await page.textContent('.vp-trans'), 'être (permanent)');
    await page.click('.vp-close');
    await page.waitForSelector('.verb-popup-overlay', { state: 'detached' });
  });
});

describe('own cards in a plain browser', () => {
  // Nothing in a plain browser speaks: no buttons, and nothing is asked for them.
  test('have no audio controls in either mode and request no speech', async () => {
    const decks = { 'own-plain00001': { _metadata: { titles: { en: 'Mine' }, sort: 1000 },
      items: { 'Bom dia': { en: 'Good morning', lvl: 0, next: 0 } } } };
    for (const mode of ['flash', 'write']) {
      const page = await openTrainerPage(app, { fragment: `trainer?deck=own-plain00001&limit=10&mode=${mode}&t=1`, bridge: false, clock: false });
      const asked = [];
      page.on('request', (request) => { if (/\/(speech|data\/audio)\//.test(request.url())) asked.push(request.url()); });
      await page.evaluate((text) => { localStorage.setItem('vc_app_user_decks.json', text); location.reload(); }, JSON.stringify(decks));
      if (mode === 'flash') {
        await page.waitForSelector('#trainer-content .flashcard');
        await page.keyboard.press('Space');
        await page.waitForSelector('#trainer-content .controls:not(.hidden)');
      } else {
        await waitUntilAnswerable(page);
        await page.fill('#trainer-content .write-input', 'Bom dia');
        await page.click('#trainer-content .write-submit');
        await page.waitForSelector('#trainer-content .write-correct');
      }
      assert.equal(await page.evaluate(() => trainerState.ownDeck), true, mode);
      assert.equal(await page.locator('#trainer-content .play-btn').count(), 0, mode);
      assert.deepEqual(asked, [], mode);
      await page.close();
    }
  });
});
