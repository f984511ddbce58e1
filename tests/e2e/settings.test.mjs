// The settings screen in Chromium with the fake bridge: the update line in its four states, the
// check button, the reset of all data, the streak field, the sound switch, and screenshots (the
// sync section has tests of its own, in sync.test.mjs).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openApp, screenshot } from '../support/browser.mjs';

const FAKE_BRIDGE = { path: path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../support/fake-bridge.js') };
const CHECK_URL = 'https://vocanto.example/api/updates/check';
const REFUSAL = 'Command updater_check not allowed by ACL';

let app;
before(async () => { app = await openApp(); });
after(async () => { await app.close(); });

const storeInit = (entries) => ({ content: `Object.entries(${JSON.stringify(entries)}).forEach(([k, v]) => localStorage.setItem(k, v));` });
const bridgeInit = (options) => [{ content: `window.__fakeBridgeOptions = ${JSON.stringify(options)};` }, FAKE_BRIDGE];

// Opens the app in English (unless told otherwise) and goes to the settings screen once the
// start-up update check, if any, has finished, so the screen shows its result.
async function openSettings({ bridge, storage = {}, theme = 'dark', lang = 'en' } = {}) {
  const initScripts = [storeInit({ vc_lang: lang, vc_theme: theme, ...storage })];
  if (bridge) initScripts.push(...bridgeInit(bridge));
  const page = await app.newPage({ initScripts });
  await page.goto(app.url);
  await page.waitForFunction(() => !document.getElementById('account-dropdown').classList.contains('hidden'));
  if (bridge) {
    await page.evaluate(async () => { window.__updater = await import('./js/platform/updater.js'); });
    await page.waitForFunction(() => window.__updater.getUpdateInfo() !== null);
  }
  await page.evaluate(() => vocanto.navigate('settings'));
  await page.waitForSelector('#page-settings:not(.hidden) .settings-container');
  return page;
}

const updateLine = (page) => page.evaluate(() => {
  const line = document.getElementById('settings-update-result');
  return [...line.children].map((child) => ({
    className: child.className.split(' ').pop(),
    text: child.textContent,
    color: getComputedStyle(child).color,
  }));
});
const cssColor = (page, token) => page.evaluate((name) => {
  const probe = document.createElement('span');
  probe.style.color = `var(${name})`;
  document.body.append(probe);
  const color = getComputedStyle(probe).color;
  probe.remove();
  return color;
}, token);

describe('the screen', () => {
  test('six sections, fixed streak texts, the version from the host and an accessible switch', async () => {
    const page = await openSettings({ bridge: { version: '1.0.7', httpReplies: { [CHECK_URL]: '{"version":"1.0.4"}' } } });
    await page.waitForFunction(() => document.getElementById('settings-version-desc').textContent !== 'Loading…');
    const shown = await page.evaluate(() => ({
      title: document.querySelector('.settings-header h1').textContent,
      back: document.querySelector('.settings-header .back-btn').textContent,
      sections: document.querySelectorAll('.settings-container > .settings-section').length,
      labels: [...document.querySelectorAll('.settings-item-label')].map((e) => e.textContent),
      descs: [...document.querySelectorAll('.settings-item-desc')].map((e) => e.textContent),
      check: document.getElementById('settings-check-updates').textContent,
      reset: document.querySelector('.reset-link').textContent,
      field: (({ min, max, value }) => ({ min, max, value }))(document.getElementById('settings-streak-input')),
    }));
    assert.deepEqual(shown, {
      title: 'Settings', back: '‹', sections: 6,
      labels: ['Sound effects', 'Streak (Test)', 'Version', 'Backup', 'Sync'],
      descs: ['Play sounds on correct/wrong answers', 'Streak-Zähler zum Testen setzen', 'Current version: 1.0.7',
        'All your progress, own decks, saved words and settings in one file.',
        'Your progress, history, own decks and saved words, the same on all your computers, through a folder that Syncthing or a similar tool keeps in step.',
        'Sync is off. Choose a folder that your sync tool keeps in step on your computers.',
        'Deletes your progress in both modes, your review history, your streak and the sound setting. Kept: your own decks, your saved words, the theme and the language.'],
      check: 'Check for updates', reset: 'Reset all data',
      field: { min: '0', max: '999', value: '0' },
    });
    // First start: the sound switch is on, and is reachable by its name.
    assert.equal(await page.getByRole('switch', { name: 'Sound effects' }).isChecked(), true);
    assert.equal(await page.getByRole('spinbutton', { name: 'Streak (Test)' }).count(), 1);
    await page.getByRole('button', { name: 'Back', exact: true }).click();
    await page.waitForSelector('#page-decks:not(.hidden)');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('the streak texts stay fixed in German too', async () => {
    const page = await openSettings({ lang: 'de' });
    const labels = await page.locator('.settings-item-label').allTextContents();
    assert.deepEqual(labels, ['Signaltöne', 'Streak (Test)', 'Version', 'Sicherung']);
    await page.context().close();
  });

  test('a failure while drawing shows the escaped "Fehler: " line', async () => {
    const page = await openSettings();
    await page.evaluate(() => {
      // Drawing the streak field (the one number field with a step) fails.
      Object.defineProperty(HTMLInputElement.prototype, 'step', {
        configurable: true,
        set() { throw new Error('<b>broken</b>'); },
      });
      vocanto.navigate('');
    });
    await page.waitForSelector('#page-decks:not(.hidden)');
    await page.evaluate(() => vocanto.navigate('settings'));
    const error = page.locator('#settings-content .settings-render-error');
    await error.waitFor();
    assert.equal(await error.textContent(), 'Fehler: <b>broken</b>');
    assert.equal(await page.locator('#settings-content b').count(), 0);
    assert.equal(await error.evaluate((e) => getComputedStyle(e).color), await cssColor(page, '--color-wrong'));
    await page.context().close();
  });
});

describe('update line', () => {
  const states = [
    ['no check yet (plain browser)', null, [['settings-update-muted', 'No update check performed yet', '--color-text-muted']]],
    // The check at start failed: said plainly, with the cause in words and the system's text.
    ['failed', {}, [
      ['settings-update-failed', 'Update check failed', '--color-text-muted'],
      ['settings-update-details', 'The update server could not be found: is this computer online? (could not resolve host)', '--color-text-muted'],
    ]],
    ['up to date', { httpReplies: { [CHECK_URL]: '{"version":"1.0.4"}' } }, [['settings-update-ok', 'App is up to date', '--color-correct']]],
    ['available', { httpReplies: { [CHECK_URL]: '{"version":"1.0.5","url":"/downloads/mac"}' } }, [
      ['settings-update-available', 'New version 1.0.5 available!', '--color-text'],
      ['settings-download-btn', 'Download & Install', null],
    ]],
  ];
  for (const [name, bridge, expected] of states) {
    test(name, async () => {
      for (const theme of ['dark', 'light']) {
        const page = await openSettings({ bridge, theme });
        const line = await updateLine(page);
        assert.deepEqual(line.map(({ className, text }) => [className, text]), expected.map(([c, t]) => [c, t]));
        for (let i = 0; i < expected.length; i++) {
          if (expected[i][2]) assert.equal(line[i].color, await cssColor(page, expected[i][2]), `${theme}: colour of ${expected[i][0]}`);
        }
        await screenshot(page, `settings-update-${name.split(' ')[0]}-${theme}`);
        await page.context().close();
      }
    });
  }

  test('a failed check the learner asked for is shown in red with its cause, never the refused facility command', async () => {
    const reply = { error: 'request: Failed to connect to vocanto.example port 443 after 2 ms: Connection refused' };
    for (const [lang, texts] of [
      ['en', ['Update check failed', 'The update server could not be reached. (Failed to connect to vocanto.example port 443 after 2 ms: Connection refused)']],
      ['de', ['Update-Check fehlgeschlagen', 'Der Update-Server ist nicht erreichbar. (Failed to connect to vocanto.example port 443 after 2 ms: Connection refused)']],
    ]) {
      const page = await openSettings({ bridge: { httpReplies: { [CHECK_URL]: reply } }, lang });
      await page.click('#settings-check-updates');
      await page.waitForFunction(() => !document.getElementById('settings-check-updates').disabled);
      const line = await updateLine(page);
      assert.deepEqual(line.map(({ className, text }) => [className, text]), [['settings-update-error', texts[0]], ['settings-update-details', texts[1]]]);
      assert.equal(line[0].color, await cssColor(page, '--color-wrong'));
      assert.ok(!line.some(({ text }) => text.includes('not allowed')), 'the refusal is not what the learner reads');
      // The refusal itself is kept in the record, as before.
      assert.equal(await page.evaluate(() => window.__updater.getUpdateInfo().message), REFUSAL);
      await screenshot(page, `settings-update-failed-asked-${lang}-dark`);
      await page.context().close();
    }
  });

  test('the download button of the line opens the download through the host', async () => {
    const page = await openSettings({ bridge: { httpReplies: { [CHECK_URL]: '{"version":"1.0.5","url":"downloads/mac"}' } } });
    await page.click('#settings-download');
    await page.waitForFunction(() => window.__openedUrls.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__openedUrls), ['https://vocanto.example/downloads/mac']);
    await page.context().close();
  });

  test('a hostile version shows as text in the line and in the banner', async () => {
    const hostile = '9.9<img src=x onerror=__pwned=1>';
    const page = await openSettings({ bridge: { httpReplies: { [CHECK_URL]: JSON.stringify({ version: hostile }) } } });
    assert.equal((await updateLine(page))[0].text, `New version ${hostile} available!`);
    assert.equal(await page.locator('.update-text').textContent(), `Update ${hostile} available!`);
    assert.equal(await page.locator('img').count(), 0);
    assert.equal(await page.evaluate(() => typeof window.__pwned), 'undefined');
    await page.context().close();
  });

  test('the check button is disabled while checking and shows the result afterwards; the banner goes above the settings', async () => {
    const page = await openSettings({
      bridge: { delayMs: 300, httpReplies: { [CHECK_URL]: '{"version":"1.0.6","url":"/downloads/mac"}' } },
    });
    await page.evaluate(() => document.getElementById('update-banner').remove());
    await page.click('#settings-check-updates');
    assert.equal(await page.locator('#settings-check-updates').isDisabled(), true);
    assert.deepEqual((await updateLine(page)).map((l) => l.text), ['Checking for updates…']);
    await screenshot(page, 'settings-update-checking-dark');
    await page.waitForFunction(() => !document.getElementById('settings-check-updates').disabled);
    assert.deepEqual((await updateLine(page)).map((l) => l.text), ['New version 1.0.6 available!', 'Download & Install']);
    // A check from this screen places its banner before the settings container.
    assert.equal(await page.evaluate(() => document.getElementById('update-banner').nextElementSibling.id), 'page-settings');
    const checks = await page.evaluate(() => window.__bridgeCalls.filter((c) => c.command === 'http_get').length);
    assert.equal(checks, 2);
    await page.context().close();
  });

  test('outside the desktop host the button leaves the line at "no check"', async () => {
    const page = await openSettings();
    await page.click('#settings-check-updates');
    await page.waitForFunction(() => !document.getElementById('settings-check-updates').disabled);
    assert.deepEqual((await updateLine(page)).map((l) => l.text), ['No update check performed yet']);
    assert.equal(await page.locator('#update-banner').count(), 0);
    await page.context().close();
  });
});

describe('reset of all data', () => {
  const appData = {
    word_progress: { 'Olá': { lvl: 3, next: 1700000000 } },
    word_progress_write: { 'Adeus': { lvl: 1, next: 1700000060 } },
    'vc_session:a1:10:flash': { cardIds: ['Olá'], history: [], ignore: [] },
    'vc_session:a1:20:write': { cardIds: ['Adeus'], history: ['Adeus'], ignore: [] },
    vc_deck_order: { a1: 2, smalltalk: 1 },
  };
  const personal = JSON.stringify([{ pt: 'Obrigado', de: 'Danke' }]);
  const storage = {
    vc_streak: JSON.stringify({ count: 12, lastDate: '2026-01-01' }),
    vc_settings: JSON.stringify({ muted: true }),
  };
  const seeded = () => ({
    bridge: { files: { 'app_data.json': JSON.stringify(appData), 'user_custom.json': personal } },
    storage, theme: 'light', lang: 'fr',
  });
  const snapshot = (page) => page.evaluate(() => ({
    files: { ...window.__fakeFiles },
    storage: Object.fromEntries(Object.keys(localStorage).filter((k) => k.startsWith('vc_')).map((k) => [k, localStorage.getItem(k)])),
    hash: window.location.hash,
  }));

  test('the section says what goes and what stays, and offers a backup first, reporting beside it', async () => {
    const page = await openSettings(seeded());
    assert.equal(await page.locator('#settings-reset-desc').textContent(),
      'Supprime ta progression dans les deux modes, ton historique des révisions, ta série quotidienne et le réglage des sons. ' +
      'Sont conservés\u00a0: tes paquets personnels, tes mots enregistrés, le thème et la langue.');
    assert.equal(await page.getAttribute('#settings-reset', 'aria-describedby'), 'settings-reset-desc');
    await page.click('#settings-reset-backup');
    const status = page.locator('.settings-reset-status');
    await status.filter({ hasText: /vocanto-backup/ }).waitFor();
    const saved = await page.evaluate(() => window.__bridgeCalls.filter((c) => c.command === 'save_text_file'));
    assert.equal(saved.length, 1);
    assert.deepEqual(JSON.parse(saved[0].args.contents).documents['user_custom.json'], JSON.parse(personal));
    assert.equal(await page.locator('#backup-status').textContent(), '', 'the report is where the learner asked');
    // Nothing was reset by it.
    assert.deepEqual(JSON.parse((await snapshot(page)).files['app_data.json']), appData);
    await screenshot(page, 'settings-reset-section-light');
    await page.context().close();

    const failing = { ...seeded(), theme: 'dark', lang: 'de' };
    failing.bridge.saveError = 'save: No space left on device (os error 28)';
    const failed = await openSettings(failing);
    await failed.click('#settings-reset-backup');
    const line = failed.locator('.settings-reset-status.backup-status-error');
    await line.waitFor();
    assert.match(await line.textContent(), /No space left on device/);
    await line.scrollIntoViewIfNeeded();
    await screenshot(failed, 'settings-reset-section-failed-dark');
    await failed.context().close();
  });

  test('cancelling the question changes nothing', async () => {
    const page = await openSettings(seeded());
    const before = await snapshot(page);
    await page.click('.reset-link');
    await page.locator('.confirm-message').waitFor();
    assert.equal(await page.locator('.confirm-message').textContent(), 'Supprimer TOUS les progrès, paramètres et séries? Ceci est irréversible.');
    await page.click('#confirm-cancel');
    await page.locator('.confirm-overlay').waitFor({ state: 'detached' });
    assert.deepEqual(await snapshot(page), before);
    assert.equal(await page.isVisible('#page-settings'), true);
    await page.context().close();
  });

  test('confirming clears progress, sessions, deck order, streak and settings and shows the deck list', async () => {
    const page = await openSettings(seeded());
    await page.click('.reset-link');
    await page.click('#confirm-ok');
    await page.waitForSelector('#page-decks:not(.hidden)');
    const after = await snapshot(page);
    assert.deepEqual(JSON.parse(after.files['app_data.json']), {});
    assert.equal(after.files['user_custom.json'], personal);
    assert.equal(after.storage.vc_theme, 'light');
    assert.equal(after.storage.vc_lang, 'fr');
    assert.equal(after.storage.vc_streak, undefined);
    assert.equal(after.storage.vc_settings, undefined);
    assert.equal(after.hash, '');
    assert.equal(await page.locator('#streak-badge .streak-num').textContent(), '0');
    // The sound switch is on again at the next visit.
    await page.evaluate(() => vocanto.navigate('settings'));
    await page.waitForSelector('#page-settings:not(.hidden) #settings-sound-toggle');
    assert.equal(await page.isChecked('#settings-sound-toggle'), true);
    await page.context().close();
  });

  test('a failed write shows the "Fehler: " line and keeps everything', async () => {
    const options = seeded();
    options.bridge.failWrites = true;
    const page = await openSettings(options);
    const before = await snapshot(page);
    await page.click('.reset-link');
    await page.click('#confirm-ok');
    const line = page.locator('.settings-reset-error');
    await line.waitFor();
    assert.equal(await line.textContent(), 'Fehler: write: Permission denied (os error 13)');
    const look = await line.evaluate((e) => {
      const s = getComputedStyle(e);
      return [s.color, s.fontSize, s.textAlign, s.marginTop];
    });
    assert.deepEqual(look, ['rgb(229, 57, 53)', '13px', 'center', '12px']);
    assert.deepEqual(await snapshot(page), before);
    assert.equal(await page.isVisible('#page-settings'), true);
    await screenshot(page, 'settings-reset-failed-light');
    await page.context().close();
  });
});

describe('streak field', () => {
  test('shows the stored count; 1000 typed in is stored as 1000 and redraws the badge', async () => {
    const page = await openSettings({ storage: { vc_streak: JSON.stringify({ count: 42, lastDate: '2026-01-01' }) } });
    const field = page.locator('#settings-streak-input');
    assert.equal(await field.inputValue(), '42');
    await field.fill('1000');
    await field.press('Enter');
    await field.blur();
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('vc_streak') || '{}').count === 1000);
    assert.equal(await page.locator('#streak-badge .streak-num').textContent(), '1000');
    await page.context().close();
  });
});

describe('sound switch', () => {
  // Records every fetch and every media play in the page; installed before the page's scripts.
  const SPY = {
    content: `
      window.__fetched = [];
      window.__played = [];
      const realFetch = window.fetch;
      window.fetch = function (input, init) {
        window.__fetched.push(String(input && input.url ? input.url : input));
        return realFetch.call(this, input, init);
      };
      const realPlay = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () {
        window.__played.push(this.src);
        return realPlay.call(this);
      };`,
  };

  test('off mutes the three effects but not the recordings; on brings them back', async () => {
    const page = await app.newPage({ initScripts: [storeInit({ vc_lang: 'en' }), SPY] });
    await page.goto(app.url + '#settings');
    await page.waitForSelector('#settings-sound-toggle');
    // The check box is invisible; the learner clicks the switch.
    await page.click('label.toggle-switch');
    assert.equal(await page.isChecked('#settings-sound-toggle'), false);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('vc_settings'))), { muted: true });

    // A muted effect returns before it fetches anything, so the log is complete at once.
    const effectsFetched = () => page.evaluate(async () => {
      const { playSound } = await import('./js/ui/sound-effects.js');
      for (const name of ['correct', 'wrong', 'finish']) playSound(name);
      return window.__fetched.filter((u) => u.includes('sounds/'));
    });
    assert.deepEqual(await effectsFetched(), []);

    // A recording still plays.
    await page.evaluate(async () => {
      const { createAudioControls, startAudio } = await import('./js/ui/audio-player.js');
      document.getElementById('settings-content').append(createAudioControls('data/audio/adeus_8dc09d3184.mp3', { placement: 'back' }));
      return startAudio(1);
    });
    await page.waitForFunction(() => window.__played.length === 1);
    assert.ok((await page.evaluate(() => window.__fetched)).some((u) => u.endsWith('data/audio/adeus_8dc09d3184.mp3')));

    // On again, from the keyboard: the effects play.
    await page.focus('#settings-sound-toggle');
    await page.keyboard.press('Space');
    assert.equal(await page.evaluate(async () => (await import('./js/platform/device-records.js')).isMuted()), false);
    assert.equal((await effectsFetched()).length, 3);
    await page.waitForFunction(() => window.__played.length === 4);
    await page.context().close();
  });
});
