// The window opens as it was left: size, position and maximised state kept in the XDG state
// folder (never among the learner's documents), fitted to the screen, and the default window
// when the kept file is damaged. The screen under test is 1600 x 1200 with no window manager, so
// the window gets exactly the size and place the app asks for and is never really maximised.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { IDENTIFIER, launchApp, waitFor } from '../support/app.mjs';

function freshHome(kept) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vocanto-window-'));
  if (kept !== undefined) {
    const folder = path.join(root, 'state', IDENTIFIER);
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, 'window.json'), kept);
  }
  return root;
}

const stateFile = (root) => path.join(root, 'state', IDENTIFIER, 'window.json');

async function rectOf(app) {
  const { x, y, width, height } = await app.driver.manage().window().getRect();
  return { x, y, width, height };
}

const CASES = [
  {
    name: 'a kept size and position are restored',
    kept: '{"width":900,"height":650,"maximized":false,"x":40,"y":30}',
    expect: { x: 40, y: 30, width: 900, height: 650 },
  },
  {
    name: 'a kept size larger than the screen is fitted to it',
    kept: '{"width":5000,"height":4000,"maximized":false,"x":0,"y":0}',
    expect: { x: 0, y: 0, width: 1600, height: 1200 },
  },
  {
    name: 'a window kept past the right edge comes back onto the screen',
    kept: '{"width":800,"height":600,"maximized":false,"x":1500,"y":900}',
    expect: { x: 800, y: 600, width: 800, height: 600 },
  },
  { name: 'a damaged file gives the default window', kept: '{"width":900,', expect: { width: 1200, height: 900 } },
  { name: 'no file gives the default window', kept: undefined, expect: { width: 1200, height: 900 } },
];

for (const { name, kept, expect } of CASES) {
  test(name, async () => {
    const root = freshHome(kept);
    const app = await launchApp({ home: root });
    try {
      const rect = await waitFor(async () => {
        const now = await rectOf(app);
        return Object.entries(expect).every(([key, value]) => now[key] === value) && now;
      }, { message: `a window of ${JSON.stringify(expect)}`, timeout: 10000 }).catch(async (error) => {
        throw new Error(`${error.message}; it is ${JSON.stringify(await rectOf(app))}`);
      });
      assert.ok(rect);
    } finally {
      await app.quit();
      app.removeData();
    }
  });
}

test('a resized window is kept in the state folder and opens so at the next start', async () => {
  const root = freshHome('{"width":900,"height":650,"maximized":false,"x":40,"y":30}');
  let app = await launchApp({ home: root });
  try {
    assert.deepEqual(await app.invoke('resize_window', { width: 1000, height: 700 }), { value: null });
    const kept = await waitFor(() => {
      const text = fs.existsSync(stateFile(root)) ? fs.readFileSync(stateFile(root), 'utf8') : '';
      const state = text ? JSON.parse(text) : null;
      return state && state.width === 1000 && state.height === 700 && state;
    }, { message: 'window.json to hold 1000 x 700' });
    assert.deepEqual(kept, { width: 1000, height: 700, maximized: false, x: 40, y: 30 });
    // Nothing of the window's reaches the learner's documents.
    assert.ok(!fs.readdirSync(app.dataDir).some((file) => file.startsWith('window')));

    app = await app.restart();
    await waitFor(async () => {
      const { width, height } = await rectOf(app);
      return width === 1000 && height === 700;
    }, { message: 'the kept 1000 x 700 window after the restart' });
  } finally {
    await app.quit();
    app.removeData();
  }
});
