// The page's bridge client as the host injects it (the script the host builds from the page's
// file, printed by the bridge dump), run against a stand-in web view: which way each request
// travels, and how values and failures reach the page. Run by ctest.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import vm from 'node:vm';

const SCRIPT = execFileSync(process.env.VOCANTO_BRIDGE_DUMP, ['--bridge-script', process.env.VOCANTO_BRIDGE_CLIENT],
  { encoding: 'utf8' });

// A web view whose script messages and private-scheme requests the test answers: `onMessage` and
// `onFetch` return what the host would (a value, or for a request a Response).
function webView({ onMessage = () => null, onFetch = () => new Response('', { headers: { 'X-Vocanto-Outcome': 'null' } }) } = {}) {
  const seen = { messages: [], requests: [] };
  const window = {
    webkit: { messageHandlers: { vocanto: { postMessage: async (message) => { seen.messages.push(message); return onMessage(message); } } } },
    fetch: async (url, init) => {
      const body = init.body instanceof Uint8Array ? new TextDecoder().decode(init.body) : init.body;
      seen.requests.push({ url, method: init.method, message: JSON.parse(init.headers['X-Vocanto-Message']), body });
      return onFetch(url, init);
    },
  };
  const context = vm.createContext({ window, TextEncoder, Promise, Object, JSON, String, Set, Uint8Array });
  vm.runInContext(SCRIPT, context);
  return { bridge: window.CommandBridge, seen };
}

const outcome = (kind, text, code) =>
  new Response(text, { headers: { 'X-Vocanto-Outcome': kind, ...(code ? { 'X-Vocanto-Failure': code } : {}) } });
const rejection = (promise) => promise.then(() => assert.fail('resolved'), (reason) => reason);

describe('the bridge client', () => {
  test('describes its window and is there only where the host listens', () => {
    const { bridge } = webView();
    assert.deepEqual(JSON.parse(JSON.stringify(bridge.metadata)),
      { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } });
    assert.ok(Object.isFrozen(bridge));
    const bare = vm.createContext({ window: {} });
    vm.runInContext(SCRIPT, bare);
    assert.equal(bare.window.CommandBridge, undefined);
  });

  test('sends each request the way its arguments call for', async () => {
    const { bridge, seen } = webView({ onFetch: () => outcome('text', 'read back') });
    await bridge.invoke('get_app_version');
    await bridge.invoke('open_url', { url: 'https://vocanto.example/' });
    const lone = 'a' + String.fromCharCode(0xdc00);
    await bridge.invoke('write_data_file', { filename: 'x.json', contents: lone });
    assert.deepEqual(JSON.parse(JSON.stringify(seen.messages)), [
      { cmd: 'get_app_version', args: null },
      { cmd: 'open_url', args: { url: 'https://vocanto.example/' } },
      // No UTF-8 form: as a message, which the host refuses.
      { cmd: 'write_data_file', args: { filename: 'x.json', contents: lone } },
    ]);

    assert.equal(await bridge.invoke('read_data_file', { filename: 'app_data.json' }), 'read back');
    assert.equal(await bridge.invoke('sync_read', { device: 'd', file: 'journal-1.jsonl', offset: 0 }), 'read back');
    await bridge.invoke('write_data_file', { filename: 'app_data.json', contents: '{"pão":1}' });
    await bridge.invoke('write_data_files', { kind: 'checkpoint', documents: { 'a.json': 'ã', 'gone.json': null, 'b.json': '{}' } });
    assert.deepEqual(seen.requests.map(({ url, method, message, body }) => [url, method, message, body]), [
      ['app://host/__bridge', 'GET', { cmd: 'read_data_file', args: { filename: 'app_data.json' } }, undefined],
      ['app://host/__bridge', 'GET', { cmd: 'sync_read', args: { device: 'd', file: 'journal-1.jsonl', offset: 0 } }, undefined],
      ['app://host/__bridge', 'POST', { cmd: 'write_data_file', args: { filename: 'app_data.json' } }, '{"pão":1}'],
      ['app://host/__bridge', 'POST', { cmd: 'write_data_files', args: { kind: 'checkpoint' },
        documentParts: [['a.json', 2], ['gone.json', null], ['b.json', 2]] }, 'ã{}'],
    ]);
  });

  test('fails invoke with the text alone and request with the code beside it, however the failure came', async () => {
    const cases = [
      ['a script message', { onMessage: () => ({ code: 'unknown_command', message: 'Command x not found' }) },
        ['x', {}], 'unknown_command', 'Command x not found'],
      ['a response', { onFetch: () => outcome('error', 'read: No such file or directory (os error 2)', 'not_found') },
        ['read_data_file', { filename: 'gone.json' }], 'not_found', 'read: No such file or directory (os error 2)'],
      ['a response without a code', { onFetch: () => outcome('error', 'write: refused') },
        ['write_data_file', { filename: 'a.json', contents: '{}' }], 'failed', 'write: refused'],
      ['a response the host never gives', { onFetch: () => new Response('?') },
        ['read_data_file', { filename: 'a.json' }], 'invalid_message', 'invalid bridge reply'],
      ['the web view itself', { onMessage: () => { throw new Error('the handler went away'); } },
        ['get_app_version'], 'failed', 'the handler went away'],
    ];
    for (const [how, host, call, code, message] of cases) {
      const { bridge } = webView(host);
      assert.equal(await rejection(bridge.invoke(...call)), message, how);
      const failure = await rejection(bridge.request(...call));
      assert.deepEqual({ code: failure.code, message: failure.message }, { code, message }, how);
      assert.equal(String(failure), message, how);
      assert.ok(Object.isFrozen(failure), how);
    }
  });
});
