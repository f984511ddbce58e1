// The update banner in Chromium with the fake bridge: shown by the start-up check, the browser
// download through the host, the guard against a double press, placement, and screenshots.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openApp, screenshot } from '../support/browser.mjs';

const FAKE_BRIDGE = { path: path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../support/fake-bridge.js') };
const CHECK_URL = 'https://vocanto.example/api/updates/check';

let app;
before(async () => { app = await openApp(); });
after(async () => { await app.close(); });

const storeInit = (entries) => ({ content: `Object.entries(${JSON.stringify(entries)}).forEach(([k, v]) => localStorage.setItem(k, v));` });

// The page's update check and banner, kept where the test's page scripts reach them.
const stashUpdater = (page) => page.evaluate(async () => {
  window.__updater = await import('./js/platform/updater.js');
  window.__banner = await import('./js/ui/update-banner.js');
});

// Starts the app with the fake bridge answering the check with reply (a JSON value) and waits
// for the start-up check to finish.
async function startWithReply(reply, { theme = 'dark', delayMs = 0, fragment = '', viewport, recoveryNotice } = {}) {
  const options = { delayMs, httpReplies: { [CHECK_URL]: JSON.stringify(reply) }, recoveryNotice };
  const page = await app.newPage({
    viewport,
    initScripts: [
      storeInit({ vc_lang: 'en', vc_theme: theme }),
      { content: `window.__fakeBridgeOptions = ${JSON.stringify(options)};` },
      FAKE_BRIDGE,
    ],
  });
  await page.goto(app.url + (fragment ? '#' + fragment : ''));
  await stashUpdater(page);
  await page.waitForFunction(() => window.__updater.getUpdateInfo() !== null);
  return page;
}

const bannerButton = (page) => page.evaluate(() => {
  const button = document.querySelector('#update-banner .update-btn');
  return { text: button.textContent, disabled: button.disabled };
});
const commands = (page, name) => page.evaluate((n) => window.__bridgeCalls.filter((c) => c.command === n), name);

describe('the banner', () => {
  test('a change of language says the update banner and the store notice again in the new language', async () => {
    const page = await startWithReply({ version: '1.0.5', url: '/downloads/mac', notes: '' },
      { recoveryNotice: { kind: 'restore', outcome: 'completed' } });
    await page.waitForSelector('#store-notice');
    const banners = () => page.evaluate(() => ['#update-banner', '#store-notice'].map((id) => {
      const banner = document.querySelector(id);
      return [...banner.querySelectorAll('.update-text, .update-btn')].map((e) => e.textContent)
        .concat(banner.querySelector('.update-close').getAttribute('aria-label'));
    }));
    const english = await banners();
    assert.match(english[1][0], /restore has now been completed/);
    await page.click('#lang-trigger');
    await page.click('.lang-item[data-lang="de"]');
    const german = await banners();
    assert.deepEqual(german[0], ['Update 1.0.5 verfügbar!', 'Herunterladen & Installieren', 'Schließen']);
    assert.match(german[1][0], /Die Wiederherstellung ist jetzt abgeschlossen/);
    assert.equal(german[1][1], 'Schließen');
    await page.close();
  });

  test('1.0.5 with /downloads/mac: the banner offers it and the button opens the download in the browser', async () => {
    const page = await startWithReply({ version: '1.0.5', url: '/downloads/mac', notes: 'Fixes' }, { delayMs: 150 });
    const banner = await page.evaluate(() => {
      const element = document.getElementById('update-banner');
      return {
        count: document.querySelectorAll('.update-banner').length,
        className: element.className,
        parts: [...element.querySelector('.update-banner-inner').children].map((c) => [c.className, c.textContent]),
        before: element.nextElementSibling.id,
      };
    });
    assert.deepEqual(banner, {
      count: 1,
      className: 'update-banner',
      parts: [['update-icon', '🔄'], ['update-text', 'Update 1.0.5 available!'], ['update-btn', 'Download & Install'], ['update-close', '×']],
      before: 'page-decks',
    });
    assert.deepEqual((await commands(page, 'updater_check')).map((c) => c.args), [null]);

    // Every label the button shows, with its state at that moment.
    await page.evaluate(() => {
      const button = document.querySelector('#update-banner .update-btn');
      window.__labels = [];
      new MutationObserver(() => window.__labels.push([button.textContent, button.disabled]))
        .observe(button, { childList: true, characterData: true, subtree: true });
    });
    await page.click('.update-btn');
    await page.waitForFunction(() => window.__openedUrls.length === 1);
    await page.waitForFunction(() => !document.querySelector('#update-banner .update-btn').disabled);
    assert.deepEqual(await page.evaluate(() => window.__openedUrls), ['https://vocanto.example/downloads/mac']);
    assert.deepEqual(await page.evaluate(() => window.__labels), [
      ['⏳ Downloading…', true],
      ['🌐 Download & Install', true],
      ['Download & Install', false],
    ]);
    assert.deepEqual(await bannerButton(page), { text: 'Download & Install', disabled: false });
    assert.equal((await commands(page, 'updater_download_and_install')).length, 1);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('a double press opens the download once', async () => {
    const page = await startWithReply({ version: '1.0.5', url: '/downloads/mac' }, { delayMs: 100 });
    await page.evaluate(() => {
      const button = document.querySelector('#update-banner .update-btn');
      button.click();
      button.click();
      // A press of the settings screen's button during the attempt is refused as well.
      return window.__updater.startUpdate();
    });
    await page.waitForFunction(() => !document.querySelector('#update-banner .update-btn').disabled);
    assert.deepEqual(await page.evaluate(() => window.__openedUrls), ['https://vocanto.example/downloads/mac']);
    assert.equal((await commands(page, 'updater_download_and_install')).length, 1);
    // Once over, a new press works again.
    await page.click('.update-btn');
    await page.waitForFunction(() => window.__openedUrls.length === 2);
    await page.context().close();
  });

  test('a reply without url: the banner shows, its button opens nothing and becomes usable again', async () => {
    const page = await startWithReply({ version: '2.0.0' });
    await page.click('.update-btn');
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.command === 'updater_download_and_install'));
    await page.waitForFunction(() => !document.querySelector('#update-banner .update-btn').disabled);
    assert.deepEqual(await bannerButton(page), { text: 'Download & Install', disabled: false });
    assert.deepEqual(await page.evaluate(() => window.__openedUrls), []);
    assert.deepEqual(await commands(page, 'open_url'), []);
    await page.context().close();
  });

  test('open_url failing falls back to a new browser window', async () => {
    const page = await startWithReply({ version: '1.0.5', url: 'https://downloads.example.org/v.dmg' });
    await page.evaluate(() => {
      window.__windows = [];
      window.open = (url) => { window.__windows.push(url); return null; };
      const bridge = window.CommandBridge;
      window.CommandBridge = { metadata: bridge.metadata, invoke: (c, a) => (c === 'open_url' ? Promise.reject('open: failed') : bridge.invoke(c, a)) };
    });
    await page.click('.update-btn');
    await page.waitForFunction(() => window.__windows.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__windows), ['https://downloads.example.org/v.dmg']);
    await page.context().close();
  });

  test('up to date: no banner; the close button removes a banner, and a later up-to-date check leaves one in place', async () => {
    const page = await startWithReply({ version: '1.0.4' });
    assert.equal(await page.locator('#update-banner').count(), 0);
    await page.evaluate(() => window.__banner.showUpdateBanner('1.0.9'));
    await page.evaluate(() => window.__updater.checkForUpdate());
    assert.equal(await page.locator('#update-banner').count(), 1);
    await page.getByRole('button', { name: 'Close', exact: true }).click();
    assert.equal(await page.locator('#update-banner').count(), 0);
    await page.context().close();
  });

  test('placement: before the first visible container, nowhere when none is visible, and it stays on screen changes', async () => {
    const page = await startWithReply({ version: '1.0.4' }, { fragment: 'settings' });
    await page.waitForSelector('#page-settings:not(.hidden)');
    await page.evaluate(() => window.__banner.showUpdateBanner('1.0.5'));
    assert.equal(await page.evaluate(() => document.getElementById('update-banner').nextElementSibling.id), 'page-settings');
    await page.evaluate(() => vocanto.navigate(''));
    await page.waitForSelector('#page-decks:not(.hidden)');
    assert.equal(await page.isVisible('#update-banner'), true);
    const none = await page.evaluate(() => {
      for (const page of document.querySelectorAll('main > .page')) page.classList.add('hidden');
      window.__banner.showUpdateBanner('1.0.6');
      return document.querySelectorAll('.update-banner').length;
    });
    assert.equal(none, 0);
    await page.context().close();
  });

  test('outside the desktop host the check does nothing', async () => {
    const page = await app.newPage({ initScripts: [storeInit({ vc_lang: 'en' })] });
    await page.goto(app.url);
    await page.waitForFunction(() => !document.getElementById('account-dropdown').classList.contains('hidden'));
    await stashUpdater(page);
    const state = await page.evaluate(async () => {
      await window.__updater.checkForUpdate();
      return { info: window.__updater.getUpdateInfo(), banners: document.querySelectorAll('.update-banner').length };
    });
    assert.deepEqual(state, { info: null, banners: 0 });
    await page.context().close();
  });
});

describe('the banner look', () => {
  for (const theme of ['dark', 'light']) {
    test(`${theme} theme: fixed 60px above the bottom, centred, accent outline and button, above the page`, async () => {
      const page = await startWithReply({ version: '1.0.5', url: '/downloads/mac' }, { theme });
      const look = await page.evaluate(() => {
        const banner = document.getElementById('update-banner');
        const box = banner.getBoundingClientRect();
        const style = getComputedStyle(banner);
        const button = getComputedStyle(banner.querySelector('.update-btn'));
        return {
          position: style.position,
          bottomGap: Math.round(window.innerHeight - box.bottom),
          centred: Math.abs((box.left + box.right) / 2 - window.innerWidth / 2) < 1,
          zIndex: style.zIndex,
          outline: style.borderTopColor,
          buttonBg: button.backgroundColor,
          buttonColor: button.color,
          radius: style.borderTopLeftRadius,
        };
      });
      assert.deepEqual(look, {
        position: 'fixed', bottomGap: 60, centred: true, zIndex: '1000',
        outline: 'rgb(0, 121, 107)', buttonBg: 'rgb(0, 121, 107)', buttonColor: 'rgb(255, 255, 255)', radius: '12px',
      });
      await screenshot(page, `update-banner-${theme}`);
      await page.context().close();
    });
  }

  test('in a narrow window the banner stays within 90% of the width and wraps its row', async () => {
    const page = await startWithReply({ version: '1.0.5', url: '/downloads/mac' }, { viewport: { width: 360, height: 640 } });
    const width = await page.evaluate(() => document.getElementById('update-banner').getBoundingClientRect().width);
    assert.ok(width <= 360 * 0.9 + 0.5, `banner ${width}px wide`);
    await screenshot(page, 'update-banner-narrow-dark');
    await page.context().close();
  });
});
