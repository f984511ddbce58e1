// Own cards spoken by the host in the real app window: the text synthesised by espeak-ng reaches
// the page through the private scheme and plays to its end in both study modes, and hostile
// card texts are spoken or refused without holding up the page.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  WATCH_PLAYERS, launchApp, processName, processTree, waitFor, trainerField, exposeTrainerView,
} from '../support/app.mjs';

const script = (app, code, ...args) => app.driver.executeScript(code, ...args);
const asyncScript = (app, code, ...args) => app.driver.executeAsyncScript(code, ...args);

const DECK_ID = 'own-speech0001';
const SPOKEN = 'Bom dia, como estás?';
const card = (en) => ({ en, lvl: 0, next: 0 });
const OWN_DECKS = {
  [DECK_ID]: { _metadata: { titles: { en: 'Spoken' }, sort: 1000 }, items: { [SPOKEN]: card('Good morning, how are you?') } },
};

describe('own cards spoken in the real window', () => {
  let app;
  before(async () => {
    app = await launchApp();
    await script(app, "localStorage.setItem('vc_lang', 'en');");
    const written = await app.invoke('write_data_file', { filename: 'user_decks.json', contents: JSON.stringify(OWN_DECKS) });
    assert.equal(written.error, undefined);
    await exposeTrainerView(app);
    await script(app, WATCH_PLAYERS);
  });
  after(async () => {
    await app?.quit();
    app?.removeData();
  });

  const players = () => script(app, 'return window.__players;');

  test('a flip card plays its spoken text when turned and again slowly', async () => {
    await script(app, `vocanto.navigate('trainer?deck=${DECK_ID}&limit=10&mode=flash&t=' + Date.now());`);
    await waitFor(() => script(app, "return Boolean(document.querySelector('#trainer-content .flashcard .play-btn'))"),
      { message: 'an own card with audio controls' });
    assert.equal(await trainerField(app, 'ownDeck'), true);
    await script(app, "document.querySelector('#trainer-content .flashcard').click();");
    const [played] = await waitFor(async () => ((await players())[0]?.ended ? players() : null),
      { message: 'the end of the spoken text' });
    assert.equal(played.path, 'speech/' + encodeURIComponent(SPOKEN) + '.wav');
    assert.equal(played.rate, 1);
    assert.ok(played.duration > 0.5 && played.duration < 5, `length ${played.duration}`);
    const after = await script(app, `return { src: currentAudio.player.src,
      symbol: document.querySelector('#trainer-content .play-btn:not(.slow-btn)').textContent };`);
    assert.match(after.src, /^blob:/);
    assert.equal(after.symbol, '▶');

    await script(app, `window.__players[0].ended = false;
      document.querySelector('#trainer-content .slow-btn').click();`);
    const [slow] = await waitFor(async () => ((await players())[0]?.ended ? players() : null),
      { message: 'the end of the slow playback' });
    assert.equal(slow.rate, 0.75);
  });

  test('a right typed answer plays the spoken text with a countdown of its length, then moves on', async () => {
    await script(app, `window.__players = []; window.__countdown = [];
      vocanto.navigate('trainer?deck=${DECK_ID}&limit=10&mode=write&t=' + Date.now());`);
    // The card takes a check half a second after it was drawn.
    await waitFor(() => script(app, `const card = document.querySelector('#trainer-content .writing-card');
      return Boolean(card) && Date.now() >= Number(card.dataset.answerableAt);`), { message: 'the writing card' });
    await script(app, `
      new MutationObserver(() => {
        const line = document.querySelector('#trainer-content .write-countdown');
        if (line && line.textContent) window.__countdown.push(line.textContent);
      }).observe(document.getElementById('trainer-content'), { subtree: true, childList: true, characterData: true });
      const input = document.querySelector('#trainer-content .write-input');
      input.value = arguments[0];
      document.querySelector('#trainer-content .write-submit').click();`, SPOKEN);
    const [played] = await waitFor(async () => ((await players())[0]?.ended ? players() : null),
      { message: 'the end of the spoken text after the check' });
    assert.ok(played.duration > 0.5, `length ${played.duration}`);
    // Only one card: its end leads to the finish screen.
    await waitFor(() => script(app, "return document.getElementById('trainer-content').dataset.screen === 'finished'"),
      { message: 'the finish screen after the spoken text' });
    const seconds = (await script(app, 'return window.__countdown;')).map((text) => Number(text.match(/(\d+\.\d)s/)?.[1]));
    // The half-second countdown of a card without audio never shows more than 0.4 s.
    assert.ok(Math.max(...seconds) > 0.5 && Math.max(...seconds) <= played.duration + 0.1, `countdown ${seconds.join(', ')}`);
  });

  test('hostile texts are spoken or refused, and the page answers meanwhile', async () => {
    const cases = [
      ['<speak><prosody rate="x-slow">olá</prosody></speak>', true],
      ['<img src=x onerror="alert(1)"> bom dia', true],
      ['bom\u0001dia\u0000\u001b[31m', true],
      ['olá 😀', true],
      ['?!...', false],
      ['😀🎉', false],
      ['a'.repeat(10000), false],
      ['ol\uD800á', false],
    ];
    const found = await asyncScript(app, `
      const done = arguments[arguments.length - 1];
      const cases = arguments[0];
      import('./js/ui/audio-player.js').then(({ findCardAudio }) => Promise.all(cases.map(([text]) => findCardAudio(text, true))))
        .then(done, (error) => done(String(error)));`,
    cases);
    assert.ok(Array.isArray(found), String(found));
    cases.forEach(([text, spoken], index) =>
      assert.equal(found[index] !== null, spoken, `${text.slice(0, 30)}: ${found[index]}`));
    assert.equal(await script(app, 'return 6 * 7;'), 42);
  });
});

// A folder for the PATH that holds only the driver, so that the app finds no other program.
function binWithOnlyTheDriver(prefix) {
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  fs.symlinkSync('/usr/bin/WebKitWebDriver', path.join(bin, 'WebKitWebDriver'));
  return bin;
}

// The app and its driver started with bin as their whole PATH.
async function launchWithPath(bin) {
  const savedPath = process.env.PATH;
  process.env.PATH = bin;
  try {
    return await launchApp();
  } finally {
    process.env.PATH = savedPath;
  }
}

describe('own cards without espeak-ng', () => {
  // The app and its driver find programs on a PATH that holds only the driver.
  let app;
  let bin;
  before(async () => {
    bin = binWithOnlyTheDriver('vocanto-no-speech-');
    app = await launchWithPath(bin);
    await script(app, "localStorage.setItem('vc_lang', 'en');");
    await app.invoke('write_data_file', { filename: 'user_decks.json', contents: JSON.stringify(OWN_DECKS) });
  });
  after(async () => {
    await app?.quit();
    app?.removeData();
    if (bin) fs.rmSync(bin, { recursive: true, force: true });
  });

  test('have no audio controls; shipped cards keep their recordings', async () => {
    await script(app, `vocanto.navigate('trainer?deck=${DECK_ID}&limit=10&mode=flash&t=' + Date.now());`);
    await waitFor(() => script(app, "return Boolean(document.querySelector('#trainer-content .flashcard'))"), { message: 'the own card' });
    await script(app, "document.querySelector('#trainer-content .flashcard').click();");
    await waitFor(() => script(app, "return !document.querySelector('#trainer-content .controls').classList.contains('hidden')"),
      { message: 'the turned card' });
    assert.equal(await script(app, "return document.querySelectorAll('#trainer-content .play-btn').length;"), 0);
    const status = await asyncScript(app, `const done = arguments[arguments.length - 1];
      import('./js/ui/audio-player.js').then(({ speechPath }) => fetch(speechPath('Bom dia'))).then((r) => r.text().then((text) => done([r.status, text])), (e) => done(String(e)));`);
    assert.deepEqual(status, [503, 'speech: espeak-ng is not installed']);

    await script(app, "vocanto.navigate('trainer?deck=smalltalk&limit=10&mode=flash&t=' + Date.now());");
    await waitFor(() => script(app, "return Boolean(document.querySelector('#trainer-content .flashcard .play-btn'))"),
      { message: 'a shipped card with its recording' });
  });
});

describe('a synthesiser that hangs', () => {
  // espeak-ng on the PATH is a script that never ends on its own (the host kills it after its
  // time limit), as a broken synthesiser would behave, until the test releases it.
  let app;
  let bin;
  before(async () => {
    bin = binWithOnlyTheDriver('vocanto-hung-speech-');
    fs.writeFileSync(path.join(bin, 'espeak-ng'),
      `#!/bin/sh\n[ -e '${path.join(bin, 'released')}' ] && exit 1\nexec /bin/sleep 600\n`, { mode: 0o755 });
    app = await launchWithPath(bin);
  });
  after(async () => {
    if (app) {
      fs.writeFileSync(path.join(bin, 'released'), '');
      for (const pid of processTree(app.pid)) if (processName(pid) === 'sleep') process.kill(pid, 'SIGKILL');
    }
    await app?.quit();
    app?.removeData();
    if (bin) fs.rmSync(bin, { recursive: true, force: true });
  });

  test('never holds up the learner\'s answers: the log append is answered while every synthesis still waits', async () => {
    const outcome = await asyncScript(app, `
      const done = arguments[arguments.length - 1];
      const texts = Array.from({ length: 50 }, (_, i) => 'frase número ' + i);
      let spoken = 0;
      for (const text of texts) {
        fetch('speech/' + encodeURIComponent(text) + '.wav').finally(() => { spoken += 1; });
      }
      const line = JSON.stringify({ t: 1765965600, deck: 'a1', card: 'Bom dia', mode: 'flash', right: true, before: 0, after: 1 });
      window.CommandBridge.invoke('append_log_line', { filename: 'review_log.jsonl', line })
        .then(() => done({ appended: true, spokenMeanwhile: spoken }), (error) => done({ error: String(error) }));`);
    assert.deepEqual(outcome, { appended: true, spokenMeanwhile: 0 });
    assert.match(fs.readFileSync(path.join(app.dataDir, 'review_log.jsonl'), 'utf8'), /"card":"Bom dia"/);
    // At most two synthesisers run at once, however many texts wait.
    const running = await waitFor(() => {
      const found = processTree(app.pid).filter((pid) => processName(pid) === 'sleep');
      return found.length > 0 && found;
    }, { message: 'the hanging synthesisers' });
    assert.ok(running.length <= 2, `${running.length} synthesisers at once`);
  });
});
