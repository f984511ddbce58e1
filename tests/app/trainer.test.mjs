// The trainer in the real app window: a short flip-card session whose progress and session land
// in app_data.json on disk, a recording that really plays to its end, and recordings stopped
// while they are still loading.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchApp, processName, processTree, waitFor, trainerField, exposeTrainerView } from '../support/app.mjs';

const script = (app, code, ...args) => app.driver.executeScript(code, ...args);

// Clicks a control of the trainer (retrying while it is not there yet or is held back by the
// half-second answer guard) until done() reports that the click took effect.
async function clickUntil(app, selector, done, message) {
  await waitFor(async () => {
    if (await done()) return true;
    await script(app, `const el = document.querySelector(arguments[0]); if (el) el.click();`, selector);
    return done();
  }, { interval: 150, message });
}

const progressText = (app) => script(app, "return document.querySelector('#trainer-content .progress-text')?.textContent || ''");
// Threads of this app's web process (its media pipelines each hold several).
function webProcessThreads(app) {
  const web = processTree(app.pid).find((pid) => processName(pid) === 'WebKitWebProces');
  if (!web) throw new Error('the app has no web process');
  return Number(fs.readFileSync(`/proc/${web}/status`, 'utf8').match(/^Threads:\s+(\d+)/m)[1]);
}

// Rejects when the page has not answered within ms: a frozen web process never answers.
function withinTime(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

const readAppData = (app) => JSON.parse(fs.readFileSync(path.join(app.dataDir, 'app_data.json'), 'utf8'));

describe('the trainer in the real window', () => {
  let app;
  before(async () => {
    app = await launchApp();
    await script(app, "localStorage.setItem('vc_lang', 'en');");
  });
  after(async () => {
    await app?.quit();
    app?.removeData();
  });

  test('a short flip-card session is stored in app_data.json on disk', async () => {
    await script(app, "vocanto.navigate('trainer?deck=test&limit=10&mode=flash&t=' + Date.now());");
    await waitFor(() => script(app, "return Boolean(document.querySelector('#trainer-content .flashcard'))"), { message: 'the first card' });
    assert.equal(await progressText(app), '0 / 2 done');
    // Each change is a journal line at once; the document itself is written whole when the page
    // has been idle a moment.
    const stored = await waitFor(() => {
      const value = fs.existsSync(path.join(app.dataDir, 'app_data.json')) ? readAppData(app) : {};
      return value['vc_session:test:10:flash'] ? value : null;
    }, { message: 'the new session on disk' });
    assert.deepEqual(stored['vc_session:test:10:flash'], { cardIds: ['Isto é um teste.', 'Mais um teste.'], history: [], ignore: [] });

    const first = await trainerField(app, 'currentWord');
    await script(app, "document.querySelector('#trainer-content .flashcard').click();");
    await clickUntil(app, '#trainer-content .control-btn.right', async () => (await progressText(app)) === '1 / 2 done', 'the first answer');

    const data = await waitFor(() => {
      const value = readAppData(app);
      return value['vc_session:test:10:flash']?.history?.length === 1 ? value : null;
    }, { message: 'the session on disk' });
    assert.equal(data.word_progress[first].lvl, 1);
    assert.ok(data.word_progress[first].next > Date.now() / 1000, 'due in the future');
    assert.deepEqual(data['vc_session:test:10:flash'].history, [first]);
    assert.match(app.output(), /\[write_data_files\] path: ".*app_data\.json"/);
  });

  test('a recording plays from a blob URL to its end', async () => {
    await exposeTrainerView(app);
    await script(app, "vocanto.navigate('trainer?deck=smalltalk&limit=10&mode=flash&t=' + Date.now());");
    await waitFor(() => script(app, "return Boolean(document.querySelector('#trainer-content .flashcard .play-btn'))"),
      { message: 'a card with audio controls' });
    await script(app, `
      window.__recording = { ended: false };
      currentAudio.player.addEventListener('ended', () => { window.__recording.ended = true; });
      document.querySelector('#trainer-content .flashcard').click();`);
    const result = await waitFor(() => script(app, `
      return window.__recording.ended
        ? { src: currentAudio.player.src, duration: currentAudio.player.duration,
            symbol: document.querySelector('#trainer-content .play-btn:not(.slow-btn)').textContent }
        : null;`), { timeout: 20000, message: 'the end of the recording' });
    assert.match(result.src, /^blob:/);
    assert.ok(result.duration > 0.3 && result.duration < 5, `length ${result.duration}`);
    assert.equal(result.symbol, '▶');
  });

  test('recordings stopped while they still load neither freeze the page nor stay behind', async () => {
    await script(app, "vocanto.navigate('decks');");
    const paths = await app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      import('./js/ui/audio-player.js').then(({ recordingPath }) => done(['Olá', 'Farmácia', 'Açúcar'].map(recordingPath)));`);
    const before = webProcessThreads(app);
    // A new card stops the recording of the one before, often while that one is still arriving:
    // each round starts a recording and stops it a little after its loading began.
    const delays = [0, 3, 7, 12, 18, 25, 33, 42, 52, 63];
    for (let round = 0; round < 60; round++) {
      const answer = await withinTime(app.driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const [path, delay] = arguments;
        import('./js/ui/audio-player.js').then(({ createAudioControls, stopAudio, startAudio, AUDIO_RATE_NORMAL }) => {
          const controls = createAudioControls(path, { placement: 'back' });
          document.getElementById('page-decks').append(controls);
          controls.querySelector('audio').addEventListener('loadstart',
            () => setTimeout(() => { stopAudio(); done('stopped'); }, delay), { once: true });
          startAudio(AUDIO_RATE_NORMAL);
        });`, paths[round % paths.length], delays[round % delays.length]), 15000, `round ${round}`);
      assert.equal(answer, 'stopped');
    }
    // Every stopped player lets go of its pipeline once its recording has arrived.
    await waitFor(() => webProcessThreads(app) <= before + 20, { timeout: 20000, message: `the web process to come back to about ${before} threads` });
    assert.equal(await script(app, "return document.querySelectorAll('audio').length;"), 0);
  });
});
