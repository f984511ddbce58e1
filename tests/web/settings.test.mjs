// The settings record without a page: reading over the defaults, saving, and the sound switch.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadModules, MemoryStorage } from '../support/load-scripts.mjs';

// The store keeps the settings record.
const SCRIPTS = ['js/platform/device-records.js', 'js/platform/i18n.js'];

async function load(stored) {
  const localStorage = new MemoryStorage(stored === undefined ? {} : { vc_settings: stored });
  const ctx = await loadModules(SCRIPTS, { localStorage });
  return { ctx, localStorage };
}

const plain = (value) => JSON.parse(JSON.stringify(value));

describe('loadSettings', () => {
  const cases = [
    ['nothing stored', undefined, { muted: false }],
    ['an empty text', '', { muted: false }],
    ['text that is not JSON', '{muted: true', { muted: false }],
    ['JSON null', 'null', { muted: false }],
    ['a JSON array', '[true]', { muted: false }],
    ['a JSON number', '1', { muted: false }],
    ['muted stored', '{"muted":true}', { muted: true }],
    ['only unknown fields', '{"volume":0.3}', { muted: false, volume: 0.3 }],
    ['unknown fields beside muted', '{"muted":true,"extra":{"a":[1]}}', { muted: true, extra: { a: [1] } }],
  ];
  for (const [name, stored, expected] of cases) {
    test(name, async () => assert.deepEqual(plain((await load(stored)).ctx.run('loadSettings()')), expected));
  }

  test('the defaults themselves are never changed by a caller', async () => {
    const { ctx } = await load();
    const settings = ctx.run('loadSettings()');
    settings.muted = true;
    assert.equal(ctx.run('defaultSettings.muted'), false);
    assert.equal(ctx.run('loadSettings().muted'), false);
  });
});

describe('saving and muting', () => {
  test('fields this version does not know survive a toggle and are written back', async () => {
    const { ctx, localStorage } = await load('{"extra":"kept","muted":false}');
    ctx.run('toggleMute()');
    assert.deepEqual(JSON.parse(localStorage.getItem('vc_settings')), { extra: 'kept', muted: true });
    assert.equal(ctx.run('isMuted()'), true);
    ctx.run('toggleMute()');
    assert.equal(ctx.run('isMuted()'), false);
  });

  test('isMuted reads the stored record anew on every call', async () => {
    const { ctx, localStorage } = await load();
    assert.equal(ctx.run('isMuted()'), false);
    localStorage.setItem('vc_settings', '{"muted":true}');
    assert.equal(ctx.run('isMuted()'), true);
    localStorage.removeItem('vc_settings');
    assert.equal(ctx.run('isMuted()'), false);
  });

  test('only a stored true mutes; a text "true" does not', async () => {
    assert.equal((await load('{"muted":"true"}')).ctx.run('isMuted()'), false);
  });

  test('saveSettings stores the JSON text under vc_settings', async () => {
    const { ctx, localStorage } = await load();
    ctx.run('saveSettings({ muted: true, extra: 1 })');
    assert.equal(ctx.run('SETTINGS_KEY'), 'vc_settings');
    assert.equal(localStorage.getItem('vc_settings'), '{"muted":true,"extra":1}');
  });
});
