// Theme: stored choice, root attribute and the toggle's icon.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { MemoryStorage, loadModules } from '../support/load-scripts.mjs';

const MOON = '\u{1F319}';
const SUN = '\u2600\uFE0F';

// A root element that records data-theme and an optional theme button.
async function load(stored, { withButton = true } = {}) {
  const attributes = { 'data-theme': 'dark' };
  const button = { textContent: MOON };
  const document = {
    documentElement: { setAttribute: (name, value) => { attributes[name] = String(value); } },
    getElementById: (id) => (id === 'theme-toggle' && withButton ? button : null),
  };
  const localStorage = new MemoryStorage(stored === undefined ? {} : { vc_theme: stored });
  const ctx = await loadModules(['js/platform/device-records.js', 'js/ui/theme.js'], { localStorage, document });
  const fn = (name) => ctx.run(name);
  return {
    fn, localStorage, button,
    state: () => [attributes['data-theme'], localStorage.getItem('vc_theme'), button.textContent],
  };
}

describe('theme', () => {
  test('first start: dark, stored as "dark", moon on the button', async () => {
    const t = await load();
    assert.equal(t.fn('getTheme')(), 'dark');
    t.fn('initTheme')();
    assert.deepEqual(t.state(), ['dark', 'dark', MOON]);
  });

  const startCases = [
    // [stored, after initTheme: data-theme, stored, icon; after one toggle: data-theme]
    ['dark', ['dark', 'dark', MOON], 'light'],
    ['light', ['light', 'light', SUN], 'dark'],
    ['', ['dark', 'dark', MOON], 'light'],
    ['solarized', ['solarized', 'solarized', SUN], 'dark'],
    ['DARK', ['DARK', 'DARK', SUN], 'dark'],
  ];
  for (const [stored, afterInit, afterToggle] of startCases) {
    test(`stored ${JSON.stringify(stored)}: applied as is, then toggled to ${afterToggle}`, async () => {
      const t = await load(stored);
      t.fn('initTheme')();
      assert.deepEqual(t.state(), afterInit);
      t.fn('toggleTheme')();
      assert.deepEqual(t.state(), [afterToggle, afterToggle, afterToggle === 'dark' ? MOON : SUN]);
    });
  }

  test('two toggles return to the starting theme', async () => {
    const t = await load('light');
    t.fn('initTheme')();
    t.fn('toggleTheme')();
    t.fn('toggleTheme')();
    assert.deepEqual(t.state(), ['light', 'light', SUN]);
  });

  test('the icon follows what is stored, read anew each time', async () => {
    const t = await load('dark');
    t.localStorage.setItem('vc_theme', 'light');
    t.fn('updateThemeIcon')();
    assert.equal(t.button.textContent, SUN);
  });

  test('without a theme button the theme still switches', async () => {
    const t = await load('dark', { withButton: false });
    t.fn('toggleTheme')();
    assert.equal(t.localStorage.getItem('vc_theme'), 'light');
  });
});
