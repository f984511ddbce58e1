// The update check without a page: version comparison, the request address, resolving download
// paths, and what the check makes of the server's replies.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadModules, makeFakeBridge } from '../support/load-scripts.mjs';

const SCRIPTS = ['js/config.js', 'js/platform/updater.js', 'js/ui/update-banner.js'];
const REFUSAL = 'Command updater_check not allowed by ACL';

// No page: nothing to place a banner into.
const NO_PAGE = { getElementById: () => null, querySelector: () => null };

// The test suite's stand-in for the host's bridge: it refuses the update facility, as the host
// does, and answers http_get with reply (a text, or { error } to fail the command). calls holds
// each command with its arguments exactly as given.
function fakeBridge({ reply, version = '1.0.4', versionError, metadata = {} } = {}) {
  const { bridge } = makeFakeBridge({ httpReplies: { '': reply }, version, versionError, metadata });
  const calls = [];
  return {
    calls,
    metadata: bridge.metadata,
    invoke(command, args) {
      calls.push({ command, args });
      return bridge.invoke(command, args);
    },
    // The page's own way in; it goes through invoke, which a test may replace.
    request(command, args) {
      return this.invoke(command, args);
    },
  };
}

async function load(globals = {}) {
  return await loadModules(SCRIPTS, { document: NO_PAGE, ...globals });
}

// Results are made in another realm: compare them as plain data.
const plain = (value) => (value === null || value === undefined ? value : JSON.parse(JSON.stringify(value)));

describe('compareVersions', async () => {
  const compare = (await load()).run('compareVersions');
  const cases = [
    ['1.0.10', '1.0.9', 1, 'numeric, not textual'],
    ['1.0.9', '1.0.10', -1, 'numeric, the other way'],
    ['1.1', '1.0.4', 1, 'a missing patch counts as 0'],
    ['1.0.4.1', '1.0.4', 0, 'a fourth part is ignored'],
    ['1.0.4', '1.0.4.9', 0, 'a fourth part is ignored on either side'],
    ['1.0.5-rc1', '1.0.4', -1, 'a part with a suffix counts as 0'],
    ['v2.0.0', '1.0.0', -1, 'a part with a letter in front counts as 0'],
    [' 1 . 0 . 5 ', '1.0.4', 1, 'spaces around parts are ignored'],
    ['1..5', '1.0.5', 0, 'an empty part is 0'],
    ['', '0.0.0', 0, 'an empty text is 0.0.0'],
    ['2', '1.9.9', 1, 'a lone major'],
    ['1.0.4', '1.0.4', 0, 'equal'],
  ];
  for (const [a, b, expected, why] of cases) {
    test(`${JSON.stringify(a)} vs ${JSON.stringify(b)} -> ${expected} (${why})`, () => assert.equal(compare(a, b), expected));
  }
});

describe('buildUpdateUrl', () => {
  const base = 'https://vocanto.example/api/updates/check';

  test('the host gives no target or arch: the defaults and the fallback version are used', async () => {
    const ctx = await load({ CommandBridge: fakeBridge() });
    assert.equal(ctx.run('UPDATE_CHECK_URL'), base);
    assert.equal(ctx.run('buildUpdateUrl()'), `${base}?version=1.0.4&target=aarch64-apple-darwin&arch=aarch64`);
  });

  test('metadata target and arch replace the defaults, and every value is URI-component encoded', async () => {
    const bridge = fakeBridge({ version: '1.0.5 beta+1&x', metadata: { target: 'x86_64-unknown-linux-gnu', arch: 'x86 64/ü' } });
    const ctx = await load({ CommandBridge: bridge });
    await ctx.run('getAppVersion()');
    assert.equal(
      ctx.run('buildUpdateUrl()'),
      `${base}?version=1.0.5%20beta%2B1%26x&target=x86_64-unknown-linux-gnu&arch=x86%2064%2F%C3%BC`,
    );
  });

  test('empty metadata members keep the defaults', async () => {
    const ctx = await load({ CommandBridge: fakeBridge({ metadata: { target: '', arch: '' } }) });
    assert.match(ctx.run('buildUpdateUrl()'), /&target=aarch64-apple-darwin&arch=aarch64$/);
  });
});

describe('resolveUrl', async () => {
  const resolve = (await load()).run('resolveUrl');
  const cases = [
    ['https://cdn.example.org/vocanto.dmg', 'https://cdn.example.org/vocanto.dmg'],
    ['http://cdn.example.org/v.dmg', 'http://cdn.example.org/v.dmg'],
    ['/downloads/mac', 'https://vocanto.example/downloads/mac'],
    ['downloads/mac', 'https://vocanto.example/downloads/mac'],
    // Only the lower-case schemes count as full addresses.
    ['HTTPS://cdn.example.org/v.dmg', 'https://vocanto.example/HTTPS://cdn.example.org/v.dmg'],
    ['javascript:alert(1)', 'https://vocanto.example/javascript:alert(1)'],
  ];
  for (const [input, expected] of cases) {
    test(`${input} -> ${expected}`, () => assert.equal(resolve(input), expected));
  }
});

describe('why a check failed, in the learner\'s terms', async () => {
  const cause = (await loadModules(['js/rules/update-failure.js'])).run('updateFailureCause');
  // The texts the host's HTTP client gives, as they reach the page.
  const fromHost = [
    ['request: Could not resolve host: vocanto.example', 'offline', 'Could not resolve host: vocanto.example'],
    ['request: Failed to connect to vocanto.example port 443 after 3 ms: Couldn\'t connect to server', 'unreachable',
      'Failed to connect to vocanto.example port 443 after 3 ms: Couldn\'t connect to server'],
    ['request: Connection timed out after 10001 milliseconds', 'timeout', 'Connection timed out after 10001 milliseconds'],
    ['request: Resolving timed out after 5000 milliseconds', 'timeout', 'Resolving timed out after 5000 milliseconds'],
    ['request: SSL certificate problem: unable to get local issuer certificate', 'secure', 'SSL certificate problem: unable to get local issuer certificate'],
    ['request: Maximum (5) redirects followed', 'network', 'Maximum (5) redirects followed'],
    ['read body: response body is larger than 1048576 bytes', 'reply', 'response body is larger than 1048576 bytes'],
    ['read: Operation timed out after 30000 milliseconds with 512 bytes received', 'timeout', 'Operation timed out after 30000 milliseconds with 512 bytes received'],
  ];
  for (const [text, kind, shown] of fromHost) {
    test(`${text} -> ${kind}`, () => {
      // The page receives a host failure as its code and text.
      assert.deepEqual(plain(cause({ code: 'failed', message: text }, { fromHost: true })), { kind, text: shown });
    });
  }
  test('an error reading the reply is the server\'s answer, with the error\'s own words', () => {
    assert.deepEqual(plain(cause(new TypeError('update reply: version is not a text'), { fromHost: false })),
      { kind: 'reply', text: 'update reply: version is not a text' });
  });
});

describe('checkForUpdate outcomes', () => {
  // A failed check keeps the facility's refusal as its message and details; the cause is what the
  // request to the server itself failed with.
  const failed = (kind, text) => ({ error: true, message: REFUSAL, details: JSON.stringify(REFUSAL), cause: { kind, text } });
  const notJson = (reply) => { try { JSON.parse(reply); } catch (error) { return error.message; } };
  const cases = [
    ['a newer version with url and notes', '{"version":"1.0.5","url":"/downloads/mac","notes":{"de":"Neu"}}',
      { available: true, version: '1.0.5', url: '/downloads/mac', notes: { de: 'Neu' } }],
    ['a newer version without url', '{"version":"1.1.0"}', { available: true, version: '1.1.0' }],
    ['the same version', '{"version":"1.0.4"}', { available: false }],
    ['an older version', '{"version":"1.0.3","url":"/x"}', { available: false }],
    ['version false', '{"version":false}', { available: false }],
    ['version 0', '{"version":0}', { available: false }],
    ['version empty', '{"version":""}', { available: false }],
    ['no version', '{"url":"/downloads/mac"}', { available: false }],
    ['a JSON array', '[1,2]', { available: false }],
    ['a JSON text', '"1.0.5"', { available: false }],
    ['version the number 2', '{"version":2}', failed('reply', 'update reply: version is not a text')],
    ['version an object', '{"version":{"v":"2"}}', failed('reply', 'update reply: version is not a text')],
    ['not JSON', 'Service Unavailable', failed('reply', notJson('Service Unavailable'))],
    ['null', 'null', failed('reply', 'update reply is null')],
    ['an HTML 404 page', '<!DOCTYPE html><html><body><h1>404 Not Found</h1></body></html>',
      failed('reply', notJson('<!DOCTYPE html><html><body><h1>404 Not Found</h1></body></html>'))],
    ['the request failing', { error: 'request: Could not resolve host: vocanto.example' }, failed('offline', 'Could not resolve host: vocanto.example')],
  ];
  for (const [name, reply, expected] of cases) {
    test(name, async () => {
      const bridge = fakeBridge({ reply });
      const ctx = await load({ CommandBridge: bridge });
      assert.equal(ctx.run('getUpdateInfo()'), null);
      await ctx.run('checkForUpdate()');
      assert.deepEqual(plain(ctx.run('getUpdateInfo()')), expected);
    });
  }

  test('asks the facility first, without arguments, then fetches the built address', async () => {
    const bridge = fakeBridge({ reply: '{"version":"1.0.4"}' });
    const ctx = await load({ CommandBridge: bridge });
    await ctx.run('checkForUpdate()');
    assert.deepEqual(plain(bridge.calls), [
      { command: 'get_app_version' },
      { command: 'updater_check' },
      { command: 'http_get', args: { url: 'https://vocanto.example/api/updates/check?version=1.0.4&target=aarch64-apple-darwin&arch=aarch64' } },
    ]);
  });

  test('the console gets the facility warning, and the fallback error when the reply is unusable', async () => {
    const ctx = await load({ CommandBridge: fakeBridge({ reply: 'null' }) });
    await ctx.run('checkForUpdate()');
    const lines = ctx.logs.filter(([, args]) => String(args[0]).startsWith('[updater]'));
    assert.deepEqual(lines.map(([level, args]) => [level, args[0]]), [
      ['warn', '[updater] plugin check failed, trying HTTP:'],
      ['error', '[updater] HTTP fallback also failed:'],
    ]);
    assert.equal(lines[0][1][1], REFUSAL);
  });

  test('1.0.10 is newer than an app at 1.0.9', async () => {
    const ctx = await load({ CommandBridge: fakeBridge({ version: '1.0.9', reply: '{"version":"1.0.10"}' }) });
    await ctx.run('checkForUpdate()');
    assert.equal(ctx.run('getUpdateInfo()').available, true);
  });

  test('a host that cannot report its version: the request carries 1.0.4', async () => {
    const bridge = fakeBridge({ versionError: 'version unknown', reply: '{"version":"1.0.5"}' });
    const ctx = await load({ CommandBridge: bridge });
    await ctx.run('checkForUpdate()');
    assert.match(bridge.calls.find((c) => c.command === 'http_get').args.url, /\?version=1\.0\.4&/);
    assert.equal(await ctx.run('getAppVersion()'), '1.0.4');
    assert.ok(ctx.logs.some(([level, args]) => level === 'error' && args[0] === 'get_app_version failed:'));
  });

  test('a later check replaces the earlier result', async () => {
    const bridge = fakeBridge({ reply: '{"version":"1.0.5"}' });
    const ctx = await load({ CommandBridge: bridge });
    await ctx.run('checkForUpdate()');
    assert.equal(ctx.run('getUpdateInfo()').available, true);
    bridge.invoke = async (command) => {
      if (command === 'http_get') return 'not json';
      throw `Command ${command} not allowed by ACL`;
    };
    await ctx.run('checkForUpdate()');
    assert.equal(ctx.run('getUpdateInfo()').error, true);
  });

  test('outside the desktop host nothing is asked and no result is recorded', async () => {
    const ctx = await load();
    await ctx.run('checkForUpdate()');
    assert.equal(ctx.run('getUpdateInfo()'), null);
  });
});

describe('startUpdate opens web addresses only', () => {
  async function loadWithBase(base, url) {
    // The check finds 1.0.5 with the given download address.
    const bridge = fakeBridge({ reply: JSON.stringify({ version: '1.0.5', url }) });
    const opened = [];
    // config.js is left out so the base address can be chosen.
    const ctx = await loadModules(SCRIPTS.filter((f) => f !== 'js/config.js'), {
      document: NO_PAGE, CommandBridge: bridge, SERVER_BASE_URL: base,
      open: (address) => opened.push(address),
    });
    await ctx.run('checkForUpdate()');
    assert.equal(plain(ctx.run('getUpdateInfo()')).url, url);
    bridge.calls.length = 0;
    return { ctx, bridge, opened };
  }
  const openedUrls = (bridge) => bridge.calls.filter((c) => c.command === 'open_url').map((c) => c.args.url);

  test('a path on the web server opens through open_url', async () => {
    const { ctx, bridge } = await loadWithBase('https://vocanto.example', '/downloads/mac');
    await ctx.run('startUpdate()');
    assert.deepEqual(openedUrls(bridge), ['https://vocanto.example/downloads/mac']);
    assert.equal(bridge.calls[0].command, 'updater_download_and_install');
    assert.equal(ctx.run('_updating'), false);
  });

  test('an address that does not resolve to http or https opens nothing', async () => {
    const { ctx, bridge, opened } = await loadWithBase('file:///srv/www', 'downloads/mac');
    await ctx.run('startUpdate()');
    assert.deepEqual(openedUrls(bridge), []);
    assert.deepEqual(opened, []);
    assert.equal(ctx.run('_updating'), false);
  });

  test('open_url failing falls back to a new browser window', async () => {
    const { ctx, bridge, opened } = await loadWithBase('https://vocanto.example', 'https://cdn.example.org/v.dmg');
    bridge.invoke = async (command) => { throw command === 'open_url' ? 'open: no handler' : `Command ${command} not allowed by ACL`; };
    await ctx.run('startUpdate()');
    assert.deepEqual(opened, ['https://cdn.example.org/v.dmg']);
  });
});
