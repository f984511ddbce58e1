// The sound effects in the real app window: answers in a row each sound their effect, through
// one player per effect that starts over for the next answer.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, waitFor } from '../support/app.mjs';

const script = (app, code, ...args) => app.driver.executeScript(code, ...args);

// Records every play() of an effect's player (a media element outside the document; a card's
// recording plays in one inside it) and the 'playing' and 'ended' events that follow it, with the
// position it played from. Installed in the page before the first answer.
const WATCH_PLAYS = `
  window.__plays = [];
  const players = new WeakMap();  // element -> its number, in the order first played
  let numbered = 0;
  const realPlay = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    if (this.isConnected) return realPlay.call(this);
    if (!players.has(this)) players.set(this, numbered++);
    const entry = { player: players.get(this), from: this.currentTime, playing: false, ended: false };
    window.__plays.push(entry);
    const heard = () => { entry.playing = true; };
    if (!this.paused) entry.playing = true;  // already running: started over from 'from'
    this.addEventListener('playing', heard, { once: true });
    this.addEventListener('ended', () => { entry.ended = true; this.removeEventListener('playing', heard); }, { once: true });
    return realPlay.call(this);
  };`;

let app;
before(async () => {
  app = await launchApp();
  await script(app, "localStorage.setItem('vc_lang', 'en'); localStorage.removeItem('vc_settings');");
});
after(async () => {
  await app?.quit();
  app?.removeData();
});

test('two right answers in a row each play the effect from its start, on one player', async () => {
  await script(app, "vocanto.navigate('trainer?deck=smalltalk&limit=10&mode=flash&t=' + Date.now());");
  await waitFor(() => script(app, "return Boolean(document.querySelector('#trainer-content .flashcard'))"), { message: 'the first card' });
  await script(app, WATCH_PLAYS);

  // Turns the card, then answers right until the answer has been taken (the trainer holds back an
  // answer that comes within half a second of the one before).
  const answerRight = async (done) => {
    await waitFor(async () => {
      await script(app, `
        const card = document.querySelector('#trainer-content .flashcard');
        const right = document.querySelector('#trainer-content .control-btn.right');
        if (right && right.offsetParent !== null) right.click(); else if (card) card.click();`);
      return done();
    }, { interval: 100, message: 'the answer to be taken' });
  };
  const effects = () => script(app, 'return window.__plays;');

  await answerRight(async () => (await script(app, "return document.querySelector('#trainer-content .progress-text').textContent")) === '1 / 10 done');
  await waitFor(async () => (await effects()).length === 1 && (await effects())[0].playing, { message: 'the first effect playing' });
  await answerRight(async () => (await script(app, "return document.querySelector('#trainer-content .progress-text').textContent")) === '2 / 10 done');

  // The second answer's effect is heard to its end, whether the first had ended or was started over.
  const [first, second] = await waitFor(async () => {
    const list = await effects();
    return list.length === 2 && list[1].ended ? list : null;
  }, { message: 'the second effect to play to its end' });
  assert.equal(second.player, first.player, 'the same player, not a new element per answer');
  assert.equal(second.from, 0, 'started from the beginning');
  assert.equal(second.playing, true);
});
