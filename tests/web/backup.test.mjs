// The backup file without a page: what it holds, the check that refuses a bad one before anything
// changes, and what a restore writes back.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadModules } from '../support/load-scripts.mjs';

const ctx = await loadModules(['js/rules/backup-file.js']);
const fn = (name) => ctx.run(name);
const plain = (value) => JSON.parse(JSON.stringify(value));

const NOW = Date.UTC(2026, 11, 15, 16, 30, 5);

const DOCUMENTS = {
  'app_data.json': {
    word_progress: { 'Bom dia': { lvl: 2, next: 1765800000 } },
    word_progress_write: {},
    'vc_session:a1:10:flash': { cardIds: ['Bom dia'], history: [], ignore: [] },
    vc_deck_order: { a1: 0, 'own-abc': 1 },
    something_newer: [1, 2],
  },
  'user_custom.json': ['Bom dia'],
  'user_decks.json': { 'own-abc': { _metadata: { titles: { de: 'Mein' }, sort: 0 }, items: { sim: { en: 'yes', lvl: 0, next: 0 } } } },
  'review_log.jsonl': '{"t":1}\n{"t":2}\n',
};
const STORAGE = { vc_theme: 'light', vc_lang: 'fr', vc_settings: '{"muted":true}', vc_streak: '{"count":4,"lastDate":"2026-12-14"}' };

const good = () => plain(fn('makeBackup')(DOCUMENTS, STORAGE, NOW));

describe('making a backup', () => {
  test('holds every document and record with its format version and time', () => {
    const backup = good();
    assert.equal(backup.format, 'vocanto-backup');
    assert.equal(backup.version, 1);
    assert.equal(backup.created, '2026-12-15T16:30:05.000Z');
    assert.deepEqual(backup.documents, DOCUMENTS);
    assert.deepEqual(backup.storage, { vc_theme: 'light', vc_lang: 'fr', vc_settings: { muted: true }, vc_streak: { count: 4, lastDate: '2026-12-14' } });
  });

  test('what is absent or damaged is stored as absent', () => {
    const backup = plain(fn('makeBackup')({}, { vc_settings: '{broken' }, NOW));
    assert.deepEqual(backup.documents, { 'app_data.json': {}, 'user_custom.json': [], 'user_decks.json': {}, 'review_log.jsonl': null });
    assert.deepEqual(backup.storage, { vc_theme: null, vc_lang: null, vc_settings: null, vc_streak: null });
  });

  test('file names', () => {
    assert.equal(fn('backupFileName')(NOW), 'vocanto-backup-2026-12-15.json');
    const kept = (taken) => fn('beforeRestoreFileName')(NOW, new Set(taken));
    for (const [taken, expected] of [
      [[], 'backup-before-restore-1797352205.json'],
      [['backup-before-restore-1797352204.json'], 'backup-before-restore-1797352205.json'],
      [['backup-before-restore-1797352205.json'], 'backup-before-restore-1797352206.json'],
      [['backup-before-restore-1797352205.json', 'backup-before-restore-1797352206.json'], 'backup-before-restore-1797352207.json'],
    ]) assert.equal(kept(taken), expected, `taken: ${taken}`);
    assert.equal(fn('beforeRestoreFileName')(NOW), 'backup-before-restore-1797352205.json');
  });
});

describe('checking a file before a restore', () => {
  test('a backup made by the app passes, and a restore writes back exactly what it held', () => {
    const checked = fn('checkBackup')(JSON.stringify(good()));
    assert.equal(checked.error, undefined);
    const plan = plain(fn('restorePlan')(checked.backup));
    for (const name of ['app_data.json', 'user_custom.json', 'user_decks.json']) {
      assert.equal(plan.documents[name], JSON.stringify(DOCUMENTS[name]), name);
    }
    assert.equal(plan.documents['review_log.jsonl'], DOCUMENTS['review_log.jsonl']);
    assert.deepEqual(plan.storage, STORAGE);
  });

  test('a backup without a review log or records restores them as absent', () => {
    const backup = plain(fn('makeBackup')({}, {}, NOW));
    delete backup.documents['review_log.jsonl'];
    const plan = plain(fn('restorePlan')(fn('checkBackup')(JSON.stringify(backup)).backup));
    assert.equal(plan.documents['review_log.jsonl'], null);
    assert.deepEqual(plan.storage, { vc_theme: null, vc_lang: null, vc_settings: null, vc_streak: null });
  });

  // Each case changes a good backup; the check must name the problem.
  const broken = [
    ['not JSON', () => '{"format":', { error: 'not_json' }],
    ['empty', () => '', { error: 'not_json' }],
    ['a CSV file', () => 'pt,en\nsim,yes', { error: 'not_json' }],
    ['JSON of another kind', () => '[1,2]', { error: 'not_backup' }],
    ['another format', (b) => { b.format = 'other'; }, { error: 'not_backup' }],
    ['a newer version', (b) => { b.version = 3; }, { error: 'newer_version', version: 3 }],
    ['a version that is no number', (b) => { b.version = '1'; }, { error: 'bad_version' }],
    ['version 0', (b) => { b.version = 0; }, { error: 'bad_version' }],
    ['no time', (b) => { delete b.created; }, { error: 'bad_part', part: 'created' }],
    ['documents missing', (b) => { delete b.documents; }, { error: 'bad_part', part: 'documents' }],
    ['AppData an array', (b) => { b.documents['app_data.json'] = []; }, { error: 'bad_part', part: 'app_data.json' }],
    ['AppData missing', (b) => { delete b.documents['app_data.json']; }, { error: 'bad_part', part: 'app_data.json' }],
    ['a level that is no number', (b) => { b.documents['app_data.json'].word_progress['Bom dia'].lvl = 'x'; },
      { error: 'bad_part', part: 'app_data.json › word_progress' }],
    ['a session without its history', (b) => { delete b.documents['app_data.json']['vc_session:a1:10:flash'].history; },
      { error: 'bad_part', part: 'app_data.json › vc_session:a1:10:flash' }],
    ['a deck order of texts', (b) => { b.documents['app_data.json'].vc_deck_order = { a1: 'top' }; },
      { error: 'bad_part', part: 'app_data.json › vc_deck_order' }],
    ['a personal list of numbers', (b) => { b.documents['user_custom.json'] = [1]; }, { error: 'bad_part', part: 'user_custom.json' }],
    ['an own deck that is a text', (b) => { b.documents['user_decks.json']['own-abc'] = 'x'; },
      { error: 'bad_part', part: 'user_decks.json › own-abc' }],
    ['an own card that is a text', (b) => { b.documents['user_decks.json']['own-abc'].items.sim = 'yes'; },
      { error: 'bad_part', part: 'user_decks.json › own-abc' }],
    ['a review log that is no text', (b) => { b.documents['review_log.jsonl'] = [{}]; }, { error: 'bad_part', part: 'review_log.jsonl' }],
    ['records missing', (b) => { delete b.storage; }, { error: 'bad_part', part: 'storage' }],
    ['an unknown theme', (b) => { b.storage.vc_theme = '<script>'; }, { error: 'bad_part', part: 'vc_theme' }],
    ['an unknown language', (b) => { b.storage.vc_lang = 'pt'; }, { error: 'bad_part', part: 'vc_lang' }],
    ['settings as text', (b) => { b.storage.vc_settings = '{"muted":true}'; }, { error: 'bad_part', part: 'vc_settings' }],
    ['a streak that is a list', (b) => { b.storage.vc_streak = []; }, { error: 'bad_part', part: 'vc_streak' }],
    ['media that is a list', (b) => { b.media = []; }, { error: 'bad_part', part: 'media' }],
    ['media of a deck id that is a path', (b) => { b.media = { '../x': { 'a-1.mp3': 'SUQz' } }; }, { error: 'bad_part', part: 'media › ../x' }],
    ['a deck\'s media that is a list', (b) => { b.media = { 'own-abc': ['SUQz'] }; }, { error: 'bad_part', part: 'media › own-abc' }],
    ['a recording named with a folder', (b) => { b.media = { 'own-abc': { '../a.mp3': 'SUQz' } }; }, { error: 'bad_part', part: 'media › own-abc › ../a.mp3' }],
    ['a recording that is no sound', (b) => { b.media = { 'own-abc': { 'a-1.exe': 'SUQz' } }; }, { error: 'bad_part', part: 'media › own-abc › a-1.exe' }],
    ['a recording that is not base64', (b) => { b.media = { 'own-abc': { 'a-1.mp3': 'SUQ' } }; }, { error: 'bad_part', part: 'media › own-abc › a-1.mp3' }],
    ['a recording that is a number', (b) => { b.media = { 'own-abc': { 'a-1.mp3': 7 } }; }, { error: 'bad_part', part: 'media › own-abc › a-1.mp3' }],
  ];
  for (const [name, change, expected] of broken) {
    test(`refuses ${name}`, () => {
      const backup = good();
      const changed = change(backup);
      const text = typeof changed === 'string' ? changed : JSON.stringify(backup);
      assert.deepEqual(plain(fn('checkBackup')(text)), expected);
    });
  }
});

describe('recordings in a backup', () => {
  const DECKS = {
    'own-abc': { items: {
      sim: { en: 'yes', recording: 'sim-0000abcd.mp3' },
      'não': { en: 'no', recording: 'nao-0000abcd.ogg' },
      'sim!': { en: 'yes!', recording: 'sim-0000abcd.mp3' },
      bom: { en: 'good', recording: '../../etc/passwd' },
      mau: { en: 'bad' },
    } },
    'own-none': { items: { ola: { en: 'hi' } } },
    '../x': { items: { a: { recording: 'a-1.mp3' } } },
    'own-bad': 'not a deck',
  };
  const MEDIA = { 'own-abc': { 'sim-0000abcd.mp3': 'SUQzIHNpbQ==', 'nao-0000abcd.ogg': 'T2dnUw==' } };

  test('the files a backup reads are those the cards name, once each, in decks with a safe id', () => {
    assert.deepEqual(plain(fn('backupRecordingNames')(DECKS)), { 'own-abc': ['nao-0000abcd.ogg', 'sim-0000abcd.mp3'] });
    assert.deepEqual(plain(fn('backupRecordingNames')(null)), {});
  });

  test('a backup with recordings is version 2 and gives them back to the restore', () => {
    const backup = plain(fn('makeBackup')(DOCUMENTS, STORAGE, NOW, { ...MEDIA, 'own-none': {} }));
    assert.equal(backup.version, 2);
    assert.deepEqual(backup.media, MEDIA, 'a deck whose files were all gone is left out');
    const checked = fn('checkBackup')(JSON.stringify(backup));
    assert.equal(checked.error, undefined);
    assert.deepEqual(plain(fn('restorePlan')(checked.backup).media), MEDIA);
  });

  test('a backup without recordings stays version 1 without a media part, and restores none', () => {
    for (const media of [undefined, {}, { 'own-abc': {} }]) {
      const backup = plain(fn('makeBackup')(DOCUMENTS, STORAGE, NOW, media));
      assert.equal(backup.version, 1);
      assert.equal('media' in backup, false);
    }
    const older = { format: 'vocanto-backup', version: 1, created: '2026-01-02T03:04:05.000Z', documents: DOCUMENTS, storage: {} };
    assert.deepEqual(plain(fn('restorePlan')(fn('checkBackup')(JSON.stringify(older)).backup).media), {});
  });
});
