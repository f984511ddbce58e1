// The content module: the recording name of a card text, reading and existence of content
// files, and the sound effects.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadModules, MemoryStorage } from '../support/load-scripts.mjs';

const SCRIPTS = ['js/vendor/md5.min.js', 'js/platform/content.js', 'js/ui/sound-effects.js'];

// A fetch stand-in answering from a table of path -> { status, type, body } (or a thrown error).
function fakeFetch(table) {
  const calls = [];
  const fetch = async (path, options = {}) => {
    calls.push({ path, method: options.method || 'GET' });
    const entry = table[path];
    if (entry instanceof Error) throw entry;
    if (!entry) return new Response('not found', { status: 404, headers: { 'content-type': 'text/plain' } });
    return new Response(entry.body ?? '', {
      status: entry.status ?? 200,
      headers: { 'content-type': entry.type ?? 'application/octet-stream' },
    });
  };
  fetch.calls = calls;
  return fetch;
}

describe('generateCleanFileName', async () => {
  const { run } = await loadModules(SCRIPTS);
  const name = run('generateCleanFileName');

  const cases = [
    ['A conta, por favor.', 'a_conta__por_favor_d24b026894'],
    ['Chamo-me Pedro.', 'chamo_me_pedro_c2c24837fe'],
    // The 30-character part ends in an underscore, then comes the separator.
    ['A carrinha da recolha do lixo passa muito cedo.', 'a_carrinha_da_recolha_do_lixo__c7df85cb52'],
    // Capital accented letter lowercased and kept; the question mark is stripped.
    ['É perto daqui?', 'é_perto_daqui_6c4ec2d647'],
    ['Farmácia', 'farmácia_2ad02c6b66'],
    ['Açúcar', 'açúcar_5ef17085b7'],
  ];
  for (const [text, expected] of cases) {
    test(`"${text}" -> ${expected}`, () => assert.equal(name(text), expected));
  }

  test('a text of punctuation only is an underscore and the digest', () => {
    assert.match(name('?!...'), /^_[0-9a-f]{10}$/);
    assert.notEqual(name('?!'), name('!?'), 'the digest is of the original text');
  });

  test('letters outside the kept set become one underscore each, runs are not merged', () => {
    // è, ñ and ü are not among the kept letters; ", " gives two underscores.
    assert.equal(name('Mañana, è ü já').slice(0, -11), 'ma_ana______já');
  });

  test('the cut to 30 characters comes after stripping', () => {
    const text = '...' + 'abcdefghij'.repeat(4);
    assert.equal(name(text).slice(0, -11), 'abcdefghij'.repeat(3));
  });

  test('a character outside the BMP gives two underscores', () => {
    const result = name('a😀b');
    assert.match(result, /^a__b_[0-9a-f]{10}$/);
  });

  test('the digest is of the UTF-8 bytes of the text as stored, not lowercased', () => {
    assert.notEqual(name('Olá').slice(-10), name('olá').slice(-10));
    assert.equal(name('olá'), 'olá_' + run('md5')('olá').slice(0, 10));
  });
});

describe('readContent and readContentJSON', async () => {
  const fetch = fakeFetch({
    'data/verbs.json': { type: 'application/json', body: '{"irregular_verbs":[]}' },
    'data/broken.json': { type: 'application/json', body: '{"items": ' },
    'data/gone.json': { status: 500, type: 'text/plain', body: 'oops' },
    'data/offline.json': new TypeError('network down'),
  });
  const { run } = await loadModules(SCRIPTS, { fetch });

  test('reads and parses a document', async () => {
    assert.equal(await run('readContent')('data/verbs.json'), '{"irregular_verbs":[]}');
    assert.deepEqual({ ...(await run('readContentJSON')('data/verbs.json')) }, { irregular_verbs: [] });
  });

  const failures = [
    ['missing (404)', 'data/none.json'],
    ['server error', 'data/gone.json'],
    ['network failure', 'data/offline.json'],
    ['invalid JSON', 'data/broken.json'],
  ];
  for (const [label, path] of failures) {
    test(`rejects when the document is ${label}`, async () => {
      await assert.rejects(run('readContentJSON')(path));
    });
  }
});

describe('contentExists', async () => {
  const startPage = { type: 'text/html; charset=utf-8', body: '<!DOCTYPE html>' };
  const fetch = fakeFetch({
    'data/audio/olá_abc.mp3': { type: 'audio/mpeg' },
    'data/flashcards/a1.json': { type: 'application/json' },
    'index.html': startPage,
    // What the desktop host answers for a path it does not hold.
    'data/audio/missing_0123456789.mp3': startPage,
    'data/flashcards/nope.json': startPage,
    'data/audio/odd_0123456789.mp3': { type: 'application/octet-stream' },
    'data/audio/thrown.mp3': new TypeError('failed'),
  });
  const { run } = await loadModules(SCRIPTS, { fetch });

  const cases = [
    ['a recording served as audio', 'data/audio/olá_abc.mp3', true],
    ['a JSON document', 'data/flashcards/a1.json', true],
    ['the start page itself', 'index.html', true],
    ['a recording answered with the start page', 'data/audio/missing_0123456789.mp3', false],
    ['a document answered with the start page', 'data/flashcards/nope.json', false],
    ['a recording that is not audio', 'data/audio/odd_0123456789.mp3', false],
    ['a 404', 'data/audio/other_0123456789.mp3', false],
    ['a failed request', 'data/audio/thrown.mp3', false],
  ];
  for (const [label, path, expected] of cases) {
    test(`${label}: ${expected}`, async () => assert.equal(await run('contentExists')(path), expected));
  }

  test('asks with HEAD', async () => {
    await run('contentExists')('data/flashcards/a1.json');
    assert.equal(fetch.calls.at(-1).method, 'HEAD');
  });
});

describe('playSound', () => {
  // A page with fake Audio and blob URLs that records the players made and each play: which
  // player, its source and volume, and the position it played from. A fake player is left in the
  // middle of its effect after each play, as a real one is until it ends.
  async function page({ muted, failFetch = false, failPlay = false } = {}) {
    const played = [];
    const made = [];
    let blobs = 0;
    class FakeAudio {
      constructor(src) { this.src = src; this.volume = 1; this.currentTime = 0; made.push(this); }
      play() {
        played.push({ player: made.indexOf(this), src: this.src, volume: this.volume, from: this.currentTime });
        this.currentTime = 0.4;
        return failPlay ? Promise.reject(new Error('NotAllowedError')) : Promise.resolve();
      }
    }
    const table = {
      'sounds/correct.wav': { type: 'audio/wav', body: 'RIFF' },
      'sounds/finish.wav': { type: 'audio/wav', body: 'RIFF' },
    };
    const offline = { failing: failFetch };
    const served = fakeFetch(table);
    const fetch = async (path, options) => {
      if (offline.failing) { served.calls.push({ path, method: 'GET' }); throw new TypeError('offline'); }
      return served(path, options);
    };
    fetch.calls = served.calls;
    const FakeURL = { createObjectURL: () => `blob:fake/${++blobs}` };
    const globals = { fetch, Audio: FakeAudio, URL: FakeURL };
    // The sound setting as the settings screen stores it.
    if (muted !== undefined) globals.localStorage = new MemoryStorage({ vc_settings: JSON.stringify({ muted }) });
    const ctx = await loadModules(SCRIPTS, globals);
    return { ctx, played, made, fetch, offline };
  }
  const settle = () => new Promise((resolve) => setTimeout(resolve, 10));

  test('one player per effect at half volume, fetched once; a repeated effect starts over on it', async () => {
    const { ctx, played, made, fetch } = await page({ muted: false });
    const playSound = ctx.run('playSound');
    // Two plays asked for before the player exists share it.
    playSound('correct');
    playSound('correct');
    await settle();
    playSound('correct');
    playSound('finish');
    await settle();
    assert.deepEqual(played.map((p) => [p.player, p.src, p.volume, p.from]), [
      [0, 'blob:fake/1', 0.5, 0], [0, 'blob:fake/1', 0.5, 0], [0, 'blob:fake/1', 0.5, 0], [1, 'blob:fake/2', 0.5, 0],
    ]);
    assert.equal(made.length, 2);
    assert.deepEqual(fetch.calls.map((c) => c.path), ['sounds/correct.wav', 'sounds/finish.wav']);
  });

  test('an effect whose player could not be made is tried again at the next play', async () => {
    const { ctx, played, fetch, offline } = await page({ muted: false, failFetch: true });
    ctx.run('playSound')('correct');
    await settle();
    assert.equal(played.length, 0);
    offline.failing = false;
    ctx.run('playSound')('correct');
    await settle();
    assert.deepEqual(played.map((p) => p.src), ['blob:fake/1']);
    assert.equal(fetch.calls.length, 2);
  });

  test('plays when no settings are loaded', async () => {
    const { ctx, played } = await page();
    ctx.run('playSound')('correct');
    await settle();
    assert.equal(played.length, 1);
  });

  test('muted: nothing is fetched or played', async () => {
    const { ctx, played, fetch } = await page({ muted: true });
    ctx.run('playSound')('correct');
    await settle();
    assert.equal(played.length, 0);
    assert.equal(fetch.calls.length, 0);
  });

  const failures = [
    ['a missing effect', { muted: false }, 'wrong'],
    ['a failed fetch', { muted: false, failFetch: true }, 'correct'],
    ['a refused playback', { muted: false, failPlay: true }, 'correct'],
  ];
  for (const [label, options, name] of failures) {
    test(`${label} is ignored silently`, async () => {
      const { ctx } = await page(options);
      const unhandled = [];
      const onUnhandled = (reason) => unhandled.push(reason);
      process.on('unhandledRejection', onUnhandled);
      assert.doesNotThrow(() => ctx.run('playSound')(name));
      await settle();
      process.off('unhandledRejection', onUnhandled);
      assert.deepEqual(unhandled, []);
      assert.deepEqual(ctx.logs, []);
    });
  }
});
