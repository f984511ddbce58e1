// Where a card's pronunciation comes from: shipped cards have recordings, own cards are spoken by
// the desktop host, and a text the host refuses (or a plain browser) means no audio controls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModules } from '../support/load-scripts.mjs';

const SCRIPTS = ['js/vendor/md5.min.js', 'js/ui/audio-player.js'];

// answers: path -> content type of a HEAD answer with status 200; any other path is 404.
async function page({ desktop, answers = {} }) {
  const requested = [];
  const fetch = async (path, options = {}) => {
    requested.push([options.method || 'GET', path]);
    const type = answers[path];
    return { ok: Boolean(type), status: type ? 200 : 404, headers: { get: () => type || 'text/plain' } };
  };
  const ctx = await loadModules(SCRIPTS, { fetch, ...(desktop ? { CommandBridge: { invoke: async () => null } } : {}) });
  return { run: ctx.run, requested };
}

test('a card text gives its recording, or for an own card its spoken text on the desktop only', async () => {
  const { run } = await page({ desktop: false });
  const cardAudioPath = run('cardAudioPath');
  const cases = [
    // [text, own card, on the desktop, path]
    ['A conta, por favor.', false, true, 'data/audio/a_conta__por_favor_d24b026894.mp3'],
    ['A conta, por favor.', false, false, 'data/audio/a_conta__por_favor_d24b026894.mp3'],
    ['A conta, por favor.', true, true, 'speech/A%20conta%2C%20por%20favor..wav'],
    ['A conta, por favor.', true, false, null],
    // Text that means something in a URL or in markup travels as text.
    ['a/../b?c#d', true, true, 'speech/a%2F..%2Fb%3Fc%23d.wav'],
    ['<speak>olá</speak>', true, true, 'speech/%3Cspeak%3Eol%C3%A1%3C%2Fspeak%3E.wav'],
    ['olá 😀', true, true, 'speech/ol%C3%A1%20%F0%9F%98%80.wav'],
    // A lone surrogate cannot be carried as UTF-8: no audio rather than a thrown error.
    ['ol\uD800á', true, true, null],
  ];
  for (const [text, own, desktop, path] of cases) assert.equal(cardAudioPath(text, own, desktop), path, text);
});

test('an own card has audio only when the host answers its text with audio', async () => {
  const spoken = 'speech/Bom%20dia.wav';
  const { run, requested } = await page({ desktop: true, answers: { [spoken]: 'audio/x-wav' } });
  const findCardAudio = run('findCardAudio');
  assert.equal(await findCardAudio('Bom dia', true), spoken);
  // Refused (only punctuation, too long) or espeak-ng missing: the host answers with an error status.
  assert.equal(await findCardAudio('?!', true), null);
  assert.equal(await findCardAudio('x'.repeat(10000), true), null);
  assert.equal(await findCardAudio('\uDC00', true), null);
  assert.deepEqual(requested.map(([method]) => method), ['HEAD', 'HEAD', 'HEAD']);
});

test('an own card plays the recording it was imported with, and is spoken when the file is gone', async () => {
  const kept = 'media/own-k3v9q0x2ma/Sim-0a1b2c3d.mp3';
  const gone = 'media/own-k3v9q0x2ma/Nao-0a1b2c3d.mp3';
  const { run, requested } = await page({ desktop: true, answers: { [kept]: 'audio/mpeg', 'speech/N%C3%A3o.wav': 'audio/x-wav' } });
  const findCardAudio = run('findCardAudio');
  assert.equal(await findCardAudio('Sim', true, kept), kept);
  assert.equal(await findCardAudio('Não', true, gone), 'speech/N%C3%A3o.wav');
  // A card kept on the personal list plays its recording there too.
  assert.equal(await findCardAudio('Sim', false, kept), kept);
  assert.deepEqual(requested.map(([, path]) => path), [kept, gone, 'speech/N%C3%A3o.wav', kept]);
  assert.equal(run('cardAudioPath')('Sim', true, false, kept), null, 'a plain browser serves no recordings of its own');
});

test('in a plain browser an own card asks for nothing and has no audio; shipped cards keep theirs', async () => {
  const recording = 'data/audio/bom_dia_';
  const { run, requested } = await page({ desktop: false });
  const findCardAudio = run('findCardAudio');
  assert.equal(await findCardAudio('Bom dia', true), null);
  assert.deepEqual(requested, []);
  await findCardAudio('Bom dia', false);
  assert.equal(requested.length, 1);
  assert.ok(requested[0][1].startsWith(recording), requested[0][1]);
});
