// Sync in Chromium with the fake bridge standing in for the host's sync folder: the Settings
// section (turning sync on and off, the device's name, the other devices, the state line and its
// problems), the learner's changes written as journal entries, and other devices' entries laid
// over the documents, never under a running study session.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openApp, screenshot } from '../support/browser.mjs';

const FAKE_BRIDGE = { path: path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../support/fake-bridge.js') };
const OTHER = 'laptop00000000000000';
const T0 = Date.UTC(2026, 11, 14, 10, 0, 0);

let app;
before(async () => { app = await openApp(); });
after(async () => { await app.close(); });

// One line of the other device's journal.
let otherSeq = 0;
function line(op, fields, ms = T0 + otherSeq * 1000) {
  otherSeq += 1;
  return JSON.stringify({ v: 1, t: ms, c: 0, dev: OTHER, seq: otherSeq, op, ...fields }) + '\n';
}
const answer = (card, right, ms) => line('answer', { deck: 'a1', card, mode: 'flash', right, at: Math.floor(ms / 1000) }, ms);

async function openPage({ sync, files = {}, theme = 'dark', lang = 'en', route = '' } = {}) {
  const page = await app.newPage({
    initScripts: [
      { content: `localStorage.setItem('vc_lang', ${JSON.stringify(lang)}); localStorage.setItem('vc_theme', ${JSON.stringify(theme)});` },
      { content: `window.__fakeBridgeOptions = ${JSON.stringify({ files: { 'store_journal.jsonl': '', ...files }, sync })};` },
      FAKE_BRIDGE,
    ],
  });
  await page.goto(app.url + (route ? '#' + route : ''));
  await page.waitForSelector('#page-decks:not(.hidden), #page-settings:not(.hidden), #page-trainer:not(.hidden)');
  return page;
}

async function openSyncSection(page) {
  await page.evaluate(() => vocanto.navigate('settings'));
  await page.waitForSelector('#page-settings:not(.hidden) .settings-section-sync');
}

// The whole section in view, for a human to look at.
async function photograph(page, name) {
  await page.evaluate(() => document.querySelector('.settings-section-reset').scrollIntoView({ block: 'end' }));
  await screenshot(page, name);
}

const files = (page) => page.evaluate(() => ({ ...window.__fakeFiles }));
const ownJournal = (page) => page.evaluate(() => (window.__fakeSync.own['journal-1.jsonl'] || '')
  .split('\n').filter(Boolean).map((text) => JSON.parse(text)));
const syncNow = (page) => page.evaluate(async () => (await import('./js/platform/sync.js')).syncNow());
const stateText = (page) => page.locator('#sync-state').textContent();

describe('the Settings section', () => {
  test('off, then on through the folder dialog, with the other devices, a new name, and off again', async () => {
    otherSeq = 0;
    const journal = line('deck.create', { deck: 'own-k', titles: { de: 'Küche', en: 'Küche', fr: 'Küche', it: 'Küche' } }) +
      line('card.put', { deck: 'own-k', card: 'a colher', meanings: { en: 'the spoon' } });
    const page = await openPage({
      sync: { chosen: '/home/ana/Sync', devices: { [OTHER]: { name: 'Laptop', files: { 'journal-1.jsonl': journal } } } },
      files: { 'app_data.json': JSON.stringify({ word_progress: { 'Bom dia': { lvl: 2, next: 100 } } }) },
    });
    await openSyncSection(page);
    assert.equal(await page.locator('.sync-off').textContent(),
      'Sync is off. Choose a folder that your sync tool keeps in step on your computers.');
    await page.click('#sync-choose');
    await page.waitForSelector('#sync-state');
    await page.waitForFunction(() => document.getElementById('sync-state').textContent.includes('merged'));
    const shown = await page.evaluate(() => ({
      folder: document.querySelector('.sync-folder').textContent,
      name: document.getElementById('sync-device-name').value,
      devices: [...document.querySelectorAll('.sync-device')].map((item) => item.firstChild.textContent),
      change: document.querySelector('.sync-device-change').textContent.startsWith('last change '),
      state: document.getElementById('sync-state').textContent,
    }));
    assert.deepEqual(shown, {
      folder: 'Folder: /home/ana/Sync', name: 'desk', devices: [`Laptop ID ${OTHER}`], change: true,
      state: '2 changes from other devices merged.',
    });
    // What this device had before it joined went to its snapshot, for the others to build on.
    const snapshot = JSON.parse(await page.evaluate(() => window.__fakeSync.own['snapshot.json']));
    assert.deepEqual(snapshot.entries.map(({ op, card, lvl }) => [op, card, lvl]), [['progress.seed', 'Bom dia', 2]]);
    // The other device's deck is among this device's own decks.
    const decks = JSON.parse((await files(page))['user_decks.json']);
    assert.deepEqual(Object.keys(decks['own-k'].items), ['a colher']);

    await page.fill('#sync-device-name', 'Desktop');
    await page.locator('#sync-device-name').press('Enter');
    await page.waitForFunction(() => document.getElementById('sync-message').textContent === 'Name saved.');
    assert.equal(await page.evaluate(() => window.__fakeSync.name), 'Desktop');
    await photograph(page, 'settings-sync-on-dark');

    await page.click('#sync-off');
    assert.equal(await page.locator('#confirm-message').textContent(),
      'Turn sync off? Everything stays on this computer, and the files in the sync folder stay too.');
    await page.click('#confirm-ok');
    await page.waitForSelector('.sync-off');
    assert.equal(await page.locator('#sync-message').textContent(), 'Sync is off. All your data stays on this computer.');
    assert.equal(await page.evaluate(() => window.__fakeSync.folder), null);
    assert.ok(JSON.parse((await files(page))['user_decks.json'])['own-k'], 'local data stays');
    // With sync off a change writes no entry.
    const before = await ownJournal(page);
    await page.evaluate(async () => (await import('./js/platform/learner-data.js')).savePersonalList(['olá']));
    assert.deepEqual(await ownJournal(page), before);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('a folder that cannot be used, in the interface language; a cancelled dialog changes nothing', async () => {
    const page = await openPage({ lang: 'de', sync: { chosen: { error: '"/media/usb/Sync": the disk is read-only' } } });
    await openSyncSection(page);
    await page.click('#sync-choose');
    await page.waitForFunction(() => document.getElementById('sync-message').textContent !== '');
    assert.equal(await page.locator('#sync-message').textContent(),
      'Dieser Ordner ist nicht nutzbar: das Laufwerk ist schreibgeschützt');
    await page.evaluate(() => { window.__fakeSync.chosen = null; });
    await page.click('#sync-choose');
    assert.equal(await page.locator('.sync-off').count(), 1);
    await page.context().close();
  });

  const problems = [
    ['a full disk', { appendError: '"/s/vocanto-sync/x/journal-1.jsonl": the disk is full' },
      'Sync problem: the disk is full. Learning goes on on this computer.'],
    ['a journal of a newer format', { devices: { [OTHER]: { name: 'Laptop', files: { 'journal-1.jsonl': '{"v":2,"t":1}\n' } } } },
      `Changes from device ${OTHER} use a newer format (2). Update Vocanto to merge them; they are kept until then.`],
    ['files that are not ours', { temporary: 1, conflicts: 2, unknown: 3 },
      'Up to date.Ignored in the folder: 1 unfinished transfers, 2 conflict copies, 3 other files.'],
    ['a journal that is a link, in the interface language',
      { devices: { [OTHER]: { files: { 'journal-1.jsonl': { error: `"/s/vocanto-sync/${OTHER}/journal-1.jsonl": it is a link, and links in the sync folder are not followed` } } } } },
      'Problema di sincronizzazione: è un collegamento, e i collegamenti nella cartella di sincronizzazione non vengono seguiti. Lo studio continua su questo computer.',
      'it'],
  ];
  for (const [name, sync, expected, lang = 'en'] of problems) {
    test(`the state line names ${name}`, async () => {
      const page = await openPage({ lang, sync: { folder: '/s', ...sync } });
      await openSyncSection(page);
      // A change to append makes a full disk show.
      await page.evaluate(async () => (await import('./js/platform/learner-data.js')).savePersonalList(['olá']));
      await syncNow(page);
      await page.waitForFunction((text) => document.getElementById('sync-state')?.textContent === text, expected);
      if (sync.appendError) {
        // In the theme's colour for errors.
        const [color, wrong] = await page.locator('.sync-state-problem').evaluate((e) => {
          const probe = document.createElement('span');
          probe.style.color = 'var(--color-wrong)';
          document.body.append(probe);
          const colors = [getComputedStyle(e).color, getComputedStyle(probe).color];
          probe.remove();
          return colors;
        });
        assert.equal(color, wrong);
        await photograph(page, 'settings-sync-problem-dark');
        // The disk has room again: the waiting entry goes out.
        await page.evaluate(() => { window.__fakeSync.appendError = null; });
        await syncNow(page);
        await page.waitForFunction(() => document.getElementById('sync-state').textContent === 'Up to date.');
        assert.deepEqual((await ownJournal(page)).map((e) => [e.op, e.card]), [['list.put', 'olá']]);
      }
      await page.context().close();
    });
  }

  // A device that wrote lines no app can read, and links planted in the folder: both are named,
  // and the readable entries after the bad lines are merged all the same.
  const unreadable = [
    ['en', 'dark', 'Links in the sync folder are not followed, so what they point to is not synced: ' +
      'vocanto-sync/laptop00000000000000/media, vocanto-sync/phone000000000000000.' +
      'Lines skipped because they could not be read: 3 from Laptop.', 'ID laptop00000000000000'],
    ['de', 'light', 'Verknüpfungen im Sync-Ordner werden nicht verfolgt; worauf sie zeigen, wird nicht synchronisiert: ' +
      'vocanto-sync/laptop00000000000000/media, vocanto-sync/phone000000000000000.' +
      'Übersprungene Zeilen, weil sie nicht lesbar waren: 3 von Laptop.', 'ID laptop00000000000000'],
  ];
  for (const [lang, theme, expected, id] of unreadable) {
    test(`lines skipped and links not followed are named (${lang}, ${theme})`, async () => {
      otherSeq = 0;
      const now = Date.now();
      const journal = answer('Bom dia', true, now - 3000) +
        '{"v":1,"pad":"' + 'x'.repeat(1024 * 1024 + 100) + '"}\n' + // longer than one read
        'not an entry\n' +
        line('answer', { deck: 'a1', card: 'Obrigado', mode: 'flash', right: true, at: 1, dev: 'phone000000000000000' }) +
        answer('Boa tarde', true, now - 1000);
      const page = await openPage({
        lang, theme,
        sync: {
          folder: '/home/ana/Sync',
          devices: { [OTHER]: { name: 'Laptop', files: { 'journal-1.jsonl': journal } } },
          linked: ['laptop00000000000000/media', 'phone000000000000000'],
        },
      });
      await openSyncSection(page);
      await page.waitForFunction((text) => document.getElementById('sync-state')?.textContent === text, expected);
      assert.equal(await page.locator('.sync-device .sync-device-id').textContent(), id);
      assert.equal(await page.locator('.sync-state-problem').count(), 1, 'a link is a problem; skipped lines are told');
      const log = (await files(page))['review_log.jsonl'] || '';
      assert.ok(log.includes('Bom dia') && log.includes('Boa tarde'), 'the answers on both sides of the bad lines');
      assert.ok(!log.includes('Obrigado'), 'a line that claims another device is not merged');
      await photograph(page, `settings-sync-unreadable-${lang}-${theme}`);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }

  test('the light theme', async () => {
    otherSeq = 0;
    const page = await openPage({
      theme: 'light', lang: 'fr',
      sync: { folder: '/home/ana/Sync', devices: { [OTHER]: { name: 'Portable', files: { 'journal-1.jsonl': answer('Bom dia', true, T0) } } } },
    });
    await openSyncSection(page);
    await page.waitForFunction(() => document.getElementById('sync-state')?.textContent === '1 modification d’un autre appareil fusionnée.');
    assert.equal(await page.locator('.sync-folder').textContent(), 'Dossier\u00a0: /home/ana/Sync');
    await photograph(page, 'settings-sync-on-light');
    await page.context().close();
  });
});

describe('changes between devices', () => {
  test('the learner\'s changes become entries of this device', async () => {
    const page = await openPage({ sync: { folder: '/s' } });
    // Sync is on once this device has joined (its snapshot, empty here, is written).
    await page.waitForFunction(() => Boolean(window.__fakeSync.own['snapshot.json']));
    await page.evaluate(async () => {
      const store = { ...(await import('./js/platform/learner-data.js')), ...(await import('./js/platform/own-decks-store.js')) };
      await store.changeOwnDecks((decks) => {
        decks['own-a'] = { _metadata: { titles: { de: 'A', en: 'A', fr: 'A', it: 'A' }, sort: 0 }, items: { 'o pão': { en: 'bread', lvl: 0, next: 0 } } };
      });
      await store.changeOwnDecks((decks) => { delete decks['own-a'].items['o pão']; });
      await store.savePersonalList(['o pão']);
      await store.appendReviewLog('{"t":1765965600,"deck":"a1","card":"Bom dia","mode":"write","right":true,"before":0,"after":1}');
    });
    await page.waitForFunction(() => (window.__fakeSync.own['journal-1.jsonl'] || '').split('\n').length > 5);
    const entries = await ownJournal(page);
    assert.deepEqual(entries.map(({ op, card }) => [op, card]), [
      ['deck.create', undefined], ['card.put', 'o pão'], ['card.delete', 'o pão'], ['list.put', 'o pão'], ['answer', 'Bom dia'],
    ]);
    assert.deepEqual(entries.map((e) => e.seq), [1, 2, 3, 4, 5]);
    assert.ok(entries.every((e, i) => i === 0 || e.t > entries[i - 1].t || (e.t === entries[i - 1].t && e.c > entries[i - 1].c)), 'times only grow');
    assert.deepEqual({ mode: entries[4].mode, right: entries[4].right, at: entries[4].at }, { mode: 'write', right: true, at: 1765965600 });
    await page.context().close();
  });

  test('other devices\' answers, decks and list reach the documents, but wait while a session is on screen', async () => {
    otherSeq = 0;
    const now = Date.now();
    const first = answer('Bom dia', true, now - 60000) +
      line('deck.create', { deck: 'own-k', titles: { de: 'Küche', en: 'Kitchen', fr: 'Cuisine', it: 'Cucina' } }, now - 50000) +
      line('card.put', { deck: 'own-k', card: 'o garfo', meanings: { en: 'the fork' } }, now - 40000) +
      line('list.put', { card: 'Obrigado', meanings: {} }, now - 30000);
    const page = await openPage({ sync: { folder: '/s', devices: { [OTHER]: { name: 'Laptop', files: { 'journal-1.jsonl': first } } } } });
    await page.waitForFunction(() => (window.__fakeFiles['review_log.jsonl'] || '').includes('Bom dia'));
    let stored = await files(page);
    assert.deepEqual(JSON.parse(stored['app_data.json']).word_progress['Bom dia'].lvl, 1);
    assert.deepEqual(JSON.parse(stored['user_custom.json']), ['Obrigado']);
    assert.equal(JSON.parse(stored['review_log.jsonl'].trim()).before, 0);
    // The deck list was drawn again with the new deck.
    await page.waitForFunction(() => document.querySelector('#page-decks').textContent.includes('Kitchen'));
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('vc_streak'))).count, 1);

    // A session on screen: the next answer from the laptop is read but waits.
    await page.evaluate(() => vocanto.navigate('trainer?deck=a1&limit=10'));
    await page.waitForSelector('#page-trainer:not(.hidden) .flashcard');
    await page.evaluate((text) => {
      window.__fakeSync.devices.laptop00000000000000.files['journal-1.jsonl'] += text;
    }, answer('Bom dia', true, now - 20000));
    await syncNow(page);
    stored = await files(page);
    assert.equal(JSON.parse(stored['app_data.json']).word_progress['Bom dia'].lvl, 1, 'not under the running session');
    await page.evaluate(() => vocanto.navigate('decks'));
    await page.waitForFunction(() => JSON.parse(window.__fakeFiles['app_data.json']).word_progress['Bom dia'].lvl === 2);
    // Read once, logged once, even after a later look at the folder.
    await syncNow(page);
    assert.equal((await files(page))['review_log.jsonl'].trim().split('\n').length, 2);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('many answers at once are added to the review log in one change with how far they reach', async () => {
    otherSeq = 0;
    const start = Date.now() - 3600000;
    let journal = '';
    for (let i = 0; i < 60; ++i) journal += answer(`palavra ${i}`, i % 2 === 0, start + i * 1000);
    const page = await openPage({
      sync: { folder: '/s', devices: { [OTHER]: { files: { 'journal-1.jsonl': journal } } } },
      files: { 'review_log.jsonl': '{"t":1765965600,"deck":"a1","card":"Bom dia","mode":"flash","right":true,"before":0,"after":1}' },
    });
    await page.waitForFunction(() => (window.__fakeFiles['review_log.jsonl'] || '').includes('palavra 59'));
    const lines = (await files(page))['review_log.jsonl'].trim().split('\n').map((text) => JSON.parse(text).card);
    assert.deepEqual(lines, ['Bom dia', ...Array.from({ length: 60 }, (_, i) => `palavra ${i}`)]);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('vc_sync_logged'))), { [OTHER]: 60 });
    const calls = await page.evaluate(() => window.__bridgeCalls.map((c) => c.command));
    assert.equal(calls.filter((command) => command === 'append_log_line').length, 0, 'no append per line');
    await syncNow(page);
    assert.equal((await files(page))['review_log.jsonl'].trim().split('\n').length, 61, 'logged once');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('a device with nothing to bring still marks itself joined, and brings nothing merged later as its own', async () => {
    otherSeq = 0;
    const page = await openPage({ sync: { folder: '/s', devices: { [OTHER]: { files: { 'journal-1.jsonl': answer('Bom dia', true, Date.now() - 1000) } } } } });
    await page.waitForFunction(() => (window.__fakeFiles['review_log.jsonl'] || '').includes('Bom dia'));
    const snapshot = JSON.parse(await page.evaluate(() => window.__fakeSync.own['snapshot.json']));
    assert.deepEqual(snapshot, { v: 1, dev: 'thisdevice0000000000', entries: [] });
    // Sync turned on again (as at the next start): this device knows its files and does not join anew.
    await page.evaluate(async () => {
      const sync = await import('./js/platform/sync.js');
      await sync.turnSyncOff();
      window.__fakeSync.folder = '/s';
      await sync.startSync();
    });
    await syncNow(page);
    assert.deepEqual(JSON.parse(await page.evaluate(() => window.__fakeSync.own['snapshot.json'])), snapshot);
    assert.equal(await page.evaluate(() => window.__fakeSync.own['journal-1.jsonl'] || ''), '');
    await page.context().close();
  });

  test('a later start with nothing new writes no document; sync turned on again lays the merged state over them', async () => {
    otherSeq = 0;
    const folder = { [OTHER]: { files: { 'journal-1.jsonl': answer('Bom dia', true, Date.now() - 60000) } } };
    const first = await openPage({ sync: { folder: '/s', devices: folder } });
    await first.waitForFunction(() => (window.__fakeFiles['sync_cache.json'] || '').includes('Bom dia'));
    const kept = await files(first);
    const own = await first.evaluate(() => window.__fakeSync.own);
    await first.context().close();
    // The documents as the last run left them, but with the card's level changed behind the
    // store's back: only a write from the merged state could set it back.
    const appData = JSON.parse(kept['app_data.json']);
    const merged = appData.word_progress['Bom dia'];
    appData.word_progress['Bom dia'] = { ...merged, lvl: merged.lvl + 3 };
    const page = await openPage({
      sync: { folder: '/s', devices: folder, own },
      files: { ...kept, 'app_data.json': JSON.stringify(appData), 'store_journal.jsonl': '' },
    });
    await page.waitForFunction(async () => {
      const view = (await import('./js/platform/sync.js')).getSyncView();
      return view && view.ready && !view.waiting;
    });
    const writes = await page.evaluate(() => window.__bridgeCalls.map((c) => c.command).filter((c) => c.startsWith('write_')));
    assert.deepEqual(writes, [], 'nothing new, nothing written');
    const levelNow = () => page.evaluate(async () => (await (await import('./js/platform/learner-data.js')).loadAllWordProgress('flash'))['Bom dia'].lvl);
    assert.equal(await levelNow(), merged.lvl + 3);
    // Off and on again: whatever the documents went through meanwhile, the merged state is laid over them.
    await page.evaluate(async () => {
      const sync = await import('./js/platform/sync.js');
      await sync.turnSyncOff();
      window.__fakeSync.chosen = '/s';
      await sync.chooseSyncFolder('Sync folder');
    });
    await page.waitForFunction(async (lvl) => (await (await import('./js/platform/learner-data.js')).loadAllWordProgress('flash'))['Bom dia'].lvl === lvl, merged.lvl);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('answers a killed run already logged are not logged again', async () => {
    otherSeq = 0;
    const ms = Date.now() - 60000;
    const journal = answer('Bom dia', true, ms) + answer('Obrigado', true, ms + 1000);
    // The run before was killed after it appended the first answer, before it noted so.
    const first = JSON.stringify({ t: Math.floor(ms / 1000), deck: 'a1', card: 'Bom dia', mode: 'flash', right: true, before: 0, after: 1 });
    const page = await openPage({
      sync: { folder: '/s', devices: { [OTHER]: { files: { 'journal-1.jsonl': journal } } } },
      files: { 'review_log.jsonl': first + '\n' },
    });
    await page.waitForFunction(() => (window.__fakeFiles['review_log.jsonl'] || '').includes('Obrigado'));
    const cards = (await files(page))['review_log.jsonl'].trim().split('\n').map((text) => JSON.parse(text).card);
    assert.deepEqual(cards, ['Bom dia', 'Obrigado']);
    await page.context().close();
  });

  test('a reset on another device drops the progress and history before it; a reset here is an entry for the others', async () => {
    otherSeq = 0;
    const now = Date.now();
    const journal = answer('Bom dia', true, now - 60000) + answer('Obrigado', true, now - 50000) +
      line('reset', {}, now - 40000) + answer('Obrigado', true, now - 30000);
    const page = await openPage({ sync: { folder: '/s', devices: { [OTHER]: { files: { 'journal-1.jsonl': journal } } } } });
    await page.waitForFunction(() => (window.__fakeFiles['review_log.jsonl'] || '').includes('Obrigado'));
    let stored = await files(page);
    assert.deepEqual(stored['review_log.jsonl'].trim().split('\n').map((text) => [JSON.parse(text).card, JSON.parse(text).after]),
      [['Obrigado', 1]]);
    assert.deepEqual(Object.keys(JSON.parse(stored['app_data.json']).word_progress), ['Obrigado']);

    // The learner resets here: an entry, and nothing of before comes back at the next look.
    await page.evaluate(async () => (await import('./js/platform/learner-data.js')).resetAllProgress());
    await page.waitForFunction(() => (window.__fakeSync.own['journal-1.jsonl'] || '').includes('"op":"reset"'));
    await syncNow(page);
    await syncNow(page);
    stored = await files(page);
    assert.equal(stored['review_log.jsonl'], '');
    assert.deepEqual(JSON.parse(stored['app_data.json']).word_progress || {}, {});
    assert.equal(await page.evaluate(() => localStorage.getItem('vc_streak')), JSON.stringify({ count: 0, lastDate: null }));
    // An answer after the reset counts as usual.
    await page.evaluate((text) => { window.__fakeSync.devices.laptop00000000000000.files['journal-1.jsonl'] += text; },
      answer('Bom dia', true, Date.now() + 1000));
    await syncNow(page);
    await page.waitForFunction(() => (window.__fakeFiles['review_log.jsonl'] || '').includes('Bom dia'));
    assert.deepEqual(Object.keys(JSON.parse((await files(page))['app_data.json']).word_progress), ['Bom dia']);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('a backup restored while sync is on turns sync off on this device and says so', async () => {
    otherSeq = 0;
    const journal = answer('Bom dia', true, Date.now() - 60000);
    const page = await openPage({ sync: { folder: '/s', devices: { [OTHER]: { files: { 'journal-1.jsonl': journal } } } } });
    await page.waitForFunction(() => (window.__fakeFiles['review_log.jsonl'] || '').includes('Bom dia'));
    await page.evaluate(async () => (await import('./js/platform/learner-data.js')).replaceDocuments({
      'app_data.json': JSON.stringify({ word_progress: { Adeus: { lvl: 4, next: 1 } } }), 'review_log.jsonl': '',
    }));
    await page.waitForFunction(() => window.__fakeSync.folder === null);
    await syncNow(page);
    const stored = await files(page);
    assert.deepEqual(JSON.parse(stored['app_data.json']), { word_progress: { Adeus: { lvl: 4, next: 1 } } }, 'the restored data stays');
    assert.equal(stored['review_log.jsonl'], '');
    await openSyncSection(page);
    assert.match(await page.locator('#sync-off-state').textContent(), /^Sync was turned off on this computer because a backup was restored/);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('a journal line still on its way is read once it is whole', async () => {
    otherSeq = 0;
    const whole = answer('Bom dia', true, Date.now() - 1000);
    const page = await openPage({ sync: { folder: '/s', devices: { [OTHER]: { files: { 'journal-1.jsonl': whole.slice(0, 30) } } } } });
    await syncNow(page);
    assert.equal((await files(page))['review_log.jsonl'], undefined);
    await page.evaluate((rest) => { window.__fakeSync.devices.laptop00000000000000.files['journal-1.jsonl'] += rest; }, whole.slice(30));
    await syncNow(page);
    await page.waitForFunction(() => (window.__fakeFiles['review_log.jsonl'] || '').includes('Bom dia'));
    const calls = await page.evaluate(() => window.__bridgeCalls.filter((c) => c.command === 'sync_read' && c.args.device !== 'thisdevice0000000000').map((c) => c.args.offset));
    assert.ok(calls.every((offset) => offset === 0), 'a cut line moves no offset');
    await page.context().close();
  });
});

describe('a folder or own files that cannot be used', () => {
  const ME = 'thisdevice0000000000';
  const MISSING = '"/media/usb/Sync": the folder is missing (is its disk attached?)';
  const ownLine = (seq, ms, op, fields) => JSON.stringify({ v: 1, t: ms, c: 0, dev: ME, seq, op, ...fields }) + '\n';
  // An answer as the trainer stores it: the card's progress, then its review-log line.
  const answerHere = (page, card, right, before, after) => page.evaluate(async (a) => {
    const store = await import('./js/platform/learner-data.js');
    const at = Math.floor(Date.now() / 1000);
    await store.saveWordProgress(a.card, a.after, at, 'flash');
    await store.appendReviewLog(JSON.stringify({ t: at, deck: 'a1', card: a.card, mode: 'flash', right: a.right, before: a.before, after: a.after }));
  }, { card, right, before, after });
  const levelOf = (page, card) => page.evaluate(async (key) => (await (await import('./js/platform/learner-data.js')).loadAllWordProgress('flash'))[key].lvl, card);
  const ownAnswers = async (page) => (await ownJournal(page)).filter((e) => e.op === 'answer').map((e) => [e.seq, e.card, e.right, e.before, e.after]);

  // The laptop took "Bom dia" to level 3, and this device has merged it: its documents show 3.
  function synced() {
    otherSeq = 0;
    const ms = Date.now() - 3 * 3600000;
    return {
      devices: { [OTHER]: { name: 'Laptop', files: { 'journal-1.jsonl': answer('Bom dia', true, ms) + answer('Bom dia', true, ms + 1000) + answer('Bom dia', true, ms + 2000) } } },
      own: { 'snapshot.json': JSON.stringify({ v: 1, dev: ME, entries: [] }) },
      files: { 'app_data.json': JSON.stringify({ word_progress: { 'Bom dia': { lvl: 3, next: 0 } } }) },
    };
  }

  test('a folder missing at start: sync stays chosen, the problem is said, and the answers meanwhile are journaled once it is back', async () => {
    const { devices, own, files: documents } = synced();
    const page = await openPage({ lang: 'de', sync: { folder: '/media/usb/Sync', statusError: MISSING, devices, own }, files: documents });
    await openSyncSection(page);
    await page.waitForSelector('#sync-state');
    assert.equal(await page.locator('.sync-folder').textContent(), 'Ordner: /media/usb/Sync');
    assert.equal(await stateText(page),
      'Problem beim Synchronisieren: der Ordner fehlt (ist sein Laufwerk angeschlossen?). Du lernst auf diesem Computer weiter.');
    assert.equal(await page.locator('.sync-off').count(), 0, 'sync is not off');
    await photograph(page, 'settings-sync-missing-dark-de');
    // Two wrong answers while the disk is away.
    await answerHere(page, 'Bom dia', false, 3, 0);
    await answerHere(page, 'Bom dia', false, 0, 0);
    await syncNow(page);
    assert.deepEqual(await ownJournal(page), []);
    // The disk is back: the answers are journaled, after this device's numbers, and no merge sets the card back.
    await page.evaluate(() => { window.__fakeSync.statusError = null; });
    await syncNow(page);
    await page.waitForFunction(() => document.getElementById('sync-state')?.textContent.includes('Änderungen'));
    assert.deepEqual(await ownAnswers(page), [[1, 'Bom dia', false, 3, 0], [2, 'Bom dia', false, 0, 0]]);
    assert.equal(await levelOf(page, 'Bom dia'), 0);
    assert.equal((await files(page))['sync_outbox.jsonl'] || '', '', 'nothing is held any more');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('a folder missing for a whole run: its answers are journaled at the next start, before anything is merged', async () => {
    const { devices, own, files: documents } = synced();
    const first = await openPage({ theme: 'light', lang: 'en', sync: { folder: '/media/usb/Sync', statusError: MISSING, devices, own }, files: documents });
    await openSyncSection(first);
    await first.waitForSelector('#sync-state');
    assert.equal(await stateText(first), 'Sync problem: the folder is missing (is its disk attached?). Learning goes on on this computer.');
    await photograph(first, 'settings-sync-missing-light-en');
    await answerHere(first, 'Bom dia', false, 3, 0);
    await answerHere(first, 'Bom dia', false, 0, 0);
    await first.evaluate(async () => (await import('./js/platform/learner-data.js')).savePersonalList(['olá']));
    const left = await files(first);
    assert.ok(await first.evaluate(() => (window.__fakeFiles['sync_outbox.jsonl'] || '').split('\n').length === 4), 'three changes held');
    await first.context().close();
    // The next start finds the folder; the kept changes go first, and the card stays at 0. A line
    // that names no operation, and one cut short by the kill, get no number.
    left['sync_outbox.jsonl'] += '{"wall":1,"op":"card.fly"}\n{"wall":2,"op":"list.pu';
    const page = await openPage({ sync: { folder: '/media/usb/Sync', devices, own }, files: left });
    await page.waitForFunction(async () => {
      const view = (await import('./js/platform/sync.js')).getSyncView();
      return view && view.ready && !view.waiting;
    });
    assert.deepEqual(await ownAnswers(page), [[1, 'Bom dia', false, 3, 0], [2, 'Bom dia', false, 0, 0]]);
    assert.deepEqual((await ownJournal(page)).map((e) => e.op), ['answer', 'answer', 'list.put']);
    assert.equal(await levelOf(page, 'Bom dia'), 0);
    assert.deepEqual(JSON.parse((await files(page))['user_custom.json']), ['olá']);
    assert.equal((await files(page))['sync_outbox.jsonl'], '');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('entries a full disk held back are written at the next start, each once, even when a killed run had written one', async () => {
    const first = await openPage({ sync: { folder: '/s' } });
    await first.waitForFunction(() => Boolean(window.__fakeSync.own['snapshot.json']));
    await first.evaluate(() => { window.__fakeSync.appendError = '"/s/vocanto-sync/x/journal-1.jsonl": the disk is full'; });
    await first.evaluate(async () => {
      const store = await import('./js/platform/learner-data.js');
      await store.savePersonalList(['adeus']);
      await store.savePersonalList(['adeus', 'olá']);
    });
    await first.waitForFunction(() => (window.__fakeFiles['sync_outbox.jsonl'] || '').split('\n').length === 3);
    const held = (await files(first))['sync_outbox.jsonl'].trim().split('\n').map((text) => JSON.parse(text));
    assert.deepEqual(held.map((e) => [e.seq, e.card]), [[1, 'adeus'], [2, 'olá']], 'numbered, in order');
    const left = await files(first);
    const own = await first.evaluate(() => window.__fakeSync.own);
    await first.context().close();
    // The run was killed after the first append went through, before the outbox was written again.
    own['journal-1.jsonl'] = JSON.stringify(held[0]) + '\n';
    const page = await openPage({ sync: { folder: '/s', own }, files: left });
    await page.waitForFunction(() => window.__fakeFiles['sync_outbox.jsonl'] === '');
    assert.deepEqual((await ownJournal(page)).map((e) => [e.seq, e.card]), [[1, 'adeus'], [2, 'olá']]);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('an own journal that cannot be read is named and read again, never taken for a device that never synced', async () => {
    const ms = Date.now() - 60000;
    const journal = ownLine(1, ms, 'list.put', { card: 'adeus', meanings: {} }) + ownLine(2, ms + 1000, 'list.put', { card: 'obrigado', meanings: {} });
    const page = await openPage({
      sync: {
        folder: '/s', own: { 'journal-1.jsonl': journal },
        readErrors: { [`${ME}/journal-1.jsonl`]: `"/s/vocanto-sync/${ME}/journal-1.jsonl": the folder is read-only for you` },
      },
      files: { 'app_data.json': JSON.stringify({ word_progress: { 'Bom dia': { lvl: 2, next: 0 } } }), 'user_custom.json': '["adeus","obrigado"]' },
    });
    await openSyncSection(page);
    await page.waitForFunction(() => document.getElementById('sync-state')?.textContent ===
      'Sync problem: the folder is read-only for you. Learning goes on on this computer.');
    await page.evaluate(async () => (await import('./js/platform/learner-data.js')).savePersonalList(['adeus', 'obrigado', 'olá']));
    await syncNow(page);
    assert.equal(await page.evaluate(() => 'snapshot.json' in window.__fakeSync.own), false, 'no fresh snapshot');
    assert.equal(await page.evaluate(() => window.__fakeSync.own['journal-1.jsonl']), journal, 'nothing appended meanwhile');
    // Readable again: the change waiting gets the next number.
    await page.evaluate(() => { window.__fakeSync.readErrors = {}; });
    await syncNow(page);
    await page.waitForFunction(() => document.getElementById('sync-state')?.textContent === 'Up to date.');
    assert.deepEqual((await ownJournal(page)).map((e) => [e.seq, e.card]), [[1, 'adeus'], [2, 'obrigado'], [3, 'olá']]);
    assert.equal(await page.evaluate(() => 'snapshot.json' in window.__fakeSync.own), false);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('a folder this device wrote to that holds none of its files is a problem, not a fresh start', async () => {
    // The last run kept that this device had written five entries here.
    const kept = JSON.stringify({ v: 3, folder: '/s', device: ME, seq: 5 });
    const page = await openPage({ sync: { folder: '/s' }, files: { 'sync_cache.json': kept, 'user_custom.json': '["adeus"]' } });
    await openSyncSection(page);
    await page.waitForFunction(() => document.getElementById('sync-state')?.textContent ===
      'Sync problem: this device\'s files are not in the folder (is it the right folder, and is its disk attached?). Learning goes on on this computer.');
    await page.evaluate(async () => (await import('./js/platform/learner-data.js')).savePersonalList(['adeus', 'olá']));
    await syncNow(page);
    assert.deepEqual(await page.evaluate(() => Object.keys(window.__fakeSync.own)), [], 'no snapshot, no journal');
    // The right disk is back with its journal: numbering goes on after it.
    const ms = Date.now() - 60000;
    const journal = [1, 2, 3, 4, 5].map((seq) => ownLine(seq, ms + seq, 'list.put', { card: 'adeus', meanings: {} })).join('');
    await page.evaluate((text) => { window.__fakeSync.own['journal-1.jsonl'] = text; }, journal);
    await syncNow(page);
    await page.waitForFunction(() => document.getElementById('sync-state')?.textContent === 'Up to date.');
    assert.deepEqual((await ownJournal(page)).slice(5).map((e) => [e.seq, e.op, e.card]), [[6, 'list.put', 'olá']]);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('another device\'s clock two days ahead: no last change, due time or study day in the future; its answer keeps the levels it saw', async () => {
    otherSeq = 0;
    const now = Date.now();
    const ahead = now + 2 * 24 * 3600000;
    const journal = answer('Bom dia', true, now - 60000) +
      line('answer', { deck: 'a1', card: 'Bom dia', mode: 'flash', right: false, at: Math.floor(ahead / 1000), before: 0, after: 0 }, ahead);
    const page = await openPage({ sync: { folder: '/s', devices: { [OTHER]: { name: 'Laptop', files: { 'journal-1.jsonl': journal } } } } });
    await page.waitForFunction(() => (window.__fakeFiles['review_log.jsonl'] || '').split('\n').length === 3);
    const stored = await files(page);
    const progress = JSON.parse(stored['app_data.json']).word_progress['Bom dia'];
    assert.equal(progress.lvl, 0);
    assert.ok(progress.next <= Math.ceil(Date.now() / 1000), `due by now, not at ${progress.next}`);
    const log = stored['review_log.jsonl'].trim().split('\n').map((text) => JSON.parse(text));
    // The laptop saw the card at 0 when it was answered there (the merged timeline says 1 → 0).
    assert.deepEqual(log.map((r) => [r.before, r.after]), [[0, 1], [0, 0]]);
    assert.ok(log.every((r) => r.t <= Math.ceil(Date.now() / 1000)), 'no answer after now in the history');
    const today = new Date().toISOString().slice(0, 10);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('vc_streak'))), { count: 1, lastDate: today });
    await openSyncSection(page);
    const shown = await page.evaluate(async () => (await import('./js/platform/sync.js')).getSyncView().devices[0].lastChange);
    assert.ok(shown <= Date.now(), 'the last change is not in the future');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});
