// Speech for own cards, two figures:
// 1. Click to first sound: from the click on the play button of a text the host has not spoken
//    yet (so the time holds the whole synthesis: request, espeak-ng as a child, the WAV back, the
//    player) to the player's "playing" event, against espeak-ng's own synthesis of the same
//    five-word text to a discarded standard output, run from here with the same arguments. Also
//    the click on a card as drawn, whose text the host synthesised while drawing it.
// 2. The host process's memory (PSS) after 500 different texts against before them: it may grow
//    by at most the cache's bound plus 5 MiB.
//
//   xvfb-run -a node bench/speech.mjs [rounds]     (default 15 rounds of the first figure)
import { spawn } from 'node:child_process';
import { bounded, figureLine, launch, median, memoryOf, sleep } from './lib/launch.mjs';

const CLICK_TARGET = 1.3;
const CACHE_BOUND_MIB = 16; // SpeechLimits::cache_bytes in host/core/speech.hpp
const MEMORY_ALLOWANCE_MIB = 5;
const MEMORY_TEXTS = 500;
const rounds = Math.max(1, Number(process.argv[2]) || 15);

const WORDS = ['casa', 'amanhã', 'comboio', 'praia', 'janela', 'cidade', 'livro', 'mercado', 'jardim', 'ponte',
  'rio', 'escola', 'gato', 'mesa', 'porta', 'carro', 'noite', 'chuva', 'verão', 'pão', 'vinho', 'festa'];
// A different five-word text for every n.
function fiveWords(n) {
  const pick = (i) => WORDS[Math.floor(n / WORDS.length ** i) % WORDS.length];
  return [0, 1, 2, 3, 4].map(pick).join(' ') + '.';
}

// espeak-ng run as the host runs it, the text on its standard input; wall time to its end.
function espeakAlone(text) {
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    const child = spawn('espeak-ng', ['-v', 'pt', '-s', '150', '-p', '50', '-b', '1', '--stdin', '--stdout'],
      { stdio: ['pipe', 'pipe', 'ignore'] });
    child.stdout.on('data', () => {});
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve(Number(process.hrtime.bigint() - start) / 1e6)
      : reject(new Error(`espeak-ng ended with ${code}`))));
    child.stdin.end(text);
  });
}

// In the page: controls for the path, a click on play, the time to "playing" (ms).
const CLICK_TO_SOUND = `
  const done = arguments[arguments.length - 1];
  const element = createAudioControls(arguments[0], { placement: 'back' });
  document.getElementById('page-decks').append(element);
  const player = currentAudio.player;
  const button = element.querySelector('.play-btn');
  let clickedAt = null;
  player.addEventListener('playing', () => {
    const took = performance.now() - clickedAt;
    player.addEventListener('ended', () => { stopAudio(); done(took); }, { once: true });
  }, { once: true });
  player.addEventListener('error', () => done(null), { once: true });
  clickedAt = performance.now();
  button.click();`;

// The flip-card route: the existence test at the card's drawing synthesises the text, and the
// player is set up with the card.
const DRAWN_CLICK = `
  const done = arguments[arguments.length - 1];
  findCardAudio(arguments[0], true).then((path) => {
    if (!path) { done(null); return; }
    // As on a flip card: the player is set up while the learner reads the front (a second here).
    const element = createAudioControls(path, { placement: 'back', preload: true });
    document.getElementById('page-decks').append(element);
    const player = currentAudio.player;
    setTimeout(() => {
      let clickedAt = null;
      player.addEventListener('playing', () => {
        const took = performance.now() - clickedAt;
        player.addEventListener('ended', () => { stopAudio(); done(took); }, { once: true });
      }, { once: true });
      clickedAt = performance.now();
      element.querySelector('.play-btn').click();
    }, 1000);
  });`;

const SPEAK_ALL = `
  const done = arguments[arguments.length - 1];
  (async () => {
    let bytes = 0;
    for (const text of arguments[0]) {
      const response = await fetch(speechPath(text));
      if (!response.ok) throw new Error(text + ': ' + response.status);
      bytes += (await response.arrayBuffer()).byteLength;
    }
    return bytes;
  })().then(done, (error) => done(String(error)));`;

const run = await launch('app');
try {
  await run.waitDrawn('.deck-card');
  await run.driver.manage().setTimeouts({ script: 15 * 60000 });
  const page = (source, ...args) => bounded(run.driver.executeAsyncScript(source, ...args), 'the page', 60000);
  // The first synthesis loads the voice's files from disk; both sides start warm.
  await page(CLICK_TO_SOUND, 'speech/' + encodeURIComponent('Olá, bom dia.') + '.wav');
  await espeakAlone('Olá, bom dia.');

  const cold = [], drawn = [], alone = [];
  for (let i = 0; i < rounds; ++i) {
    const text = fiveWords(1000 + 2 * i);
    alone.push(await espeakAlone(text));
    cold.push(await page(CLICK_TO_SOUND, 'speech/' + encodeURIComponent(text) + '.wav'));
    drawn.push(await page(DRAWN_CLICK, fiveWords(1001 + 2 * i)));
    console.log(`  round ${i + 1}: espeak-ng ${alone.at(-1).toFixed(0)} ms, click to sound ${cold.at(-1)?.toFixed(0)} ms` +
      ` (text not yet spoken), ${drawn.at(-1)?.toFixed(0)} ms (card as drawn)`);
  }
  if (cold.includes(null) || drawn.includes(null)) throw new Error('a text was not played');
  console.log(`\nClick to first sound, five-word texts, median of ${rounds}:`);
  console.log(figureLine('text not yet spoken vs espeak-ng alone', median(cold), median(alone), CLICK_TARGET, 'ms'));
  console.log(figureLine('card as drawn vs espeak-ng alone', median(drawn), median(alone), CLICK_TARGET, 'ms'));

  await sleep(2000);
  const host = () => memoryOf([run.pid]);
  const before = host();
  const texts = Array.from({ length: MEMORY_TEXTS }, (_, i) => fiveWords(20000 + i));
  const started = Date.now();
  const bytes = await bounded(run.driver.executeAsyncScript(SPEAK_ALL, texts), 'speaking 500 texts', 15 * 60000);
  if (typeof bytes !== 'number') throw new Error(String(bytes));
  await sleep(2000);
  const after = host();
  const growth = (after.pssKiB - before.pssKiB) / 1024;
  const allowed = CACHE_BOUND_MIB + MEMORY_ALLOWANCE_MIB;
  console.log(`\n${MEMORY_TEXTS} different texts (${(bytes / 1048576).toFixed(1)} MiB of WAV) in ${((Date.now() - started) / 1000).toFixed(0)} s`);
  console.log(`host process PSS ${(before.pssKiB / 1024).toFixed(1)} -> ${(after.pssKiB / 1024).toFixed(1)} MiB ` +
    `(RSS ${(before.rssKiB / 1024).toFixed(1)} -> ${(after.rssKiB / 1024).toFixed(1)} MiB): growth ${growth.toFixed(1)} MiB, ` +
    `allowed ${allowed} MiB  ${growth <= allowed ? 'met' : 'MISSED'}`);
} finally {
  await run.quit();
}
