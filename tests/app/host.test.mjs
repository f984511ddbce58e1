// The real app in a real window: window, private scheme, bridge, storage across restarts, closing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ORIGIN, isRunning, launchApp, waitFor } from '../support/app.mjs';

// The X11 windows whose name is exactly the given title, as "id" strings.
function windowsTitled(title) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  return tree.split('\n')
    .map((line) => line.match(/^\s*(0x[0-9a-f]+) "(.*)":/))
    .filter((match) => match && match[2] === title)
    .map((match) => match[1]);
}

describe('the running app', () => {
  let app;
  before(async () => { app = await launchApp(); });
  after(async () => {
    await app?.quit();
    app?.removeData();
  });

  test('opens a window titled "Vocanto" with a 32 x 32 icon', async () => {
    const [id] = await waitFor(() => {
      const ids = windowsTitled('Vocanto');
      return ids.length ? ids : null;
    }, { message: 'a native window named Vocanto' });
    const icon = execFileSync('xprop', ['-id', id, '_NET_WM_ICON'], { encoding: 'utf8' });
    assert.match(icon, /Icon \(32 x 32\)/);
    assert.equal(await app.driver.getTitle(), 'Vocanto');
  });

  test('loads the start page over the private scheme', async () => {
    assert.equal(await app.driver.getCurrentUrl(), `${ORIGIN}index.html`);
    const answers = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const probe = async (url, method = 'GET') => {
        const response = await fetch(url, { method });
        return { status: response.status, type: response.headers.get('content-type'),
                 length: response.headers.get('content-length'), text: method === 'GET' ? await response.text() : '' };
      };
      Promise.all([probe('js/config.js'), probe('js/config.js', 'HEAD'), probe('no/such/file.mp3'), probe('js/main.js/')])
        .then(done, (error) => done({ error: String(error) }));`);
    assert.ok(Array.isArray(answers), JSON.stringify(answers));
    const [script, head, unknown, slashed] = answers;
    assert.equal(script.status, 200);
    assert.equal(script.type, 'text/javascript');
    assert.match(script.text, /^'use strict';[\s\S]*const SERVER_BASE_URL = '[^']+';/);
    assert.equal(head.status, 200);
    assert.equal(head.type, 'text/javascript');
    assert.equal(Number(head.length), Buffer.byteLength(script.text));
    assert.equal(unknown.type, 'text/html', 'an unknown path is answered with the start page');
    assert.match(unknown.text, /<title>Vocanto<\/title>/);
    assert.equal(slashed.type, 'text/javascript');
  });

  test('runs the module entry and imports a further module over the private scheme', async () => {
    const answer = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const entry = document.querySelector('script[src="js/main.js"]');
      import('./js/ui/router.js')
        .then((router) => done({ type: entry.type, entryRan: typeof window.vocanto.navigate,
                                 sameRouter: router.navigate === window.vocanto.navigate }),
              (error) => done({ error: String(error) }));`);
    assert.deepEqual(answer, { type: 'module', entryRan: 'function', sameRouter: true });
    await waitFor(() => app.driver.executeScript(
      "return !document.getElementById('account-dropdown').classList.contains('hidden');"),
    { message: 'the first route run by the module entry' });
  });

  test('a document written through the bridge lands in the data folder and reads back', async () => {
    const contents = JSON.stringify({ progress: { 'olá': { lvl: 1, next: 60 } } });
    assert.deepEqual(await app.invoke('write_data_file', { filename: 'app_data.json', contents }), { value: null });
    const file = path.join(app.dataDir, 'app_data.json');
    assert.equal(fs.readFileSync(file, 'utf8'), contents);
    assert.deepEqual(await app.invoke('read_data_file', { filename: 'app_data.json' }), { value: contents });
    await waitFor(() => app.output().includes(`[write_data_file] path: "${file}"\n`), { message: 'the log line' });
  });

  test('a document reads back exactly as written, a NUL character and a megabyte included', async () => {
    // The bridge carries any text: a NUL inside a JSON string must not end the text on the way back.
    const large = JSON.stringify({ word_progress: Object.fromEntries(
      Array.from({ length: 20000 }, (_, i) => [`palavra n.º ${i}`, { lvl: i % 9, next: i }])) });
    const texts = [
      ['a NUL character in a JSON string', '{"note":"antes\u0000depois","lvl":1}'],
      ['a megabyte of progress', large],
    ];
    for (const [label, contents] of texts) {
      // Compared in the page: the texts never travel through the driver.
      const result = await app.driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const contents = arguments[0];
        (async () => {
          await window.CommandBridge.invoke('write_data_file', { filename: 'app_data.json', contents });
          const back = await window.CommandBridge.invoke('read_data_file', { filename: 'app_data.json' });
          return { same: back === contents, length: back.length };
        })().then(done, (error) => done({ error: String(error) }));`, contents);
      assert.deepEqual(result, { same: true, length: contents.length }, label);
      assert.equal(fs.readFileSync(path.join(app.dataDir, 'app_data.json'), 'utf8'), contents, label);
    }
  });

  test('the bridge rejects with plain error texts and describes its window', async () => {
    const cases = [
      ['updater_check', {}, /^Command updater_check not allowed by ACL$/],
      ['no_such_command', {}, /^Command no_such_command not found$/],
      ['resize_window', { width: -1, height: 900 }, /resize_window.*"width"/],
      ['read_data_file', { filename: '../escape.json' }, /^path: /],
    ];
    for (const [command, args, pattern] of cases) {
      const answer = await app.invoke(command, args);
      assert.equal(answer.type, 'string', `${command} rejects with a text`);
      assert.match(answer.error, pattern);
    }
    // A lone surrogate has no UTF-8 form: the message is refused, never stored or run cut short.
    // Made in the page, so that no JSON on the way to it can change the text.
    const refusals = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const lone = String.fromCharCode(0xDC00);
      const answer = (command, args) => window.CommandBridge.invoke(command, args).then((value) => ({ value }), (error) => ({ error }));
      Promise.all([
        answer('write_data_file', { filename: 'lone.json', contents: 'a' + lone + 'b' }),
        answer('read_data_file' + lone, { filename: 'app_data.json' }),
      ]).then(done);`);
    assert.deepEqual(refusals, [{ error: 'invalid bridge message' }, { error: 'invalid bridge message' }]);
    assert.equal(fs.existsSync(path.join(app.dataDir, 'lone.json')), false);
    assert.deepEqual(await app.invoke('get_app_version'), { value: '1.0.4' });
    assert.deepEqual(await app.driver.executeScript('return window.CommandBridge.metadata'),
      { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } });
  });

  test('documents travel as request and response bodies on the bridge path, which answers nothing else', async () => {
    // Any command whose arguments carry a text "contents" goes this way: the checks, the errors
    // and a reply given later by a worker (open_url) are those of the message path.
    const posted = [
      ['write_data_file', { filename: '../escape.json', contents: '{}' }, /^path: /],
      ['write_data_file', { filename: 'a.json', contents: 7 }, /write_data_file.*"contents"/],
      ['open_url', { url: 'file:///etc/passwd', contents: 'x' }, /^open: /],
    ];
    for (const [command, args, pattern] of posted) {
      const answer = await app.invoke(command, args);
      assert.equal(answer.type, 'string', `${command} rejects with a text`);
      assert.match(answer.error, pattern);
    }
    assert.deepEqual(await app.invoke('get_app_version', { contents: 'unused' }), { value: '1.0.4' });
    assert.equal(fs.existsSync(path.join(app.dataDir, '..', 'escape.json')), false);

    const document = '{"p\u00e3o":"a\u0000b"}';
    // The request as the bridge script makes it writes the body as it is; requests without the
    // bridge's header, or with a body that is not UTF-8, are refused before any command runs.
    const answers = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const url = arguments[0] + '__bridge';
      const header = JSON.stringify({ cmd: 'write_data_file', args: { filename: 'forged.json' } });
      const probe = async (init) => {
        const response = await fetch(url, init);
        return { status: response.status, outcome: response.headers.get('X-Vocanto-Outcome'), text: await response.text() };
      };
      const posted = JSON.stringify({ cmd: 'write_data_file', args: { filename: 'posted.json' } });
      const read = (filename) => ({ 'X-Vocanto-Message': JSON.stringify({ cmd: 'read_data_file', args: { filename } }) });
      (async () => [
        await probe({ method: 'POST', body: arguments[1], headers: { 'X-Vocanto-Message': posted } }),
        // A document read is a GET with the message alone; its document is the response's body.
        await probe({ headers: read('posted.json') }),
        await probe({ headers: read('missing.json') }),
        await window.CommandBridge.invoke('read_data_file', { filename: 'posted.json' }),
        await probe({ method: 'PUT', body: '{}', headers: { 'X-Vocanto-Message': posted } }),
        await probe({}),
        await probe({ method: 'POST', body: '{}' }),
        await probe({ method: 'POST', body: '{}', headers: { 'X-Vocanto-Message': '{broken' } }),
        await probe({ method: 'POST', body: new Uint8Array([0x7b, 0xe3, 0x7d]), headers: { 'X-Vocanto-Message': header } }),
        await probe({ headers: { 'X-Vocanto-Message': JSON.stringify({ cmd: 'write_data_file', args: { filename: 'forged.json', contents: '{}' } }) } }),
      ])().then(done, (error) => done({ error: String(error) }));`, ORIGIN, document);
    assert.ok(Array.isArray(answers), JSON.stringify(answers));
    const [written, readBack, missing, invoked, put, unsigned, noHeader, broken, notUtf8, getWithContents] = answers;
    assert.deepEqual(written, { status: 200, outcome: 'null', text: '' });
    assert.equal(fs.readFileSync(path.join(app.dataDir, 'posted.json'), 'utf8'), document);
    assert.deepEqual(readBack, { status: 200, outcome: 'text', text: document });
    assert.equal(missing.outcome, 'error');
    assert.equal(invoked, document);
    assert.equal(put.status, 405);
    assert.equal(put.outcome, null);
    for (const refused of [unsigned, noHeader, broken, notUtf8, getWithContents]) {
      assert.deepEqual(refused, { status: 200, outcome: 'error', text: 'invalid bridge message' });
    }
    assert.equal(fs.existsSync(path.join(app.dataDir, 'forged.json')), false);
  });

  test('resize_window sets the size of the main window', async () => {
    assert.deepEqual(await app.invoke('resize_window', { width: 1000, height: 700 }), { value: null });
    await waitFor(async () => {
      const { width, height } = await app.driver.manage().window().getRect();
      return width === 1000 && height === 700;
    }, { message: 'a 1000 x 700 window' });
  });
});

test('Web Storage survives a restart', async () => {
  let app = await launchApp();
  try {
    await app.driver.executeScript("localStorage.setItem('vc_theme', 'light')");
    app = await app.restart();
    assert.equal(await app.driver.executeScript("return localStorage.getItem('vc_theme')"), 'light');
  } finally {
    await app.quit();
    app.removeData();
  }
});

test('closing the window ends the process', async () => {
  const app = await launchApp();
  try {
    assert.ok(isRunning(app.pid));
    await app.driver.close();
    await waitFor(() => !isRunning(app.pid), { message: 'the app process to end' });
  } finally {
    await app.quit();
    app.removeData();
  }
});

test('a restore a crash interrupted after its commit is completed at start and told once', async () => {
  // The data folder as a kill right after the commit leaves it: the record says "committed", the
  // new documents wait in their temporaries, the old ones are still in place.
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'vocanto-app-'));
  const dataDir = path.join(home, 'data', 'com.vocanto.desktop');
  fs.mkdirSync(dataDir, { recursive: true });
  const put = (name, text) => fs.writeFileSync(path.join(dataDir, name), text);
  put('app_data.json', '{"old":true}');
  put('user_decks.json', '{"own-old0000000":{}}');
  put('.app_data.json.1-2-3.tmp', '{"restored":true}');
  put('.store_transaction.json', JSON.stringify({
    v: 1, state: 'committed', kind: 'restore',
    files: [{ name: 'app_data.json', temporary: '.app_data.json.1-2-3.tmp' }, { name: 'user_decks.json', remove: true }],
  }));
  const app = await launchApp({ home });
  try {
    // The page takes the notice at its start and shows it; the host gives it only once.
    await waitFor(() => app.driver.executeScript("return Boolean(document.getElementById('store-notice'))"), { message: 'the notice' });
    const shown = await app.driver.executeScript("const b = document.getElementById('store-notice'); return { kind: b.dataset.kind, outcome: b.dataset.outcome };");
    assert.deepEqual(shown, { kind: 'restore', outcome: 'completed' });
    assert.deepEqual(await app.invoke('take_store_recovery_notice'), { value: null });
    assert.deepEqual(fs.readdirSync(dataDir).filter((name) => name.endsWith('.json')).sort(), ['app_data.json']);
    assert.equal(fs.readFileSync(path.join(dataDir, 'app_data.json'), 'utf8'), '{"restored":true}');

    // The page's own restore: two documents replaced and one emptied in one change.
    const documents = { 'app_data.json': '{"n\u00e3o":1}', 'user_custom.json': '["p\u00e3o"]', 'store_journal.jsonl': '' };
    assert.deepEqual(await app.invoke('write_data_files', { kind: 'restore', documents }), { value: null });
    for (const [name, text] of Object.entries(documents)) {
      assert.equal(fs.readFileSync(path.join(dataDir, name), 'utf8'), text);
    }
    assert.equal(fs.existsSync(path.join(dataDir, '.store_transaction.json')), false);
    const refused = await app.invoke('write_data_files', { kind: 'restore', documents: { '../x.json': '{}' } });
    assert.match(refused.error, /^path: /);
  } finally {
    await app.quit();
    app.removeData();
  }
});
