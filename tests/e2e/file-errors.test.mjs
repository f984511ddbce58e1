// Files that fail on the desktop: the host's error texts for the picked file reach the learner in
// the interface language, the system's own words kept beside them, and nothing is stored.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from '../support/browser.mjs';
import { FAKE_BRIDGE } from './trainer-support.mjs';

let app;
before(async () => { app = await openApp(); });
after(async () => { await app.close(); });

const DECKS = {
  'own-abcdefghij': {
    _metadata: { titles: { de: 'Viagem', en: 'Viagem', fr: 'Viagem', it: 'Viagem' }, sort: 0 },
    items: { 'bom dia': { de: 'guten Morgen', en: 'good morning', lvl: 0, next: 0 } },
  },
};

// A desktop page whose file dialogs pick a file that then fails with the host's failure: its code
// and its text.
async function openDesktopPage(lang, failures) {
  const page = await app.newPage({
    initScripts: [
      { content: `localStorage.setItem('vc_lang', ${JSON.stringify(lang)});` },
      { content: `window.__fakeBridgeOptions = ${JSON.stringify({ files: { 'user_decks.json': JSON.stringify(DECKS) } })};` },
      FAKE_BRIDGE,
      {
        content: `(() => {
          const bridge = window.CommandBridge;
          const failures = ${JSON.stringify(failures)};
          const failure = ([code, message]) => Object.freeze({ code, message, toString: () => message });
          window.CommandBridge = Object.freeze({
            ...bridge,
            request: (command, args) =>
              (command in failures ? Promise.reject(failure(failures[command])) : bridge.request(command, args)),
            invoke: (command, args) =>
              (command in failures ? Promise.reject(failures[command][1]) : bridge.invoke(command, args)),
          });
        })();`,
      },
    ],
  });
  await page.goto(app.url);
  await page.waitForFunction(() => typeof vocanto === 'object' && document.readyState === 'complete');
  return page;
}

describe('a picked file that fails', () => {
  const cases = [
    ['de', 'a list to import that vanished', 'cards', '#transfer-import-new',
      { open_text_file: ['not_found', 'open file: No such file or directory (os error 2)'] },
      'Die Datei ist nicht mehr da: Sie wurde vielleicht verschoben, umbenannt oder gelöscht. (Systemmeldung: No such file or directory (os error 2))'],
    ['fr', 'a backup saved onto a full disk', 'settings', '#backup-save',
      { save_text_file: ['disk_full', 'save file: No space left on device (os error 28)'] },
      'Il n\'y a plus assez de place sur le disque. (message du système\u00a0: No space left on device (os error 28))'],
    ['it', 'a backup to restore that is a folder', 'settings', '#backup-restore',
      { open_text_file: ['not_regular', 'open file: not a regular file'] },
      'È una cartella o un file speciale, non un file normale. Scegli un file.'],
  ];
  for (const [lang, name, route, button, failures, message] of cases) {
    test(`${name} (${lang}) says so in the interface language`, async () => {
      const page = await openDesktopPage(lang, failures);
      await page.evaluate((path) => vocanto.navigate(path), route);
      await page.click(button);
      // The message reaches the learner wherever the screen shows it (its status line, a toast).
      await page.getByText(message, { exact: true }).first().waitFor();
      assert.deepEqual(await page.evaluate(() => JSON.parse(window.__fakeFiles['user_decks.json'])), DECKS);
      assert.deepEqual(await page.evaluate(() => window.__bridgeCalls.filter((c) => c.command === 'write_data_file')), []);
      assert.deepEqual(page.errors, []);
      await page.context().close();
    });
  }
});
