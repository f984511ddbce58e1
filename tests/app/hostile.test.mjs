// The real app under hostile input: a request that never ends while other commands must answer,
// addresses that must not be opened, stored documents and Web Storage records of the wrong shape
// or not even text, and an update server that offers markup as its version.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startUpdateServer } from '../../tools/update-server.mjs';

// The copy of the app whose update check goes to a loopback port (make test-app builds it).
const UPDATES_BIN = process.env.VOCANTO_UPDATES_BIN;
const UPDATE_PORT = Number(process.env.VOCANTO_UPDATE_TEST_PORT || 27815);
const withUpdateServer = Boolean(UPDATES_BIN && fs.existsSync(UPDATES_BIN));
if (withUpdateServer) process.env.VOCANTO_BIN = UPDATES_BIN;
const { launchApp, processTree, waitFor } = await import('../support/app.mjs');

const HOSTILE_VERSION = '9.9<img src=x onerror="window.__pwned = 1">';

// Runs an async function body in the page and resolves with its result (or {error}).
function inPage(app, body, ...args) {
  return app.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
       .then((value) => done(value === undefined ? null : value), (error) => done({ error: String(error) }));`,
    ...args,
  );
}

// Page errors from the moment of the call on.
const WATCH_ERRORS = `
  window.__errors = [];
  window.addEventListener('error', (event) => window.__errors.push(String(event.message)));
  window.addEventListener('unhandledrejection', (event) => window.__errors.push('rejection: ' + String(event.reason)));`;

async function reloadPage(app) {
  await app.driver.navigate().refresh();
  await waitFor(() => app.driver.executeScript(
    "return document.readyState === 'complete' && typeof window.CommandBridge === 'object' && typeof window.vocanto === 'object';",
  ).catch(() => false), { message: 'the reloaded page' });
  await app.driver.executeScript(WATCH_ERRORS);
}

async function goTo(app, fragment, ready, what) {
  await app.driver.executeScript('vocanto.navigate(arguments[0]);', fragment);
  return waitFor(() => app.driver.executeScript(ready), { message: what });
}

describe('the real app under hostile input', () => {
  let app;
  let updateServer;
  before(async () => {
    if (withUpdateServer) updateServer = await startUpdateServer({ port: UPDATE_PORT, lifetime: 300, version: HOSTILE_VERSION });
    app = await launchApp();
  });
  after(async () => {
    await app?.quit();
    app?.removeData();
    await updateServer?.close();
  });

  test('a version offered by the update server shows as text', { skip: !withUpdateServer && 'needs the loopback update build (make test-app)' }, async () => {
    const text = await waitFor(() => app.driver.executeScript(
      "const t = document.querySelector('#update-banner .update-text'); return t && t.textContent;",
    ), { message: 'the update banner' });
    assert.equal(text, `Update ${HOSTILE_VERSION} verfügbar!`);
    assert.equal(await app.driver.executeScript("return document.querySelectorAll('#update-banner img').length;"), 0);
    assert.equal(await app.driver.executeScript('return typeof window.__pwned;'), 'undefined');
    await updateServer.close();
    updateServer = null;
  });

  test('a request that never gets an answer leaves the other commands and the page answering at once', async () => {
    const sockets = new Set();
    const silent = net.createServer((socket) => {
      sockets.add(socket);
      socket.on('error', () => {});
    });
    await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
    const url = `http://127.0.0.1:${silent.address().port}/never`;
    try {
      await app.driver.executeScript(`
        window.__slow = { settled: false };
        window.CommandBridge.invoke('http_get', { url: arguments[0] }).then(
          (value) => { window.__slow = { settled: true, value }; },
          (error) => { window.__slow = { settled: true, error }; });`, url);
      await waitFor(() => sockets.size > 0, { message: 'the request to reach the silent server' });

      const started = Date.now();
      assert.deepEqual(await app.invoke('get_app_version'), { value: '1.0.4' });
      assert.deepEqual(await app.invoke('write_data_file', { filename: 'user_custom.json', contents: '["já"]' }), { value: null });
      assert.deepEqual(await app.invoke('read_data_file', { filename: 'user_custom.json' }), { value: '["já"]' });
      await goTo(app, 'settings', "return !!document.getElementById('settings-sound-toggle');", 'the settings screen');
      const took = Date.now() - started;
      assert.ok(took < 5000, `three commands and a screen took ${took} ms beside the waiting request`);
      assert.equal(await app.driver.executeScript('return window.__slow.settled;'), false, 'the request still waits');

      // The server gives up: the request ends with the prefix of a failed request.
      for (const socket of sockets) socket.destroy();
      const slow = await waitFor(() => app.driver.executeScript('return window.__slow.settled && window.__slow;'),
        { message: 'the request to end' });
      assert.match(String(slow.error), /^request: /);
    } finally {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => silent.close(resolve));
    }
  });

  test('open_url refuses file:, javascript:, data:, shell text and malformed addresses, and starts nothing', async () => {
    const marker = path.join(app.root, 'opened');
    const urls = [
      'file:///etc/passwd',
      `file://${marker}`,
      'javascript:alert(document.domain)',
      'data:text/html,<script>alert(1)</script>',
      `javascript:void(0);$(touch ${marker})`,
      `$(touch ${marker})`,
      `; touch ${marker}`,
      `\`touch ${marker}\``,
      `| touch ${marker}`,
      `vocanto://app/index.html`,
      // Web addresses that are not well formed: a second address after a line break, a space.
      'https://vocanto.example/faq\nhttps://elsewhere.example/',
      `https://vocanto.example/a b;touch ${marker}`,
    ];
    const before = new Set(processTree(app.pid).slice(1));
    for (const url of urls) {
      const answer = await app.invoke('open_url', { url });
      assert.equal(answer.type, 'string', url);
      assert.match(answer.error, /^open: /, url);
    }
    const started = processTree(app.pid).slice(1).filter((pid) => !before.has(pid));
    assert.deepEqual(started, [], 'no process was started');
    assert.equal(fs.existsSync(marker), false);
  });

  // Each case spoils one or both documents and the two Web Storage records of its own kind.
  const latin1 = (text) => Buffer.from(text, 'latin1');
  const CASES = [
    { name: 'app_data.json is an array', files: { 'app_data.json': '[1,2,3]' },
      storage: { vc_streak: '[]', vc_settings: '"muted"' } },
    { name: 'app_data.json is a number', files: { 'app_data.json': '42' },
      storage: { vc_streak: '{"count":-3,"lastDate":"ontem"}', vc_settings: '[true]' } },
    { name: 'user_custom.json is an object', files: { 'user_custom.json': '{"Olá":1}' },
      storage: { vc_streak: '{broken', vc_settings: 'null' } },
    { name: 'both documents are truncated', files: { 'app_data.json': '{"word_progress":{"Olá":{"lvl":2,"ne', 'user_custom.json': '["Ol' },
      storage: { vc_streak: '"7"', vc_settings: '{"muted":"yes"}' } },
    { name: 'app_data.json is not UTF-8', files: { 'app_data.json': latin1('{"word_progress":{"p\u00e3o":{"lvl":1,"next":0}}}') },
      storage: { vc_streak: '{"count":1e400,"lastDate":"2020-01-01"}', vc_settings: '1' } },
    { name: 'user_custom.json is not UTF-8', files: { 'user_custom.json': latin1('["p\u00e3o","ma\u00e7\u00e3"]') },
      storage: { vc_streak: '{"count":"12"}', vc_settings: '{"muted":{"deep":[1]}}' } },
  ];

  for (const c of CASES) {
    test(`${c.name}: every screen works, the bad document is kept aside and the next save writes a good one`, async () => {
      fs.mkdirSync(app.dataDir, { recursive: true });
      for (const name of fs.readdirSync(app.dataDir)) {
        if (/^(app_data|user_custom)\.json/.test(name)) fs.rmSync(path.join(app.dataDir, name));
      }
      for (const [name, bytes] of Object.entries(c.files)) fs.writeFileSync(path.join(app.dataDir, name), bytes);
      await app.driver.executeScript(
        'for (const [key, value] of Object.entries(arguments[0])) localStorage.setItem(key, value);', c.storage);
      await reloadPage(app);

      // The header's streak badge, the deck list, the statistics and the settings screen draw.
      assert.match(await app.driver.executeScript("return document.querySelector('#streak-badge .streak-num')?.textContent;"), /^\d+$/);
      await goTo(app, 'decks', "return document.querySelectorAll('#deck-list .deck-card').length >= 2;", 'the deck list');
      await goTo(app, 'stats?deck=a1', "return !document.getElementById('page-stats').classList.contains('hidden') && !!document.querySelector('#stats-content .stats-container');", 'the statistics');
      await goTo(app, 'settings', "return !!document.getElementById('settings-sound-toggle') && !!document.getElementById('settings-streak-input');", 'the settings screen');
      assert.match(await app.driver.executeScript("return document.getElementById('settings-streak-input').value;"), /^\d+$/);
      await app.driver.executeScript("document.getElementById('settings-sound-toggle').click();");

      // The trainer shows a card; an answer and a saved word write both documents anew.
      await goTo(app, 'trainer?deck=a1&limit=10&mode=flash',
        "const c = document.getElementById('trainer-content'); return c.dataset.screen === 'flash' && !!c.querySelector('.flashcard');",
        'a flip card');
      const answered = await inPage(app, `
        const trainer = await import('./js/screens/trainer.js');
        const key = trainer.trainerState.currentWord;
        trainer.flipCard();
        await trainer.submitAnswer(true);
        await trainer.addToCustomList();
        // The AppData document is written whole (and the damaged one kept aside) at a checkpoint.
        await (await import('./js/platform/documents.js')).checkpointStore();
        return { key, listed: trainer.trainerState.currentWord };`);
      assert.ok(answered && !answered.error, JSON.stringify(answered));
      assert.deepEqual(await app.driver.executeScript('return window.__errors;'), []);

      const appData = JSON.parse(fs.readFileSync(path.join(app.dataDir, 'app_data.json'), 'utf8'));
      assert.equal(appData.word_progress[answered.key].lvl, 1);
      assert.ok(Object.keys(appData).some((key) => key.startsWith('vc_session:a1:10:flash')));
      const list = JSON.parse(fs.readFileSync(path.join(app.dataDir, 'user_custom.json'), 'utf8'));
      assert.ok(Array.isArray(list) && list.includes(answered.listed), JSON.stringify(list));

      // Each spoiled document is kept byte for byte under its backup name.
      const names = fs.readdirSync(app.dataDir);
      for (const [name, bytes] of Object.entries(c.files)) {
        const backups = names.filter((n) => new RegExp(`^${name.replace('.', '\\.')}\\.corrupt-\\d{10}`).test(n));
        assert.equal(backups.length, 1, `${name}: backups ${JSON.stringify(names)}`);
        assert.deepEqual(fs.readFileSync(path.join(app.dataDir, backups[0])), Buffer.from(bytes));
      }

      // The records were written anew in their proper form.
      const storage = await app.driver.executeScript("return [localStorage.getItem('vc_streak'), localStorage.getItem('vc_settings')];");
      const streak = JSON.parse(storage[0]);
      assert.ok(Number.isInteger(streak.count) && streak.count >= 1 && /^\d{4}-\d{2}-\d{2}$/.test(streak.lastDate), storage[0]);
      assert.equal(typeof JSON.parse(storage[1]).muted, 'boolean', storage[1]);
    });
  }
});
