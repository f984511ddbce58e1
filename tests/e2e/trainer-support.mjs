// Shared set-up of the trainer's browser tests: small fixture decks routed in place of the
// shipped ones, an optional fake command bridge, a fixed random source and a controllable clock.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WEB_ROOT } from '../support/static-server.mjs';

export const FAKE_BRIDGE = { path: path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../support/fake-bridge.js') };

const card = (de, en, fr = en, it = en) => ({ de, en, fr, it, lvl: 0, next: 0 });

// Three small decks: `fx` and `fy` share "Bom dia"; the catalogue lists both before the
// personal list, and a deck `gone` whose document is missing.
export const FIXTURE_DECKS = {
  fx: {
    _metadata: { titles: { de: 'Probe', en: 'Sample', fr: 'Exemple', it: 'Prova' }, sort: 1 },
    items: {
      'Bom dia': card('Guten Morgen', 'Good morning', 'Bonjour'),
      'Sou da Alemanha.': card('Ich komme aus Deutschland.', 'I am from Germany.', 'Je viens d’Allemagne.'),
      'Obrigado.': card('Danke.', 'Thank you.', 'Merci.'),
    },
  },
  fy: {
    _metadata: { titles: { de: 'Zweite', en: 'Second' } },
    items: {
      'Olá': card('Hallo', 'Hello', 'Salut'),
      'Bom dia': card('Guten Tag (fy)', 'Good day (fy)'),
    },
  },
  user_custom: { _metadata: { titles: { de: 'Meine Wörter', en: 'My Words' }, sort: -1 }, items: {} },
  broken: '{"items": ',
};

export const FIXTURE_CATALOGUE = {
  decks: [{ file: 'fx.json' }, { file: 'gone.json' }, { file: 'fy.json' }, { file: 'user_custom.json' }],
};

// Fixture cards with a recording, each served from one of the shipped recordings.
const AUDIO_DIR = path.join(WEB_ROOT, 'data/audio');
export function someRecording() {
  const names = fs.readdirSync(AUDIO_DIR).filter((name) => name.endsWith('.mp3')).sort();
  return path.join(AUDIO_DIR, names[0]);
}

// Serves the fixture decks and answers recordings: paths listed in `recordings` (audio name ->
// file on disk) are audio, every other recording is missing.
export async function routeFixtures(page, { recordings = {} } = {}) {
  await page.route('**/data/flashcards/*.json', (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop()).replace(/\.json$/, '');
    if (name === 'index') return route.fulfill({ contentType: 'application/json', body: JSON.stringify(FIXTURE_CATALOGUE) });
    const deck = FIXTURE_DECKS[name];
    if (deck === undefined) return route.fulfill({ status: 404, contentType: 'text/plain', body: 'not found' });
    return route.fulfill({ contentType: 'application/json', body: typeof deck === 'string' ? deck : JSON.stringify(deck) });
  });
  await page.route('**/data/audio/*.mp3', (route) => {
    const name = decodeURIComponent(new URL(route.request().url()).pathname.split('/').pop()).replace(/\.mp3$/, '');
    const file = recordings[name];
    if (!file) return route.fulfill({ status: 404, contentType: 'text/plain', body: 'not found' });
    return route.fulfill({ contentType: 'audio/mpeg', body: fs.readFileSync(file) });
  });
}

// The trainer's state and the recording on hand, read by the tests as if they were page globals;
// null until the modules have loaded.
const TRAINER_VIEW = `(() => {
  let trainer = null;
  let audio = null;
  Object.defineProperty(window, 'trainerState', { get: () => (trainer ? trainer.trainerState : null) });
  Object.defineProperty(window, 'submissionGuard', { get: () => (trainer ? trainer.submissionGuard : null) });
  Object.defineProperty(window, 'currentAudio', { get: () => (audio ? audio.currentAudio : null) });
  document.addEventListener('DOMContentLoaded', () => {
    import('./js/screens/trainer.js').then((module) => { trainer = module; });
    import('./js/ui/audio-player.js').then((module) => { audio = module; });
  });
})();`;

// Opens the page at a fragment. Options: files seeds the fake bridge (bridge: false runs as a
// plain browser), delayMs slows every bridge command, lang the interface language, clock
// installs a controllable clock (time still flows; fastForward jumps it), fixtures: false
// serves the shipped content instead of the fixture decks, bridgeOptions tune the fake bridge.
export async function openTrainerPage(app, {
  fragment = '', files = {}, bridge = true, delayMs = 0, lang = 'en', clock = true, recordings = {},
  colorScheme, theme, viewport, fixtures = true, bridgeOptions = {},
} = {}) {
  const setup = [`localStorage.setItem('vc_lang', ${JSON.stringify(lang)});`, 'Math.random = () => 0;'];
  if (theme) setup.push(`localStorage.setItem('vc_theme', ${JSON.stringify(theme)});`);
  const initScripts = [{ content: setup.join('\n') }, { content: TRAINER_VIEW }];
  if (bridge) {
    initScripts.push({ content: `window.__fakeBridgeOptions = ${JSON.stringify({ ...bridgeOptions, files, delayMs })};` }, FAKE_BRIDGE);
  }
  const page = await app.newPage({ initScripts, colorScheme, viewport });
  page.consoleErrors = [];
  page.on('console', (message) => {
    if (message.type() === 'error' && / failed:/.test(message.text()) && !/^\[updater\]/.test(message.text())) page.consoleErrors.push(message.text());
  });
  if (fixtures) await routeFixtures(page, { recordings });
  if (clock) await page.clock.install();
  await page.goto(app.url + (fragment ? '#' + fragment : ''));
  return page;
}

// The learner's AppData document as the fake bridge holds it.
export function appData(page) {
  return page.evaluate(() => JSON.parse(window.__fakeFiles['app_data.json'] || '{}'));
}

export function customList(page) {
  return page.evaluate(() => JSON.parse(window.__fakeFiles['user_custom.json'] || '[]'));
}

// The document after each change stored so far, in order: whole writes, and for the AppData
// document also each journal line laid over the one before. A checkpoint, which writes the same
// document whole again, is no change.
export function writes(page, filename = 'app_data.json') {
  return page.evaluate(async (name) => {
    const { applyChanges, parseRedoLog } = await import('./js/rules/redo-log.js');
    const initial = (window.__fakeBridgeOptions && window.__fakeBridgeOptions.files || {})[name];
    let current = initial === undefined ? {} : JSON.parse(initial);
    const documents = [];
    for (const { command, args } of window.__bridgeCalls) {
      if (command === 'write_data_file' && args.filename === name) current = JSON.parse(args.contents);
      else if (command === 'write_data_files' && args.kind !== 'checkpoint' && typeof args.documents[name] === 'string') {
        current = JSON.parse(args.documents[name]);
      }
      else if (command === 'append_log_line' && args.filename === 'store_journal.jsonl' && name === 'app_data.json') {
        const { changes } = parseRedoLog(args.line + '\n');
        current = applyChanges(new Map([[name, structuredClone(current)]]), changes).get(name);
      } else continue;
      documents.push(current);
    }
    return documents;
  }, filename);
}

export const trainerText = (page, selector) => page.textContent('#trainer-content ' + selector);

export function frontText(page) {
  return page.textContent('#trainer-content .card-front');
}

// The Portuguese text of the card on screen (the back, hidden or not).
export function currentKey(page) {
  return page.evaluate(() => document.querySelector('#trainer-content .card-back-text').textContent);
}

// Waits until an unflipped card (or the finish screen) is drawn after an answer.
export function waitForNextCard(page) {
  return page.waitForFunction(() => {
    const content = document.getElementById('trainer-content');
    return content.querySelector('.finished-box') || content.querySelector('.controls.hidden');
  });
}

// Waits until the writing card on screen takes a check: for half a second after a card is drawn
// Enter answers nothing, so that a key meant for the card before never answers the new one.
export function waitUntilAnswerable(page) {
  return page.waitForFunction(() => {
    const card = document.querySelector('#trainer-content .writing-card');
    return Boolean(card) && Date.now() >= Number(card.dataset.answerableAt);
  });
}
