// The Data store against a stand-in command bridge (desktop) and Web Storage (plain browser).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { MemoryStorage, loadModules, makeFakeBridge } from '../support/load-scripts.mjs';
import { CHECKPOINT_AFTER_CHANGES, applyChanges, parseRedoLog } from '../../web/js/rules/redo-log.js';

// The store's modules: the learner's verbs, the own decks, sync's way in and the device records,
// with the document engine and the host they stand on.
const STORE = ['js/platform/learner-data.js', 'js/platform/own-decks-store.js', 'js/platform/synced-changes.js', 'js/platform/device-records.js'];

// The test suite's one stand-in for the host's bridge, with in-memory files. Each command
// answers after `delayMs` (so overlapping operations really interleave) and may be told to fail
// its writes: all of them (true) or the next n (a number), through bridge.options as it runs. A
// change of several documents makes all of them or, failing, none. The object passed as the
// bridge may have its invoke wrapped by a test.
function makeBridge({ files = {}, delayMs = 0, failWrites = false, recoveryNotice = null } = {}) {
  const fake = makeFakeBridge({ files, delayMs, failWrites, recoveryNotice });
  return { invoke: fake.bridge.invoke, request: fake.bridge.request, files: fake.files, calls: fake.calls, options: fake.options };
}

// The AppData document as the next start reads it: the file with the journal's later changes.
function durableAppData(files) {
  const { changes } = parseRedoLog(files['store_journal.jsonl'] || '');
  if (changes.length === 0) return files['app_data.json'];
  let stored;
  try {
    stored = JSON.parse(files['app_data.json']);
  } catch {
    stored = {};
  }
  return JSON.stringify(applyChanges(new Map([['app_data.json', stored]]), changes).get('app_data.json'));
}

// One store per runtime, with the same view of "the stored text of a document"; flush() writes
// what waits in the desktop's journal into the documents.
const RUNTIMES = {
  async desktop(files = {}, storage = {}, options = {}) {
    const bridge = makeBridge({ files, ...options });
    const localStorage = new MemoryStorage(storage);
    const ctx = await loadModules(STORE, { CommandBridge: bridge, localStorage });
    return {
      ctx, bridge, localStorage,
      text: (name) => (name === 'app_data.json' ? durableAppData(bridge.files) : bridge.files[name]),
      names: () => Object.keys(bridge.files).filter((name) => name !== 'store_journal.jsonl'),
      flush: () => ctx.run('checkpointStore')(),
    };
  },
  async browser(files = {}, storage = {}) {
    const seeded = { ...storage };
    for (const [name, text] of Object.entries(files)) seeded['vc_app_' + name] = text;
    const localStorage = new MemoryStorage(seeded);
    const ctx = await loadModules(STORE, { localStorage });
    return {
      ctx, localStorage,
      text: (name) => localStorage.getItem('vc_app_' + name) ?? undefined,
      names: () => [...localStorage.map.keys()].filter((k) => k.startsWith('vc_app_')).map((k) => k.slice(7)),
      flush: async () => {},
    };
  },
};

const call = (store, name, ...args) => store.ctx.run(name)(...args);
// Values from the VM context carry its own prototypes; compare them as plain JSON.
const plain = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

for (const [runtime, open] of Object.entries(RUNTIMES)) {
  describe(`store in the ${runtime} runtime`, () => {
    test('first start: every read yields its default and nothing is written', async () => {
      const store = await open();
      assert.deepEqual(plain(await call(store, 'loadData')), {});
      assert.deepEqual(plain(await call(store, 'loadAllWordProgress')), {});
      assert.deepEqual(plain(await call(store, 'loadAllWordProgress', 'write')), {});
      assert.equal(await call(store, 'loadSession', 'a1', 10, 'flash'), null);
      assert.deepEqual(plain(await call(store, 'loadDeckOrder')), {});
      assert.deepEqual(plain(await call(store, 'loadPersonalList')), []);
      assert.deepEqual(store.names(), []);
    });

    test('the first session creates app_data.json and the first answer adds progress, as compact JSON', async () => {
      const store = await open();
      await call(store, 'saveSession', 'a1', 10, { cardIds: ['Bom dia', 'Olá'], history: [], ignore: [] }, 'flash');
      assert.equal(store.text('app_data.json'), '{"vc_session:a1:10:flash":{"cardIds":["Bom dia","Olá"],"history":[],"ignore":[]}}');
      await call(store, 'saveWordProgress', 'Bom dia', 1, 1700000060, 'flash');
      assert.deepEqual(JSON.parse(store.text('app_data.json')).word_progress, { 'Bom dia': { lvl: 1, next: 1700000060 } });
      await call(store, 'savePersonalList', ['Olá']);
      assert.equal(store.text('user_custom.json'), '["Olá"]');
    });

    test('an answer stores the card\'s progress and its session in one write; null removes either', async () => {
      const store = await open({ 'app_data.json': '{"word_progress_write":{"Sim":{"lvl":2,"next":5}},"other":1}' });
      await call(store, 'loadData');
      const documentWrites = [];
      const setItem = store.localStorage.setItem.bind(store.localStorage);
      store.localStorage.setItem = (key, value) => { if (key.startsWith('vc_app_')) documentWrites.push(key); setItem(key, value); };
      const journalBefore = store.bridge ? store.bridge.calls.length : 0;
      const record = { cardIds: ['Não', 'Sim'], history: ['Sim'], ignore: [] };
      await call(store, 'saveAnswerStep', { deckId: 'a1', limit: 10, mode: 'write', key: 'Sim', level: 3, due: 86405, session: record });
      if (store.bridge) {
        assert.deepEqual(store.bridge.calls.slice(journalBefore).map((c) => c.command), ['append_log_line']);
      } else {
        assert.deepEqual(documentWrites, ['vc_app_app_data.json']);
      }
      assert.deepEqual(JSON.parse(store.text('app_data.json')), {
        word_progress_write: { Sim: { lvl: 3, next: 86405 } }, other: 1, 'vc_session:a1:10:write': record,
      });
      // A route mode other than "write" keeps its session key and counts in the flash-card store.
      await call(store, 'saveAnswerStep', { deckId: 'a1', limit: 10, mode: 'xyz', key: 'Não', level: 0, due: 7, session: record });
      // Both values null: the card's stored progress and the session's record go.
      await call(store, 'saveAnswerStep', { deckId: 'a1', limit: 10, mode: 'write', key: 'Sim', level: null, due: null, session: null });
      assert.deepEqual(JSON.parse(store.text('app_data.json')), {
        word_progress_write: {}, other: 1, word_progress: { 'Não': { lvl: 0, next: 7 } }, 'vc_session:a1:10:xyz': record,
      });
      // The store keeps its own copy: changing the caller's record later changes nothing stored.
      record.history.push('Não');
      assert.deepEqual(plain(await call(store, 'loadSession', 'a1', 10, 'xyz')).history, ['Sim']);
    });

    test('progress of a card whose text is a name of the object prototype is stored and read back', async () => {
      const store = await open();
      const texts = ['__proto__', 'constructor', 'hasOwnProperty', 'toString'];
      for (const [i, text] of texts.entries()) {
        await call(store, 'saveWordProgress', text, i + 1, 1700000000 + i, 'flash');
        await call(store, 'saveWordProgress', text, i + 2, 1700000100 + i, 'write');
      }
      for (const [key, shift] of [['word_progress', 1], ['word_progress_write', 2]]) {
        const stored = JSON.parse(store.text('app_data.json'))[key];
        assert.deepEqual(Object.keys(stored), texts, `${key}: every text is a key of its own`);
        texts.forEach((text, i) => assert.equal(stored[text].lvl, i + shift, `${key}: ${text}`));
      }
      const read = await call(store, 'loadAllWordProgress', 'flash');
      assert.ok(Object.prototype.hasOwnProperty.call(read, '__proto__'), 'read back as a key of its own');
      assert.deepEqual(plain(read['__proto__']), { lvl: 1, next: 1700000000 });
    });

    test('a session saved without a mode is the flash session', async () => {
      const store = await open();
      const record = { cardIds: ['x'], history: ['x'], ignore: [] };
      await call(store, 'saveSession', 'smalltalk', 20, record);
      assert.ok('vc_session:smalltalk:20:flash' in JSON.parse(store.text('app_data.json')));
      assert.deepEqual(plain(await call(store, 'loadSession', 'smalltalk', 20, 'flash')), record);
      assert.deepEqual(plain(await call(store, 'loadSession', 'smalltalk', 20)), record);
      assert.equal(await call(store, 'loadSession', 'smalltalk', 20, 'write'), null);
    });

    test('clearing an absent session rewrites the document unchanged', async () => {
      const before = '{"word_progress":{"Sim":{"lvl":2,"next":5}},"vc_deck_order":{"a1":0},"extra":[1]}';
      const store = await open({ 'app_data.json': before });
      await call(store, 'clearSession', 'a1', 30, 'write');
      assert.equal(store.text('app_data.json'), before);
      if (store.bridge) assert.equal(store.bridge.calls.filter((c) => c.command === 'append_log_line').length, 1);
    });

    test('each change keeps every key it does not own', async () => {
      const store = await open({ 'app_data.json': '{"vc_session:a1:10":{"cardIds":[]},"somebody_else":{"k":true}}' });
      await call(store, 'saveWordProgress', 'Sim', 0, 0, 'write');
      await call(store, 'saveDeckOrder', { a1: 1, user_custom: 0 });
      await call(store, 'clearSession', 'a1', 10, 'flash');
      assert.deepEqual(JSON.parse(store.text('app_data.json')), {
        'vc_session:a1:10': { cardIds: [] },
        somebody_else: { k: true },
        word_progress_write: { Sim: { lvl: 0, next: 0 } },
        vc_deck_order: { a1: 1, user_custom: 0 },
      });
    });

    test('an unreadable document reads as its default and is backed up once before it is replaced', async () => {
      const bad = '{"word_progress": {"Sim": ';
      const store = await open({ 'app_data.json': bad });
      assert.deepEqual(plain(await call(store, 'loadAllWordProgress')), {});
      await call(store, 'saveWordProgress', 'Não', 3, 99, 'flash');
      await call(store, 'saveWordProgress', 'Sim', 1, 42, 'flash');
      await store.flush();
      assert.deepEqual(JSON.parse(store.text('app_data.json')), {
        word_progress: { 'Não': { lvl: 3, next: 99 }, Sim: { lvl: 1, next: 42 } },
      });
      const backups = store.names().filter((n) => n.startsWith('app_data.json.corrupt-'));
      assert.equal(backups.length, 1);
      assert.match(backups[0], /^app_data\.json\.corrupt-\d{10}$/);
      assert.equal(store.text(backups[0]), bad);
    });

    test('documents of the wrong shape read as their defaults and are kept aside', async () => {
      const store = await open({ 'app_data.json': '[1,2]', 'user_custom.json': '{"Sim":1}' });
      assert.deepEqual(plain(await call(store, 'loadData')), {});
      assert.deepEqual(plain(await call(store, 'loadPersonalList')), []);
      await call(store, 'savePersonalList', ['Sim']);
      await call(store, 'saveDeckOrder', { a1: 0 });
      await store.flush();
      assert.equal(store.text('user_custom.json'), '["Sim"]');
      assert.equal(store.text('app_data.json'), '{"vc_deck_order":{"a1":0}}');
      const backupTexts = store.names().filter((n) => n.includes('.corrupt-')).map((n) => store.text(n)).sort();
      assert.deepEqual(backupTexts, ['[1,2]', '{"Sim":1}']);
    });

    test('resetting removes progress, sessions, deck order and three records, and keeps the rest', async () => {
      const doc = {
        word_progress: { Sim: { lvl: 5, next: 1 } },
        word_progress_write: { Sim: { lvl: 1, next: 1 } },
        'vc_session:a1:10:flash': { cardIds: [] },
        'vc_session:a1:10:write': { cardIds: [] },
        'vc_session:a1:10': { cardIds: [] },
        vc_deck_order: { a1: 0 },
        vc_sessionless: 'kept: no colon after the prefix',
        other: 1,
      };
      const records = {
        vc_user_custom: '["x"]', vc_streak: '{"count":3}', vc_settings: '{"muted":true}',
        vc_theme: 'light', vc_lang: 'fr',
      };
      const store = await open({ 'app_data.json': JSON.stringify(doc), 'user_custom.json': '["Sim"]' }, records);
      await call(store, 'resetAllProgress');
      assert.deepEqual(JSON.parse(store.text('app_data.json')), { vc_sessionless: 'kept: no colon after the prefix', other: 1 });
      assert.equal(store.text('user_custom.json'), '["Sim"]');
      for (const gone of ['vc_user_custom', 'vc_streak', 'vc_settings']) assert.equal(store.localStorage.getItem(gone), null, gone);
      assert.equal(store.localStorage.getItem('vc_theme'), 'light');
      assert.equal(store.localStorage.getItem('vc_lang'), 'fr');
    });

    test('overlapping read-modify-writes on one document lose nothing', async () => {
      const store = await open({}, {}, { delayMs: 2 });
      const words = Array.from({ length: 12 }, (_, i) => `palavra ${i}`);
      await Promise.all([
        ...words.map((w, i) => call(store, 'saveWordProgress', w, i, 1000 + i, i % 2 ? 'write' : 'flash')),
        call(store, 'saveSession', 'a1', 10, { cardIds: words, history: [], ignore: [] }, 'flash'),
        call(store, 'saveDeckOrder', { a1: 0 }),
        call(store, 'savePersonalList', ['Sim']),
      ]);
      const data = JSON.parse(store.text('app_data.json'));
      assert.equal(Object.keys(data.word_progress).length, 6);
      assert.equal(Object.keys(data.word_progress_write).length, 6);
      assert.deepEqual(data.word_progress_write['palavra 11'], { lvl: 11, next: 1011 });
      assert.ok(data['vc_session:a1:10:flash']);
      assert.deepEqual(data.vc_deck_order, { a1: 0 });
      assert.equal(store.text('user_custom.json'), '["Sim"]');
    });

    test('a restore replaces and removes documents together and keeps a damaged one aside', async () => {
      const store = await open({ 'app_data.json': 'nonsense', 'user_custom.json': '["old"]', 'review_log.jsonl': '{"n":1}\n' });
      assert.deepEqual(plain(await call(store, 'loadData')), {});
      await call(store, 'replaceDocuments', {
        'app_data.json': '{"restored":true}', 'user_custom.json': '["new"]', 'review_log.jsonl': null,
      });
      assert.equal(store.text('app_data.json'), '{"restored":true}');
      assert.equal(store.text('user_custom.json'), '["new"]');
      assert.equal(store.text('review_log.jsonl'), undefined);
      const kept = store.names().filter((n) => n.startsWith('app_data.json.corrupt-'));
      assert.deepEqual(kept.map((n) => store.text(n)), ['nonsense']);
      // The damage is no longer pending: the next save keeps nothing aside again.
      await call(store, 'saveDeckOrder', { a1: 0 });
      await store.flush();
      assert.equal(store.names().filter((n) => n.includes('.corrupt-')).length, 1);
      assert.deepEqual(JSON.parse(store.text('app_data.json')), { restored: true, vc_deck_order: { a1: 0 } });
    });

    test('a restore lands after the changes started before it and under the ones started after it', async () => {
      const store = await open({}, {}, { delayMs: 2 });
      const before = call(store, 'saveWordProgress', 'Antes', 1, 1);
      const listBefore = call(store, 'savePersonalList', ['antes']);
      const restore = call(store, 'replaceDocuments', { 'app_data.json': '{"restored":true}', 'user_custom.json': '[]' });
      const after = call(store, 'saveWordProgress', 'Depois', 2, 2);
      await Promise.all([before, listBefore, restore, after]);
      assert.deepEqual(JSON.parse(store.text('app_data.json')), { restored: true, word_progress: { Depois: { lvl: 2, next: 2 } } });
      assert.equal(store.text('user_custom.json'), '[]');
    });

    describe('own decks document', () => {
      const deck = (title, items = {}) => ({ _metadata: { titles: { de: title, en: title, fr: title, it: title }, sort: 0 }, items });

      test('absent reads as no decks; each update is one read-modify-write kept in compact JSON', async () => {
        const store = await open({}, {}, { delayMs: 2 });
        assert.deepEqual(plain(await call(store, 'readOwnDecksDocument')), {});
        assert.equal(await call(store, 'isDocumentUnreadable', 'user_decks.json'), false);
        // Overlapping updates each see the one before.
        await Promise.all(['own-a', 'own-b', 'own-c'].map((id) => call(store, 'changeOwnDecks', (decks) => {
          decks[id] = deck(id);
        })));
        const stored = JSON.parse(store.text('user_decks.json'));
        assert.deepEqual(Object.keys(stored), ['own-a', 'own-b', 'own-c']);
        assert.equal(store.text('user_decks.json'), JSON.stringify(stored));
        await call(store, 'saveOwnDecksDocument', { 'own-z': deck('Z', { Olá: { en: 'Hello', lvl: 0, next: 0 } }) });
        assert.deepEqual(plain(await call(store, 'readOwnDecksDocument')), { 'own-z': deck('Z', { Olá: { en: 'Hello', lvl: 0, next: 0 } }) });
      });

      test('a document is refused for its depth only past the deepest one the store writes', async () => {
        const nested = (levels) => '{"own-a":' + '['.repeat(levels - 1) + ']'.repeat(levels - 1) + '}';
        for (const [levels, unreadable] of [[256, false], [257, true]]) {
          const store = await open({ 'user_decks.json': nested(levels) });
          const read = plain(await call(store, 'readOwnDecksDocument'));
          assert.equal(await call(store, 'isDocumentUnreadable', 'user_decks.json'), unreadable, `${levels} levels`);
          assert.deepEqual(read, unreadable ? {} : JSON.parse(nested(levels)), `${levels} levels`);
        }
      });

      test('a change that throws writes nothing', async () => {
        const before = JSON.stringify({ 'own-a': deck('A') });
        const store = await open({ 'user_decks.json': before });
        await assert.rejects(call(store, 'changeOwnDecks', (decks) => {
          decks['own-a'].items.x = {};
          throw new Error('refused');
        }), /refused/);
        assert.equal(store.text('user_decks.json'), before);
      });

      // Damage of every kind reads as no decks, is reported, and survives byte for byte aside.
      for (const [name, text] of [
        ['text that is not JSON', 'this is <b>not</b> JSON {'],
        ['an array', '[{"_metadata":{}}]'],
        ['a bare string', '"own-a"'],
        ['ten megabytes of text', 'x'.repeat(10 * 1024 * 1024)],
        // Reads fine, but writing it back would exhaust the stack on every save.
        ['a deck nested 100,000 levels deep', '{"own-a":{"items":' + '['.repeat(100000) + ']'.repeat(100000) + '}}'],
      ]) {
        test(`${name}: reads as no decks, is reported and is kept aside before the next save`, async () => {
          const store = await open({ 'user_decks.json': text });
          assert.deepEqual(plain(await call(store, 'readOwnDecksDocument')), {});
          assert.equal(await call(store, 'isDocumentUnreadable', 'user_decks.json'), true);
          await call(store, 'changeOwnDecks', (decks) => { decks['own-new'] = deck('Neu'); });
          assert.deepEqual(Object.keys(JSON.parse(store.text('user_decks.json'))), ['own-new']);
          const backups = store.names().filter((n) => n.startsWith('user_decks.json.corrupt-'));
          assert.equal(backups.length, 1);
          assert.equal(store.text(backups[0]), text);
          assert.equal(await call(store, 'isDocumentUnreadable', 'user_decks.json'), false);
        });
      }

      test('resetting all progress keeps the own decks and the personal list', async () => {
        const decks = JSON.stringify({ 'own-a': deck('A', { Olá: { en: 'Hello', lvl: 0, next: 0 } }) });
        const appData = { word_progress: { Olá: { lvl: 3, next: 9 } }, 'vc_session:own-a:10:flash': { cardIds: ['Olá'] } };
        const store = await open({ 'user_decks.json': decks, 'app_data.json': JSON.stringify(appData), 'user_custom.json': '["Olá"]' });
        await call(store, 'resetAllProgress');
        assert.equal(store.text('user_decks.json'), decks);
        assert.equal(store.text('user_custom.json'), '["Olá"]');
        assert.deepEqual(JSON.parse(store.text('app_data.json')), {});
      });
    });

    test('a read issued after a write sees that write, even when started before it finished', async () => {
      const store = await open({}, {}, { delayMs: 2 });
      const saving = call(store, 'saveWordProgress', 'Sim', 2, 7);
      const reading = call(store, 'loadAllWordProgress');
      await saving;
      assert.deepEqual(plain(await reading), { Sim: { lvl: 2, next: 7 } });
    });
  });
}

describe('runtime detection', () => {
  test('the runtime is decided once, when the page starts, and nothing is logged for it', async () => {
    const browser = await loadModules(STORE);
    browser.CommandBridge = makeBridge();
    assert.equal(browser.run('canCallHost')(), false);
    await browser.run('savePersonalList')(['Sim']);
    assert.equal(browser.localStorage.getItem('vc_app_user_custom.json'), '["Sim"]', 'a bridge added later is not used');
    assert.equal(browser.CommandBridge.calls.length, 0);

    const bridge = makeBridge();
    const desktop = await loadModules(STORE, { CommandBridge: bridge });
    assert.equal(desktop.run('canCallHost')(), true);
    await desktop.run('loadPersonalList')();
    await desktop.run('loadPersonalList')();
    assert.deepEqual(bridge.calls.map((c) => c.command), ['read_data_file', 'read_data_file']);
    assert.deepEqual([...browser.logs, ...desktop.logs].filter(([level]) => level === 'log'), []);
  });

  test('the desktop reads and writes through the bridge with bare file names', async () => {
    const store = await RUNTIMES.desktop();
    await call(store, 'savePersonalList', ['Sim']);
    await call(store, 'loadPersonalList');
    assert.deepEqual(store.bridge.calls.map(({ command, args }) => [command, plain(args)]), [
      ['write_data_file', { filename: 'user_custom.json', contents: '["Sim"]' }],
      ['read_data_file', { filename: 'user_custom.json' }],
    ]);
    assert.equal(store.localStorage.length, 0);
  });

  test('the browser keeps the documents under vc_app_ + file name', async () => {
    const store = await RUNTIMES.browser();
    await call(store, 'saveData', { k: 1 });
    await call(store, 'savePersonalList', []);
    assert.deepEqual([...store.localStorage.map.keys()].sort(), ['vc_app_app_data.json', 'vc_app_user_custom.json']);
  });

  test('an empty Web Storage item reads as the default', async () => {
    const store = await RUNTIMES.browser({ 'app_data.json': '', 'user_custom.json': '' });
    assert.deepEqual(plain(await call(store, 'loadData')), {});
    assert.deepEqual(plain(await call(store, 'loadPersonalList')), []);
  });
});

describe('changes of several documents on the desktop', () => {
  const files = {
    'app_data.json': '{"word_progress":{"Sim":{"lvl":2,"next":5}},"other":1}',
    'user_custom.json': '["Sim"]',
    'review_log.jsonl': '{"n":1}\n',
  };
  const operations = {
    restore: (store) => call(store, 'replaceDocuments', { 'app_data.json': '{}', 'user_custom.json': '[]', 'review_log.jsonl': '' }),
    reset: (store) => call(store, 'resetAllProgress'),
  };
  for (const [kind, run] of Object.entries(operations)) {
    test(`a ${kind} is one write_data_files change, and a failed one changes nothing`, async () => {
      const store = await RUNTIMES.desktop(files);
      await run(store);
      const writes = store.bridge.calls.filter((c) => c.command.startsWith('write_data_file'));
      assert.deepEqual(writes.map((c) => [c.command, c.args.kind]), [['write_data_files', kind]]);
      assert.equal(store.text('review_log.jsonl'), '');

      const failing = await RUNTIMES.desktop(files, { vc_streak: '{"count":2}' }, { failWrites: true });
      await assert.rejects(run(failing), /^write: /);
      assert.deepEqual(failing.bridge.files, files);
      assert.equal(failing.localStorage.getItem('vc_streak'), '{"count":2}');
    });
  }

  test('the records a restore or reset changes travel in its change; a start after a crash between the two sets them', async () => {
    const cases = [
      ['restore', (store) => call(store, 'replaceDocuments', { 'app_data.json': '{}' }, { vc_theme: 'light', vc_streak: null }),
        { vc_theme: 'light', vc_streak: null, vc_settings: '{"muted":true}' }],
      ['reset', (store) => call(store, 'resetAllProgress'),
        { vc_theme: 'dark', vc_streak: null, vc_settings: null }],
    ];
    const before = { vc_theme: 'dark', vc_streak: '{"count":4}', vc_settings: '{"muted":true}' };
    const recordsOf = (storage) => Object.fromEntries(Object.keys(before).map((key) => [key, storage.getItem(key)]));
    for (const [kind, run, after] of cases) {
      const store = await RUNTIMES.desktop(files, before);
      await run(store);
      const change = store.bridge.calls.find((c) => c.command === 'write_data_files' && c.args.kind === kind);
      assert.ok(change.args.documents['device_records.json'], `${kind}: the records are part of the one change`);
      assert.deepEqual(recordsOf(store.localStorage), after, kind);
      // The web view had not stored the records when the app was killed: the next start sets them, once.
      const restarted = await RUNTIMES.desktop(store.bridge.files, before);
      assert.equal(await call(restarted, 'finishRecordsChange'), true, kind);
      assert.deepEqual(recordsOf(restarted.localStorage), after, kind);
      assert.equal(await call(restarted, 'finishRecordsChange'), false, `${kind}: a second start changes nothing`);
      // A learner's later choice is not undone by a later start.
      restarted.localStorage.setItem('vc_theme', 'dark');
      const later = await RUNTIMES.desktop(restarted.bridge.files, Object.fromEntries(restarted.localStorage.map));
      assert.equal(await call(later, 'finishRecordsChange'), false, kind);
      assert.equal(later.localStorage.getItem('vc_theme'), 'dark');
    }
    // No change ever made, or a damaged record of one: nothing to set.
    for (const stored of [{}, { 'device_records.json': '{"id":' }, { 'device_records.json': '{"id":7,"records":{}}' }]) {
      const store = await RUNTIMES.desktop(stored, before);
      assert.equal(await call(store, 'finishRecordsChange'), false);
      assert.deepEqual(recordsOf(store.localStorage), before);
    }
  });

  test('the recovery notice is given once; in a plain browser there is none', async () => {
    const store = await RUNTIMES.desktop({}, {}, { recoveryNotice: { kind: 'restore', outcome: 'undone' } });
    assert.deepEqual(plain(await call(store, 'takeStoreRecoveryNotice')), { kind: 'restore', outcome: 'undone' });
    assert.equal(await call(store, 'takeStoreRecoveryNotice'), null);
    const browser = await RUNTIMES.browser();
    assert.equal(await call(browser, 'takeStoreRecoveryNotice'), null);
  });
});

describe('own deck verbs on the desktop: each is one change of every document it touches', () => {
  const deck = (title, items) => ({ _metadata: { titles: { de: title, en: title, fr: title, it: title }, sort: 0 }, items });
  const card = (en) => ({ en, lvl: 0, next: 0 });
  const files = {
    'user_decks.json': JSON.stringify({ 'own-a': deck('A', { Velho: card('old'), Sim: card('yes') }), 'own-b': deck('B', { Outro: card('other') }) }),
    'app_data.json': JSON.stringify({
      word_progress: { Velho: { lvl: 3, next: 9 } },
      'vc_session:own-a:10:flash': { cardIds: ['Velho'], history: [], ignore: [] },
      'vc_session:own-a:5:write': { cardIds: ['Sim'], history: [], ignore: [] },
      'vc_session:own-b:10:flash': { cardIds: ['Outro'], history: [], ignore: [] },
    }),
    'user_custom.json': '["Velho","Sim"]',
  };
  const cases = [
    {
      name: 'deleting a deck takes its sessions along',
      run: (store) => call(store, 'deleteOwnDeck', 'own-a'),
      written: ['app_data.json', 'user_decks.json'],
      check: (store) => {
        assert.deepEqual(Object.keys(JSON.parse(store.text('user_decks.json'))), ['own-b']);
        assert.deepEqual(Object.keys(JSON.parse(store.text('app_data.json'))), ['word_progress', 'vc_session:own-b:10:flash']);
      },
      reported: ['ownDecks'],
    },
    {
      name: 'a card\'s new text takes its progress and its place in the personal list along',
      run: (store) => call(store, 'saveOwnCard', 'own-a', 'Velho', { text: ' Novo ', meanings: { en: 'new' } }),
      written: ['app_data.json', 'user_custom.json', 'user_decks.json'],
      check: (store) => {
        assert.deepEqual(JSON.parse(store.text('user_decks.json'))['own-a'].items, { Novo: { en: 'new', lvl: 0, next: 0 }, Sim: card('yes') });
        assert.deepEqual(JSON.parse(store.text('app_data.json')).word_progress, { Novo: { lvl: 3, next: 9 } });
        assert.equal(store.text('user_custom.json'), '["Novo","Sim"]');
      },
      reported: ['ownDecks', 'personalList'],
    },
  ];
  for (const { name, run, written, check, reported } of cases) {
    test(`${name}; a failed one changes nothing`, async () => {
      const store = await RUNTIMES.desktop(files);
      const heard = [];
      store.ctx.run('onLearnerChange')((change) => heard.push(change.kind));
      await run(store);
      const writes = store.bridge.calls.filter((c) => c.command.startsWith('write_data_file'));
      assert.equal(writes.length, 1, 'one write');
      assert.deepEqual(Object.keys(writes[0].args.documents).filter((doc) => doc !== 'store_journal.jsonl').sort(), written);
      check(store);
      assert.deepEqual(heard, reported);

      const failing = await RUNTIMES.desktop(files, {}, { failWrites: true });
      await assert.rejects(run(failing));
      assert.deepEqual(failing.bridge.files, files);
    });
  }

  test('a card whose text another deck holds too leaves the old progress and the list as they are', async () => {
    const shared = { ...files, 'user_decks.json': JSON.stringify({ 'own-a': deck('A', { Velho: card('old') }), 'own-b': deck('B', { Velho: card('old') }) }) };
    const store = await RUNTIMES.desktop(shared);
    await call(store, 'saveOwnCard', 'own-a', 'Velho', { text: 'Novo', meanings: { en: 'new' } });
    assert.deepEqual(JSON.parse(store.text('app_data.json')).word_progress, { Velho: { lvl: 3, next: 9 }, Novo: { lvl: 3, next: 9 } });
    assert.equal(store.text('user_custom.json'), '["Velho","Sim"]');
  });

  test('a card refused on the stored deck writes nothing and names the reason', async () => {
    const store = await RUNTIMES.desktop(files);
    await assert.rejects(call(store, 'saveOwnCard', 'own-a', 'Velho', { text: 'Sim', meanings: { en: 'yes' } }), (error) => error.cardError === 'duplicate');
    await assert.rejects(call(store, 'saveOwnCard', 'own-gone', null, { text: 'Olá', meanings: { en: 'hi' } }), /is gone/);
    assert.deepEqual(store.bridge.calls.filter((c) => c.command.startsWith('write')), []);
  });
});

describe('the journal of the AppData document on the desktop', () => {
  const APP_DATA = '{"word_progress":{"A":{"lvl":1,"next":1}}}';
  const line = (seq, card, lvl, v = 1) => JSON.stringify({ v, seq, doc: 'app_data.json', path: ['word_progress', card], value: { lvl, next: seq } });
  const header = (seq) => JSON.stringify({ v: 1, checkpoint: seq });
  const cases = [
    ['a last line cut short is left out', `${header(3)}\n${line(4, 'B', 2)}\n${line(5, 'C', 3).slice(0, 30)}`,
      { A: 1, B: 2 }, 5],
    ['a line written twice counts once', `${header(3)}\n${line(4, 'B', 2)}\n${line(4, 'B', 2)}\n`, { A: 1, B: 2 }, 5],
    ['lines the checkpoint already holds are not replayed', `${header(5)}\n${line(4, 'A', 9)}\n${line(6, 'B', 2)}\n`,
      { A: 1, B: 2 }, 7],
    ['a checkpoint newer than every line', `${header(9)}\n`, { A: 1 }, 10],
    ['no journal at all', null, { A: 1 }, 1],
  ];
  for (const [name, journal, expected, nextSeq] of cases) {
    test(`${name}: replayed at start, and the next change follows on`, async () => {
      const files = { 'app_data.json': APP_DATA };
      if (journal !== null) files['store_journal.jsonl'] = journal;
      const store = await RUNTIMES.desktop(files);
      const read = plain(await call(store, 'loadAllWordProgress'));
      assert.deepEqual(Object.fromEntries(Object.entries(read).map(([card, entry]) => [card, entry.lvl])), expected);
      await call(store, 'saveWordProgress', 'Z', 7, 70);
      const appended = store.bridge.calls.filter((c) => c.command === 'append_log_line').map((c) => JSON.parse(c.args.line));
      assert.deepEqual(appended.map((change) => change.seq), [nextSeq]);
      assert.deepEqual(JSON.parse(store.text('app_data.json')).word_progress.Z, { lvl: 7, next: 70 });
    });
  }

  test('a journal from a newer format is kept aside whole, refused with a message, and a fresh one begins', async () => {
    const newer = `${header(3)}\n${line(4, 'B', 2)}\n${line(5, 'C', 3, 3)}\n`;
    const store = await RUNTIMES.desktop({ 'app_data.json': APP_DATA, 'store_journal.jsonl': newer });
    assert.deepEqual(Object.keys(await call(store, 'loadAllWordProgress')), ['A']);
    const kept = store.names().filter((n) => /^store_journal\.jsonl\.newer-\d+$/.test(n));
    assert.deepEqual(kept.map((n) => store.bridge.files[n]), [newer]);
    assert.ok(store.ctx.logs.some(([level, args]) => level === 'warn' && /newer than this version/.test(args.join(' '))));
    await call(store, 'saveWordProgress', 'Z', 7, 70);
    assert.deepEqual(Object.keys(JSON.parse(store.text('app_data.json')).word_progress), ['A', 'Z']);
    assert.deepEqual(store.bridge.files[kept[0]], newer, 'the kept journal is never written to');
  });

  test('a newer journal that cannot be kept aside yet breaks no read, is never appended to, and goes aside with the next change', async () => {
    const newer = `${header(3)}\n${line(4, 'B', 2)}\n${line(5, 'C', 3, 3)}\n`;
    const store = await RUNTIMES.desktop({ 'app_data.json': APP_DATA, 'store_journal.jsonl': newer }, {}, { failWrites: 1 });
    assert.deepEqual(plain(await call(store, 'loadAllWordProgress')), { A: { lvl: 1, next: 1 } });
    assert.equal(store.bridge.files['store_journal.jsonl'], newer, 'the refused journal stays as it was');
    assert.ok(store.ctx.logs.some(([level, args]) => level === 'error' && /could not be kept aside/.test(args.join(' '))));
    await call(store, 'saveWordProgress', 'Z', 7, 70);
    assert.equal(store.bridge.calls.some((c) => c.command === 'append_log_line'), false);
    const kept = store.names().filter((n) => /^store_journal\.jsonl\.newer-\d+$/.test(n));
    assert.deepEqual(kept.map((n) => store.bridge.files[n]), [newer]);
    assert.deepEqual(Object.keys(JSON.parse(store.bridge.files['app_data.json']).word_progress), ['A', 'Z']);
    // From then on the journal is this version's again: a change is one appended line.
    await call(store, 'saveWordProgress', 'Y', 1, 10);
    assert.equal(store.bridge.calls.at(-1).command, 'append_log_line');
    assert.deepEqual(Object.keys(JSON.parse(store.text('app_data.json')).word_progress), ['A', 'Z', 'Y']);
  });

  // The answer's line as the journal gets it, cut after every one of its characters: a start after
  // a crash at that moment finds both the new progress and the new session, or both old ones.
  test('a crash at any point of an answer\'s line leaves its progress and its session together', async () => {
    const before = '{"word_progress":{"A":{"lvl":1,"next":1}},"vc_session:a1:10:flash":{"cardIds":["A","B"],"history":[],"ignore":[]}}';
    const store = await RUNTIMES.desktop({ 'app_data.json': before });
    await call(store, 'saveWordProgress', 'B', 4, 4);
    const journalBefore = store.bridge.files['store_journal.jsonl'];
    const record = { cardIds: ['A', 'B'], history: ['A'], ignore: [] };
    await call(store, 'saveAnswerStep', { deckId: 'a1', limit: 10, mode: 'flash', key: 'A', level: 2, due: 61, session: record });
    const full = store.bridge.files['store_journal.jsonl'];
    assert.equal(full.slice(journalBefore.length).split('\n').length, 2, 'one line');
    const outcomes = new Set();
    for (let cut = journalBefore.length; cut <= full.length; cut++) {
      const restarted = await RUNTIMES.desktop({ 'app_data.json': before, 'store_journal.jsonl': full.slice(0, cut) });
      const data = plain(await call(restarted, 'loadData'));
      const answered = data.word_progress.A.lvl === 2;
      assert.equal(data['vc_session:a1:10:flash'].history.includes('A'), answered, `cut at ${cut}`);
      assert.deepEqual(data.word_progress.B, { lvl: 4, next: 4 }, `cut at ${cut}: the line before stays`);
      outcomes.add(answered);
    }
    assert.deepEqual([...outcomes], [false, true]);
  });

  test('an answer whose line could not be appended changes neither its progress nor its session', async () => {
    const before = '{"vc_session:a1:10:flash":{"cardIds":["A"],"history":[],"ignore":[]}}';
    const store = await RUNTIMES.desktop({ 'app_data.json': before }, {}, { failWrites: 1 });
    const step = { deckId: 'a1', limit: 10, mode: 'flash', key: 'A', level: 1, due: 60, session: { cardIds: ['A'], history: ['A'], ignore: [] } };
    await assert.rejects(call(store, 'saveAnswerStep', step), /Permission denied/);
    assert.deepEqual(plain(await call(store, 'loadData')), JSON.parse(before));
    await call(store, 'saveAnswerStep', step);
    assert.deepEqual(plain(await call(store, 'loadData')), { 'vc_session:a1:10:flash': step.session, word_progress: { A: { lvl: 1, next: 60 } } });
  });

  test('an answer is one appended line; the document is written whole after the set number of changes', async () => {
    const store = await RUNTIMES.desktop({ 'app_data.json': APP_DATA });
    await call(store, 'loadData');
    const before = store.bridge.calls.length;
    await call(store, 'saveWordProgress', 'B', 1, 1);
    assert.deepEqual(store.bridge.calls.slice(before).map((c) => [c.command, c.args.filename]), [['append_log_line', 'store_journal.jsonl']]);
    for (let i = 1; i < CHECKPOINT_AFTER_CHANGES; i++) await call(store, 'saveSession', 'a1', 10, { cardIds: [], history: [String(i)], ignore: [] });
    await store.flush();
    const checkpoints = store.bridge.calls.filter((c) => c.command === 'write_data_files');
    assert.deepEqual(checkpoints.map((c) => c.args.kind), ['checkpoint']);
    assert.equal(store.bridge.files['store_journal.jsonl'], header(CHECKPOINT_AFTER_CHANGES) + '\n');
    const written = JSON.parse(store.bridge.files['app_data.json']);
    assert.deepEqual(written['vc_session:a1:10:flash'].history, [String(CHECKPOINT_AFTER_CHANGES - 1)]);
    assert.deepEqual(written.word_progress.B, { lvl: 1, next: 1 });
  });

  test('a change of several paths is one appended line, read back whole at the next start', async () => {
    const store = await RUNTIMES.desktop({ 'app_data.json': APP_DATA });
    await call(store, 'saveSession', 'a1', 10, { cardIds: ['A'], history: [], ignore: [] });
    const before = store.bridge.calls.length;
    await call(store, 'changeAppData', [
      { path: store.ctx.run('progressPath')('A', 'flash'), value: { lvl: 2, next: 60 } },
      { path: store.ctx.run('sessionPath')('a1', 10), value: { cardIds: ['A'], history: ['A'], ignore: [] } },
    ]);
    assert.deepEqual(store.bridge.calls.slice(before).map((c) => c.command), ['append_log_line']);
    const restarted = await RUNTIMES.desktop(store.bridge.files);
    const data = plain(await call(restarted, 'loadData'));
    assert.deepEqual(data.word_progress, { A: { lvl: 2, next: 60 } });
    assert.deepEqual(data['vc_session:a1:10:flash'].history, ['A']);
  });

  test('the pause before an idle checkpoint grows with what the last one took', async () => {
    // A stand-in clock: timers are recorded, not run; Date.now moves only when a write takes time.
    let now = 1e12;
    const delays = [];
    const bridge = makeBridge({ files: { 'app_data.json': APP_DATA } });
    const request = bridge.request;
    let writeMs = 0;
    bridge.request = async (command, args) => {
      if (command === 'write_data_files') now += writeMs;
      return request(command, args);
    };
    const ctx = await loadModules(STORE, {
      CommandBridge: bridge, localStorage: new MemoryStorage(),
      Date: class extends Date { static now() { return now; } },
      setTimeout: (fn, ms) => { delays.push(ms); return delays.length; },
      clearTimeout: () => {},
    });
    const save = (key) => ctx.run('saveWordProgress')(key, 1, 1);
    await save('B');
    writeMs = 40;  // a small document
    await ctx.run('checkpointStore')();
    await save('C');
    writeMs = 1500;  // years of study on a slow disk
    await ctx.run('checkpointStore')();
    await save('D');
    assert.deepEqual(delays, [1500, 1500, 30000]);
  });

  test('what a caller does to a value it read leaves the held document alone', async () => {
    const store = await RUNTIMES.desktop({ 'app_data.json': APP_DATA });
    // Progress comes as a read-only view of the held map: a change through it fails loudly.
    const read = await call(store, 'loadAllWordProgress');
    const refused = { name: 'TypeError' };
    assert.throws(() => { read.A.lvl = 99; }, refused);
    assert.throws(() => { delete read.A; }, refused);
    assert.throws(() => { read.B = { lvl: 1, next: 1 }; }, refused);
    // Other reads are copies of their own.
    const data = await call(store, 'loadData');
    data.word_progress.A.lvl = 99;
    delete data.word_progress.A;
    assert.deepEqual(plain(await call(store, 'loadAllWordProgress')), { A: { lvl: 1, next: 1 } });
    // The view shows later answers as they are stored.
    await call(store, 'saveWordProgress', 'B', 2, 50, 'flash');
    assert.deepEqual(plain(read), { A: { lvl: 1, next: 1 }, B: { lvl: 2, next: 50 } });
  });
});

describe('the recovery notice as the learner reads it', async () => {
  const ctx = await loadModules([...STORE, 'js/platform/i18n.js', 'js/ui/store-notice.js'], {
    localStorage: new MemoryStorage({ vc_lang: 'en' }),
  });
  const text = ctx.run('storeRecoveryText');
  const cases = [
    [{ kind: 'restore', outcome: 'completed' }, /restore has now been completed/],
    [{ kind: 'restore', outcome: 'undone' }, /restore has been undone/],
    [{ kind: 'reset', outcome: 'completed' }, /reset has now been completed/],
    [{ kind: 'reset', outcome: 'undone' }, /reset has been undone/],
    [{ kind: null, outcome: 'damaged', detail: '.store_transaction.json.corrupt-1700000000' }, /kept in the data folder as “\.store_transaction\.json\.corrupt-1700000000”/],
    [{ kind: 'restore', outcome: 'failed', detail: 'Permission denied' }, /\(Permission denied\)/],
    // A checkpoint finished or undone loses nothing the learner did.
    [{ kind: 'checkpoint', outcome: 'completed' }, null],
    [{ kind: 'restore', outcome: 'something else' }, null],
    [null, null],
  ];
  for (const [notice, expected] of cases) {
    test(JSON.stringify(notice), () => {
      if (expected === null) assert.equal(text(notice), null);
      else assert.match(text(notice), expected);
    });
  }
});

describe('key table and session keys', async () => {
  const ctx = await loadModules(STORE);
  test('the key table and document name', () => {
    assert.equal(ctx.run('RECORD_KEYS.THEME'), 'vc_theme');
    assert.equal(ctx.run('RECORD_KEYS.OLD_PERSONAL_LIST'), 'vc_user_custom');
    assert.deepEqual(plain(ctx.run('APP_DATA_MEMBERS')), {
      FLASH_PROGRESS: 'word_progress', WRITE_PROGRESS: 'word_progress_write', SESSION_PREFIX: 'vc_session:', DECK_ORDER: 'vc_deck_order',
    });
    assert.equal(ctx.run('DATA_FILE'), 'app_data.json');
  });

  const cases = [
    [['a1', 10, 'write'], 'vc_session:a1:10:write'],
    [['a1', 10, 'flash'], 'vc_session:a1:10:flash'],
    [['user_custom', 37, undefined], 'vc_session:user_custom:37:flash'],
    [['smalltalk', 20, ''], 'vc_session:smalltalk:20:flash'],
  ];
  for (const [args, expected] of cases) {
    test(`sessionMember(${args.map((a) => JSON.stringify(a)).join(', ')})`, () => {
      assert.equal(ctx.run('sessionMember')(...args), expected);
    });
  }

  test('only the mode "write" selects the writing progress', async () => {
    const store = await RUNTIMES.browser({
      'app_data.json': '{"word_progress":{"F":{"lvl":1,"next":0}},"word_progress_write":{"W":{"lvl":2,"next":0}}}',
    });
    for (const mode of [undefined, '', 'flash', 'Write', 'anything']) {
      assert.deepEqual(Object.keys(await call(store, 'loadAllWordProgress', mode)), ['F'], String(mode));
    }
    assert.deepEqual(Object.keys(await call(store, 'loadAllWordProgress', 'write')), ['W']);
  });
});

describe('failures', () => {
  test('a failed write reaches the caller with the host text and leaves the document as it was', async () => {
    const store = await RUNTIMES.desktop({ 'app_data.json': '{"a":1}' }, {}, { failWrites: true });
    await assert.rejects(call(store, 'saveWordProgress', 'Sim', 1, 1), (err) => /^(write|append): Permission denied \(os error 13\)$/.test(err));
    await assert.rejects(call(store, 'savePersonalList', ['Sim']));
    assert.equal(store.text('app_data.json'), '{"a":1}');
    assert.deepEqual(plain(await call(store, 'loadAllWordProgress')), {}, 'the page holds nothing of the failed change');
  });

  test('a failed operation does not block the ones queued behind it', async () => {
    const store = await RUNTIMES.desktop({}, {}, { failWrites: 1, delayMs: 1 });
    const failing = call(store, 'saveDeckOrder', { a1: 0 });
    const next = call(store, 'saveSession', 'a1', 10, { cardIds: [] });
    await assert.rejects(failing);
    await next;
    assert.deepEqual(Object.keys(JSON.parse(store.text('app_data.json'))), ['vc_session:a1:10:flash']);
  });

  test('a failed reset write leaves Web Storage untouched', async () => {
    const records = { vc_user_custom: '[]', vc_streak: '{"count":9}', vc_settings: '{}' };
    const store = await RUNTIMES.desktop({ 'app_data.json': '{"word_progress":{}}' }, records, { failWrites: true });
    await assert.rejects(call(store, 'resetAllProgress'));
    assert.deepEqual(Object.fromEntries(store.localStorage.map), records);
    assert.equal(store.text('app_data.json'), '{"word_progress":{}}');
  });

  test('a full Web Storage fails the browser write', async () => {
    const store = await RUNTIMES.browser();
    store.localStorage.setItem = () => { throw new Error('QuotaExceededError'); };
    await assert.rejects(call(store, 'saveData', { a: 1 }), /QuotaExceeded/);
  });

  test('a corrupt document whose backup cannot be written is not overwritten', async () => {
    const store = await RUNTIMES.desktop({ 'app_data.json': 'nonsense' }, {}, { failWrites: true });
    await assert.rejects(call(store, 'saveDeckOrder', { a1: 0 }));
    store.bridge.options.failWrites = false;
    await call(store, 'saveDeckOrder', { a1: 0 });
    await store.flush();
    const backups = store.names().filter((n) => n.includes('.corrupt-'));
    assert.equal(backups.length, 1);
    assert.equal(store.text(backups[0]), 'nonsense');
  });
});
