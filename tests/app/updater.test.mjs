// The update check of the real app against a real HTTP server: a copy of the app built with its
// server URL on a loopback port (make test-app builds it and names it in VOCANTO_UPDATES_BIN),
// and the reference update server from tools/ on that port.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startUpdateServer } from '../../tools/update-server.mjs';

// The outcome of the page's last update check (null before the first one finished).
const updateInfo = (driver) => driver.executeAsyncScript(
  "const done = arguments[0]; import('./js/platform/updater.js').then(({ getUpdateInfo }) => done(getUpdateInfo()));",
);

const UPDATES_BIN = process.env.VOCANTO_UPDATES_BIN;
const PORT = Number(process.env.VOCANTO_UPDATE_TEST_PORT || 27815);
const ARTIFACTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../artifacts');
const REFUSAL = 'Command updater_check not allowed by ACL';

// The app support reads the binary from VOCANTO_BIN when it is loaded: point it at the copy.
if (UPDATES_BIN) process.env.VOCANTO_BIN = UPDATES_BIN;
const { launchApp, waitFor } = await import('../support/app.mjs');

const skip = !UPDATES_BIN || !fs.existsSync(UPDATES_BIN)
  ? 'needs the app built against the loopback update server (make test-app)'
  : false;

async function saveScreenshot(driver, name) {
  // Two frames, so what the page just drew has been painted.
  await driver.executeAsyncScript(
    'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
  );
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  fs.writeFileSync(path.join(ARTIFACTS, `${name}.png`), await driver.takeScreenshot(), 'base64');
}

const updateLine = (driver) => driver.executeScript(
  "const line = document.getElementById('settings-update-result');" +
  'return line ? [...line.children].map((child) => child.textContent) : null;',
);

async function openSettingsScreen(driver) {
  await driver.executeScript("vocanto.navigate('settings');");
  await waitFor(() => driver.executeScript(
    "return !document.getElementById('page-settings').classList.contains('hidden') && !!document.getElementById('settings-update-result');",
  ), { message: 'the settings screen' });
}

describe('update check of the real app', { skip }, () => {
  const cleanups = [];
  after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup();
  });

  async function start() {
    const app = await launchApp();
    cleanups.push(async () => { await app.quit(); app.removeData(); });
    return app;
  }
  async function serve(options) {
    const server = await startUpdateServer({ port: PORT, lifetime: 300, ...options });
    cleanups.push(() => server.close());
    return server;
  }

  test('a newer version on the server: the banner at start, and the settings screen shows it', async () => {
    const server = await serve({ version: '1.0.5', url: '/downloads/mac', notes: 'Fehlerbehebungen' });
    const app = await start();
    const { driver } = app;
    const text = await waitFor(() => driver.executeScript(
      "const t = document.querySelector('#update-banner .update-text'); return t && t.textContent;",
    ), { message: 'the update banner' });
    assert.equal(text, 'Update 1.0.5 verfügbar!');
    assert.deepEqual(server.requests, [{
      method: 'GET',
      url: '/api/updates/check?version=1.0.4&target=aarch64-apple-darwin&arch=aarch64',
    }]);
    assert.deepEqual(await updateInfo(driver), {
      available: true, version: '1.0.5', url: '/downloads/mac', notes: 'Fehlerbehebungen',
    });
    await saveScreenshot(driver, 'app-update-banner');

    await openSettingsScreen(driver);
    assert.deepEqual(await updateLine(driver), ['Neue Version 1.0.5 verfügbar!', 'Herunterladen & Installieren']);
    await saveScreenshot(driver, 'app-settings-update-available');
    await server.close();
  });

  test('server down: "Update check failed" with the details; back up, the button finds the app up to date', async () => {
    const app = await start();
    const { driver } = app;
    await waitFor(() => updateInfo(driver).then((info) => info !== null), { message: 'the start-up check' });
    await openSettingsScreen(driver);
    // The refused facility stays in the record; the learner reads why the server could not be
    // asked, with the system's words in brackets.
    const [heading, cause] = await updateLine(driver);
    assert.equal(heading, 'Update-Check fehlgeschlagen');
    assert.match(cause, /^Der Update-Server ist nicht erreichbar\. \(.*127\.0\.0\.1.*\)$/);
    const info = await updateInfo(driver);
    assert.deepEqual({ ...info, cause: info.cause.kind }, {
      error: true, message: REFUSAL, details: JSON.stringify(REFUSAL), cause: 'unreachable',
    });
    assert.equal(await driver.executeScript("return document.querySelectorAll('.update-banner').length;"), 0);
    await saveScreenshot(driver, 'app-settings-update-failed');

    const server = await serve({ version: '1.0.4' });
    await driver.executeScript("document.getElementById('settings-check-updates').click();");
    await waitFor(async () => {
      const line = await updateLine(driver);
      return line && line[0] === 'App ist aktuell';
    }, { message: 'the up-to-date line' });
    assert.equal(server.requests.length, 1);
    assert.equal(await driver.executeScript("return document.getElementById('settings-check-updates').disabled;"), false);
  });
});
