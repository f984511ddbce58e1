// The page frame in Chromium: routes, header menus, language switch, confirmation dialog,
// legal links, theme, keyboard reach, and screenshots of the frame for a human to look at.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openApp, pixelsOf, screenshot } from '../support/browser.mjs';
import { WEB_ROOT } from '../support/static-server.mjs';

const FAKE_BRIDGE = { path: path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../support/fake-bridge.js') };
const AXE = fileURLToPath(new URL('../../node_modules/axe-core/axe.min.js', import.meta.url));
const PAGES = ['page-decks', 'page-trainer', 'page-stats', 'page-settings'];

let app;
before(async () => { app = await openApp(); });
after(async () => { await app.close(); });

// Opens the page at a fragment and waits until the first route has run.
async function openFrame({ fragment = '', initScripts = [], viewport } = {}) {
  const page = await app.newPage({ initScripts, viewport });
  await page.goto(app.url + (fragment ? '#' + fragment : ''));
  await page.waitForFunction(() => !document.getElementById('account-dropdown').classList.contains('hidden'));
  return page;
}

const visiblePages = (page) => page.evaluate((ids) => ids.filter((id) => !document.getElementById(id).classList.contains('hidden')), PAGES);
const waitForOnlyVisible = (page, id) => page.waitForFunction(
  ([ids, shown]) => ids.every((x) => document.getElementById(x).classList.contains('hidden') === (x !== shown)),
  [PAGES, id],
);
const langMenuOpen = (page) => page.evaluate(() => document.getElementById('lang-dropdown').classList.contains('active'));
const storeInit = (entries) => ({ content: `Object.entries(${JSON.stringify(entries)}).forEach(([k, v]) => localStorage.setItem(k, v));` });

describe('start and routes', () => {
  test('before the first route: German placeholders, header icons hidden, no language marked', async () => {
    const page = await app.newPage({
      initScripts: [{
        content: `document.addEventListener('DOMContentLoaded', () => {
          const $ = (id) => document.getElementById(id);
          window.__beforeRoute = {
            badgeHidden: $('streak-badge').classList.contains('hidden'),
            accountHidden: $('account-dropdown').classList.contains('hidden'),
            labels: [...document.querySelectorAll('#account-menu .item-label')].map((e) => e.textContent),
            activeLangs: document.querySelectorAll('.lang-item.active').length,
            title: $('decks-title').textContent, lang: document.documentElement.lang,
            theme: document.documentElement.dataset.theme,
          };
        });`,
      }],
    });
    await page.goto(app.url);
    await page.waitForFunction(() => !document.getElementById('account-dropdown').classList.contains('hidden'));
    assert.deepEqual(await page.evaluate(() => window.__beforeRoute), {
      badgeHidden: true, accountHidden: true, labels: ['Hilfe', 'Einstellungen'], activeLangs: 0,
      title: 'Meine Decks', lang: 'de', theme: 'dark',
    });
    assert.deepEqual(await page.evaluate(() => ({
      badgeHidden: document.getElementById('streak-badge').classList.contains('hidden'),
      stored: [localStorage.getItem('vc_theme'), localStorage.getItem('vc_lang')],
      active: [...document.querySelectorAll('.lang-item.active')].map((e) => e.dataset.lang),
      toggle: document.getElementById('theme-toggle').textContent,
    })), { badgeHidden: false, stored: ['dark', 'de'], active: ['de'], toggle: '🌙' });
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  for (const fragment of ['', 'decks', 'decks?x', 'decks?deck=a1', 'nonsense']) {
    test(`fragment ${JSON.stringify(fragment)} shows the deck list and stays as it is`, async () => {
      const page = await openFrame({ fragment });
      await waitForOnlyVisible(page, 'page-decks');
      assert.equal(await page.evaluate(() => window.location.hash), fragment ? '#' + fragment : '');
      await page.context().close();
    });
  }

  test('the entry runs as a module, and a module imported later shares its instances', async () => {
    const page = await openFrame();
    assert.deepEqual(await page.evaluate(async () => {
      const entry = document.querySelector('script[src="js/main.js"]');
      const router = await import('./js/ui/router.js');
      return { type: entry.type, sameRouter: router.navigate === window.vocanto.navigate, pages: router.PAGES.map((p) => p.id) };
    }), { type: 'module', sameRouter: true, pages: [...PAGES, 'page-cards'] });
    assert.deepEqual(page.errors, []);
  });

  test('a screen that cannot be loaded leaves a translated message and a working frame', async () => {
    const broken = await openApp({ hide: ['/js/screens/settings.js'] });
    try {
      const page = await broken.newPage({ initScripts: [storeInit({ vc_lang: 'fr' })] });
      await page.goto(broken.url + '#settings');
      const message = page.locator('#page-settings .screen-load-error');
      await message.waitFor();
      assert.equal(await message.textContent(), 'Cette page n’a pas pu être chargée.');
      assert.equal(await message.getAttribute('role'), 'alert');
      assert.deepEqual(await page.evaluate((ids) => ids.filter((id) => !document.getElementById(id).classList.contains('hidden')), PAGES), ['page-settings']);
      await page.click('#logo');
      await page.waitForFunction(() => !document.getElementById('page-decks').classList.contains('hidden'));
      await page.waitForFunction(() => document.querySelector('#deck-list .deck-card'));
    } finally {
      await broken.close();
    }
  });

  test('after start the global scope holds the vendor globals, vocanto and the classic scripts\' own names only', async () => {
    // Function declarations of the scripts not yet turned into modules are globals by nature;
    // anything else a script leaves on window is a leak.
    const html = fs.readFileSync(path.join(WEB_ROOT, 'index.html'), 'utf8');
    const classic = [...html.matchAll(/<script src="(js\/(?!vendor\/)[^"]+)"><\/script>/g)].map((match) => match[1]);
    const declared = new Set(classic.flatMap((file) => [...fs.readFileSync(path.join(WEB_ROOT, file), 'utf8')
      .matchAll(/^(?:async\s+)?(?:function\*?|var)\s+([$\w]+)/gm)].map((match) => match[1])));
    // A page of the same origin without scripts, so that the same interfaces are exposed.
    const blank = await app.newPage();
    await blank.goto(app.url + 'no-such-page');
    const builtIn = new Set(await blank.evaluate(() => Object.getOwnPropertyNames(window)));
    const page = await openFrame({ fragment: 'settings' });
    await page.waitForFunction(() => document.querySelector('#settings-content .settings-container'));
    const added = (await page.evaluate(() => Object.getOwnPropertyNames(window))).filter((name) => !builtIn.has(name));
    // The vendored libraries' globals appear once a screen that needs them has loaded them.
    const unexpected = added.filter((name) => !declared.has(name) && !['Papa', 'md5'].includes(name));
    assert.deepEqual(unexpected, ['vocanto']);
    assert.equal(await page.evaluate(() => Object.isFrozen(window.vocanto)), true);
  });

  test('settings, reached by the account menu entry, and back by the logo', async () => {
    const page = await openFrame();
    await page.hover('#account-trigger');
    await page.click('#account-settings');
    await waitForOnlyVisible(page, 'page-settings');
    assert.equal(await page.evaluate(() => window.location.hash), '#settings');
    await page.click('#logo');
    await waitForOnlyVisible(page, 'page-decks');
    assert.equal(await page.evaluate(() => window.location.hash), '');
    await page.context().close();
  });

  test('the logo on the deck list under an empty fragment runs no new route', async () => {
    const page = await openFrame();
    const before = await page.evaluate(() => [window.location.href, history.length]);
    await page.click('#logo');
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.deepEqual(await page.evaluate(() => [window.location.href, history.length]), before);
    await page.context().close();
  });

  for (const [fragment, entry, own] of [['trainer', 'showTrainer', 'page-trainer'], ['stats', 'showStats', 'page-stats']]) {
    test(`"${fragment}" without a deck`, async () => {
      const page = await openFrame({ fragment });
      // A screen is a module named after its route.
      if (fs.existsSync(path.join(WEB_ROOT, 'js', 'screens', fragment + '.js'))) {
        // The screen itself sends the learner back to the deck list.
        await waitForOnlyVisible(page, 'page-decks');
      } else {
        // Screen not loaded: the frame shows its empty container.
        assert.deepEqual(await visiblePages(page), [own]);
      }
      assert.equal(await page.isVisible('#account-dropdown'), true);
      await page.context().close();
    });
  }

  test('a route started while one runs is dropped, and a failing screen still clears the flag', async () => {
    const page = await openFrame();
    const result = await page.evaluate(() => {
      const calls = [];
      vocanto.screenEntries['page-settings'] = () => { calls.push('settings'); vocanto.handleRoute(); throw new Error('drawing failed'); };
      window.location.hash = '#settings';
      return new Promise((resolve) => window.addEventListener('hashchange', () => setTimeout(() => {
        vocanto.screenEntries['page-settings'] = () => calls.push('settings again');
        vocanto.handleRoute();
        resolve(calls);
      }, 0), { once: true }));
    });
    assert.deepEqual(result, ['settings', 'settings again']);
    await page.context().close();
  });
});

describe('language menu', () => {
  test('choosing another language closes the menu, switches the header and redraws the screen in place', async () => {
    const page = await openFrame({ fragment: 'settings' });
    await page.waitForFunction(() => document.querySelector('#settings-content .settings-container'));
    await page.evaluate(() => {
      window.__redraws = [];
      const original = vocanto.screenEntries['page-settings'];
      vocanto.screenEntries['page-settings'] = function () {
        window.__redraws.push(vocanto.getLang());
        return typeof original === 'function' ? original() : vocanto.showPageContainer('page-settings');
      };
    });
    await page.click('#lang-trigger');
    assert.equal(await langMenuOpen(page), true);
    await page.click('.lang-item[data-lang="en"]');
    assert.deepEqual(await page.evaluate(() => ({
      open: document.getElementById('lang-dropdown').classList.contains('active'),
      labels: [...document.querySelectorAll('#account-menu .item-label')].map((e) => e.textContent),
      flag: document.getElementById('lang-trigger').textContent,
      lang: document.documentElement.lang,
      stored: localStorage.getItem('vc_lang'),
      active: [...document.querySelectorAll('.lang-item.active')].map((e) => e.dataset.lang),
      hash: window.location.hash,
      redraws: window.__redraws,
    })), {
      open: false, labels: ['Help', 'Settings'], flag: '🇬🇧', lang: 'en', stored: 'en',
      active: ['en'], hash: '#settings', redraws: ['en'],
    });
    assert.deepEqual(await visiblePages(page), ['page-settings']);
    await page.context().close();
  });

  test('the deck list is redrawn in the new language when its screen is loaded', async (t) => {
    const page = await openFrame({ fragment: 'decks?x' });
    await page.waitForFunction(() => document.getElementById('decks-title').textContent === 'Karteikarten Sammlungen');
    await page.click('#lang-trigger');
    await page.click('.lang-item[data-lang="fr"]');
    await page.waitForFunction(() => document.getElementById('decks-title').textContent === 'Mes Paquets');
    assert.equal(await page.evaluate(() => window.location.hash), '#decks?x');
    await page.context().close();
  });

  test('choosing the active language changes nothing', async () => {
    const page = await openFrame({ initScripts: [storeInit({ vc_lang: 'it' })] });
    await page.evaluate(() => {
      window.__redraws = 0;
      window.showDecks = () => { window.__redraws += 1; };
    });
    const snapshot = () => page.evaluate(() => [
      document.getElementById('lang-dropdown').className, localStorage.getItem('vc_lang'),
      document.getElementById('lang-trigger').textContent, window.__redraws,
      [...document.querySelectorAll('#account-menu .item-label')].map((e) => e.textContent),
    ]);
    await page.click('#lang-trigger');
    const before = await snapshot();
    await page.click('.lang-item[data-lang="it"]');
    assert.deepEqual(await snapshot(), before);
    assert.deepEqual(before.slice(1), ['it', '🇮🇹', 0, ['Aiuto', 'Impostazioni']]);
    await page.context().close();
  });

  test('the trigger toggles the menu and any other click closes it', async () => {
    const page = await openFrame();
    await page.click('#lang-trigger');
    assert.equal(await langMenuOpen(page), true);
    await page.click('#lang-trigger');
    assert.equal(await langMenuOpen(page), false);
    await page.click('#lang-trigger');
    await page.mouse.click(300, 600);
    assert.equal(await langMenuOpen(page), false);
    await page.context().close();
  });

  test('an unknown stored language: English texts, German flag, nothing marked', async () => {
    const page = await openFrame({ initScripts: [storeInit({ vc_lang: 'pt' })] });
    assert.deepEqual(await page.evaluate(() => [
      document.getElementById('lang-trigger').textContent, document.documentElement.lang,
      document.querySelectorAll('.lang-item.active').length,
      [...document.querySelectorAll('#account-menu .item-label')].map((e) => e.textContent),
    ]), ['🇩🇪', 'pt', 0, ['Help', 'Settings']]);
    await page.context().close();
  });
});

describe('confirmation dialog', () => {
  // Opens a question from inside the page; its answers collect in window.__answers.
  const ask = (page, message) => page.evaluate((m) => {
    window.__answers = window.__answers || [];
    vocanto.showConfirm(m).then((answer) => window.__answers.push(answer));
  }, message);
  const answers = (page) => page.evaluate(() => window.__answers);
  const overlayCount = (page) => page.locator('.confirm-overlay').count();

  test('markup, texts and order of the buttons', async () => {
    const page = await openFrame({ initScripts: [storeInit({ vc_lang: 'fr' })] });
    await ask(page, 'Vraiment <b>tout</b> ?');
    assert.deepEqual(await page.evaluate(() => {
      const overlay = document.querySelector('body > .confirm-overlay:last-child');
      return {
        message: overlay.querySelector('.confirm-popup > .confirm-message').textContent,
        bold: overlay.querySelectorAll('b').length,
        buttons: [...overlay.querySelectorAll('.confirm-popup > .confirm-buttons > button')]
          .map((b) => [b.id, b.className, b.textContent]),
      };
    }), {
      message: 'Vraiment <b>tout</b> ?',
      bold: 0,
      buttons: [
        ['confirm-cancel', 'confirm-btn confirm-no confirm-cancel', 'Annuler'],
        ['confirm-ok', 'confirm-btn confirm-yes confirm-ok', 'Confirmer'],
      ],
    });
    await page.context().close();
  });

  test('message click and Escape do nothing; the backdrop answers false, once', async () => {
    const page = await openFrame();
    await ask(page, 'Wirklich?');
    await page.click('.confirm-message');
    await page.click('.confirm-popup', { position: { x: 14, y: 40 } });
    await page.keyboard.press('Escape');
    assert.equal(await overlayCount(page), 1);
    assert.deepEqual(await answers(page), []);
    await page.mouse.click(10, 10);
    await page.waitForFunction(() => window.__answers.length === 1);
    assert.equal(await overlayCount(page), 0);
    await page.mouse.click(10, 10);
    await page.mouse.click(600, 450);
    assert.deepEqual(await answers(page), [false]);
    await page.context().close();
  });

  for (const [button, expected] of [['#confirm-ok', true], ['#confirm-cancel', false]]) {
    test(`${button} answers ${expected} and removes the dialog`, async () => {
      const page = await openFrame();
      await ask(page, 'Sure?');
      await page.click(button);
      await page.waitForFunction(() => window.__answers.length === 1);
      assert.deepEqual(await answers(page), [expected]);
      assert.equal(await overlayCount(page), 0);
      await page.context().close();
    });
  }

  test('keyboard: focus starts on cancel, nothing beneath is reachable, no shortcuts, focus returns', async () => {
    const page = await openFrame();
    await page.evaluate(() => {
      window.__shortcuts = [];
      vocanto.setShortcutHandler((event) => window.__shortcuts.push(event.key));
    });
    await page.focus('#theme-toggle');
    await ask(page, 'Sure?');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'confirm-cancel');
    for (let i = 0; i < 4; i += 1) {
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => Boolean(document.activeElement.closest('.app'))), false);
    }
    await page.keyboard.press('x');
    assert.deepEqual(await page.evaluate(() => window.__shortcuts), []);
    await page.focus('#confirm-ok');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__answers.length === 1);
    assert.deepEqual(await answers(page), [true]);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'theme-toggle');
    await page.keyboard.press('x');
    assert.deepEqual(await page.evaluate(() => window.__shortcuts), ['x']);
    await page.context().close();
  });

  // The relative luminance of an sRGB colour, and the contrast of two luminances.
  const luminance = ([r, g, b]) => {
    const linear = (c) => (c / 255 <= 0.04045 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  };
  const contrast = (a, b) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);

  for (const theme of ['light', 'dark']) {
    test(`${theme} theme: the page is dimmed behind the dialog, which stands out from it`, async () => {
      const page = await openFrame({ initScripts: [storeInit({ vc_theme: theme })] });
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await ask(page, 'Sure?');
      const box = await page.$eval('.confirm-popup', (el) => { const r = el.getBoundingClientRect(); return { x: r.left, y: r.top + r.height / 2 }; });
      // The dialog's edge and its inside next to it, and the dimmed page in the window's margin,
      // where nothing but the page's background lies.
      const luminancesAt = async (x, width) => {
        const png = await page.screenshot({ clip: { x, y: Math.round(box.y), width, height: 1 } });
        const pixels = await pixelsOf(page, png);
        const values = [];
        for (let i = 0; i < pixels.length; i += 4) values.push(luminance(pixels.slice(i, i + 3)));
        return values;
      };
      const dialog = Math.max(...(await luminancesAt(Math.round(box.x) - 1, 4)));
      const [dimmed] = await luminancesAt(8, 1);
      const ratio = contrast(dialog, dimmed);
      assert.ok(ratio >= 1.5, `the dialog has a contrast of ${ratio.toFixed(2)} with the dimmed page`);
      await page.context().close();
    });
  }

  test('a second question answers the first one false', async () => {
    const page = await openFrame();
    await ask(page, 'first');
    await ask(page, 'second');
    assert.equal(await overlayCount(page), 1);
    await page.click('#confirm-ok');
    await page.waitForFunction(() => window.__answers.length === 2);
    assert.deepEqual(await answers(page), [false, true]);
    await page.context().close();
  });
});

describe('legal pages', () => {
  test('desktop: footer links and help open through open_url with the language, screen kept', async () => {
    const page = await openFrame({ fragment: 'settings', initScripts: [FAKE_BRIDGE] });
    await page.click('a[data-legal="imprint"]');
    await page.click('a[data-legal="terms"]');
    await page.evaluate(() => vocanto.setLang('it'));
    await page.click('a[data-legal="privacy"]');
    await page.hover('#account-trigger');
    await page.click('#account-help');
    await page.evaluate(() => vocanto.openLegalUrl('https://vocanto.example/page.php?x=1'));
    await page.waitForFunction(() => window.__openedUrls.length === 5);
    assert.deepEqual(await page.evaluate(() => window.__openedUrls), [
      'https://vocanto.example/impressum.php?lang=de',
      'https://vocanto.example/agb.php?lang=de',
      'https://vocanto.example/datenschutz.php?lang=it',
      'https://vocanto.example/faq.php?lang=it',
      'https://vocanto.example/page.php?x=1&lang=it',
    ]);
    assert.equal(await page.evaluate(() => window.location.hash), '#settings');
    assert.deepEqual(await visiblePages(page), ['page-settings']);
    await page.context().close();
  });

  test('desktop: a failing open_url is ignored', async () => {
    const page = await openFrame({
      initScripts: [{ content: 'window.CommandBridge = { invoke: () => Promise.reject("open: refused") };' }],
    });
    await page.click('a[data-legal="imprint"]');
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test('browser: a new window with noopener', async () => {
    const page = await openFrame({
      initScripts: [{ content: 'window.__opens = []; window.open = (...args) => { window.__opens.push(args); return null; };' }],
    });
    await page.hover('#account-trigger');
    await page.click('#account-help');
    await page.click('a[data-legal="privacy"]');
    assert.deepEqual(await page.evaluate(() => window.__opens), [
      ['https://vocanto.example/faq.php?lang=de', '_blank', 'noopener'],
      ['https://vocanto.example/datenschutz.php?lang=de', '_blank', 'noopener'],
    ]);
    assert.equal(await page.evaluate(() => window.location.hash), '');
    await page.context().close();
  });
});

describe('theme', () => {
  test('the toggle switches the theme and the choice survives a reload', async () => {
    const page = await openFrame();
    const theme = () => page.evaluate(() => [document.documentElement.dataset.theme,
      localStorage.getItem('vc_theme'), document.getElementById('theme-toggle').textContent]);
    assert.deepEqual(await theme(), ['dark', 'dark', '🌙']);
    await page.click('#theme-toggle');
    assert.deepEqual(await theme(), ['light', 'light', '☀️']);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).getPropertyValue('--color-bg').trim()), '#f4f7f6');
    await page.reload();
    await page.waitForFunction(() => !document.getElementById('account-dropdown').classList.contains('hidden'));
    assert.deepEqual(await theme(), ['light', 'light', '☀️']);
    await page.click('#theme-toggle');
    assert.deepEqual(await theme(), ['dark', 'dark', '🌙']);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).getPropertyValue('--color-bg').trim()), '#121212');
    await page.context().close();
  });
});

describe('motion', () => {
  // Longest transition of the body and the iteration count of a pulsing streak icon.
  const motion = (page) => page.evaluate(() => {
    const icon = document.createElement('span');
    icon.className = 'streak-icon streak-fire';
    document.body.append(icon);
    const result = [
      Math.max(...getComputedStyle(document.body).transitionDuration.split(',').map((d) => parseFloat(d))),
      getComputedStyle(icon).animationIterationCount,
    ];
    icon.remove();
    return result;
  });

  test('the theme fades over 0.3 s and the streak pulses, unless the system asks for less motion', async () => {
    const page = await openFrame();
    assert.deepEqual(await motion(page), [0.3, 'infinite']);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const [fade, iterations] = await motion(page);
    assert.ok(fade < 0.001, `fade ${fade}s`);
    assert.equal(iterations, '1');
    await page.context().close();
  });
});

describe('keyboard reach', () => {
  test('the frame and the dialog pass an accessibility audit (names, roles, structure)', async () => {
    const page = await openFrame();
    await page.addScriptTag({ path: AXE });
    // Contrast is left out: the footer's faint links and the red confirm button are the design's.
    const audit = (include) => page.evaluate((parts) => axe.run({ include: parts }, { rules: { 'color-contrast': { enabled: false } } })
      .then((r) => r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`)), include);
    assert.deepEqual(await audit([['.main-header'], ['.app-footer']]), []);
    await page.evaluate(() => { vocanto.showConfirm('Sure?'); });
    assert.deepEqual(await audit([['.confirm-overlay']]), []);
    await page.context().close();
  });

  test('keyboard focus shows a ring', async () => {
    const page = await openFrame();
    await page.keyboard.press('Tab');
    assert.deepEqual(await page.evaluate(() => [document.activeElement.id, getComputedStyle(document.activeElement).outlineStyle]), ['logo', 'solid']);
    await page.context().close();
  });

  // Whether the entries of a menu are shown (and so in the Tab order).
  const menuShown = (page, menu) => page.evaluate((sel) => getComputedStyle(document.querySelector(sel)).visibility === 'visible', menu);
  const focusedId = (page) => page.evaluate(() => document.activeElement.id || document.activeElement.dataset.lang || document.activeElement.className);

  test('Tab passes over the closed menus: their hidden entries take no stop', async () => {
    const page = await openFrame();
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const stops = [];
    for (let i = 0; i < 6; i += 1) {
      await page.keyboard.press('Tab');
      stops.push(await focusedId(page));
    }
    assert.deepEqual(stops, ['logo', 'theme-toggle', 'lang-trigger', 'account-trigger', 'decks-own-link', 'history-link']);
    await page.context().close();
  });

  for (const [trigger, menu, entries] of [
    ['#lang-trigger', '#lang-menu', ['en', 'de', 'fr', 'it']],
    ['#account-trigger', '#account-menu', ['account-help', 'account-settings']],
  ]) {
    test(`Enter on ${trigger} opens ${menu}, its entries follow in tab order; Escape and leaving it close it`, async () => {
      const page = await openFrame();
      await page.emulateMedia({ reducedMotion: 'reduce' });
      await page.focus(trigger);
      assert.equal(await menuShown(page, menu), false, 'focus alone opens nothing');
      await page.keyboard.press('Enter');
      await page.waitForFunction((sel) => getComputedStyle(document.querySelector(sel)).visibility === 'visible', menu);
      assert.equal(await page.getAttribute(trigger, 'aria-expanded'), 'true');
      const stops = [];
      for (let i = 0; i < entries.length; i += 1) {
        await page.keyboard.press('Tab');
        stops.push(await focusedId(page));
      }
      assert.deepEqual(stops, entries);
      await page.keyboard.press('Escape');
      await page.waitForFunction((sel) => getComputedStyle(document.querySelector(sel)).visibility === 'hidden', menu);
      assert.equal(await focusedId(page), trigger.slice(1), 'Escape leaves the focus on the trigger');
      assert.equal(await page.getAttribute(trigger, 'aria-expanded'), 'false');

      await page.keyboard.press('Enter');
      await page.waitForFunction((sel) => getComputedStyle(document.querySelector(sel)).visibility === 'visible', menu);
      for (let i = 0; i <= entries.length; i += 1) await page.keyboard.press('Tab');
      await page.waitForFunction((sel) => getComputedStyle(document.querySelector(sel)).visibility === 'hidden', menu);
      assert.equal(await page.evaluate((sel) => document.querySelector(sel).contains(document.activeElement), menu), false);
      await page.context().close();
    });
  }

  test('a menu closes once an entry is chosen, also under the pointer, and opens again when the pointer comes back', async () => {
    const page = await openFrame();
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.hover('#lang-trigger');
    await page.waitForFunction(() => getComputedStyle(document.getElementById('lang-menu')).visibility === 'visible');
    await page.click('#lang-menu .lang-item[data-lang="fr"]');
    await page.waitForFunction(() => getComputedStyle(document.getElementById('lang-menu')).visibility === 'hidden');
    await page.mouse.move(5, 400);
    await page.hover('#lang-trigger');
    await page.waitForFunction(() => getComputedStyle(document.getElementById('lang-menu')).visibility === 'visible');

    await page.hover('#account-trigger');
    await page.waitForFunction(() => getComputedStyle(document.getElementById('account-menu')).visibility === 'visible');
    await page.click('#account-settings');
    await page.waitForSelector('#page-settings:not(.hidden)');
    await page.waitForFunction(() => getComputedStyle(document.getElementById('account-menu')).visibility === 'hidden');
    // By keyboard, once the settings screen has taken the focus.
    await page.waitForFunction(() => document.getElementById('page-settings').contains(document.activeElement));
    await page.mouse.move(5, 400);
    await page.focus('#account-trigger');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => getComputedStyle(document.getElementById('account-menu')).visibility === 'visible');
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'account-help');
    await page.evaluate(() => { window.open = () => null; });
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => getComputedStyle(document.getElementById('account-menu')).visibility === 'hidden');
    assert.equal(await focusedId(page), 'account-trigger', 'the focus leaves the hidden entry');
    await page.context().close();
  });
});

describe('focus and scrolling after a change of screen', () => {
  // The focused element as [tag, id or first class, tabindex], and how far the page is scrolled.
  const focusAndScroll = (page) => page.evaluate(() => {
    const el = document.activeElement;
    return { focus: [el.tagName, el.id || el.classList[0] || '', el.getAttribute('tabindex')], scrollY: window.scrollY };
  });
  const waitForFocus = (page, selector) => page.waitForFunction((sel) => document.activeElement === document.querySelector(sel), selector);

  test('the start leaves the focus at the top; every later screen hands it to its heading without scrolling', async () => {
    const page = await openFrame({ viewport: { width: 1200, height: 500 } });
    await page.waitForSelector('#deck-list .deck-card');
    assert.deepEqual(await focusAndScroll(page), { focus: ['BODY', '', null], scrollY: 0 });
    for (const [fragment, heading] of [
      ['settings', '#settings-content h1'],
      ['stats?deck=a1', '#stats-content h2'],
      ['trainer?deck=a1', '#trainer-content h2'],
      ['cards', '#cards-content h1'],
      ['', '#decks-title'],
    ]) {
      await page.evaluate((path) => vocanto.navigate(path), fragment);
      await waitForFocus(page, heading);
      const { focus, scrollY } = await focusAndScroll(page);
      assert.equal(focus[2], '-1', fragment + ': the heading is focusable by script only');
      assert.equal(scrollY, 0, fragment);
    }
    // Tab goes on from the heading into the screen, not from the top of the page.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.getElementById('page-decks').contains(document.activeElement)), true);
    await page.context().close();
  });

  test('Space and Arrow Down scroll the statistics page; on the flip cards they flip and never scroll', async () => {
    const page = await openFrame({ fragment: 'trainer?deck=a1&limit=10&mode=flash&t=1', viewport: { width: 1200, height: 500 } });
    await page.waitForSelector('#trainer-content .flashcard');
    await page.keyboard.press('Space');
    await page.waitForSelector('#trainer-content .controls:not(.hidden)');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => window.scrollY), 0, 'the flip-card keys do not scroll');

    await page.evaluate(() => vocanto.navigate('stats?deck=a1'));
    await waitForFocus(page, '#stats-content h2');
    assert.ok(await page.evaluate(() => document.documentElement.scrollHeight > innerHeight + 200), 'the page is longer than the window');
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => window.scrollY > 0);
    const afterArrow = await page.evaluate(() => window.scrollY);
    await page.keyboard.press('Space');
    await page.waitForFunction((y) => window.scrollY > y, afterArrow);
    await page.context().close();
  });
});

describe('screenshots', () => {
  const viewports = [['1200x900', { width: 1200, height: 900 }], ['400x800', { width: 400, height: 800 }]];
  for (const theme of ['dark', 'light']) {
    for (const [size, viewport] of viewports) {
      test(`${theme} ${size}: frame, language menu, confirmation`, async () => {
        const page = await openFrame({ viewport, initScripts: [storeInit({ vc_theme: theme })] });
        await page.emulateMedia({ reducedMotion: 'reduce' });
        await page.evaluate(() => document.fonts.ready);
        await screenshot(page, `frame-${theme}-${size}`);
        await page.click('#lang-trigger');
        await page.waitForFunction(() => getComputedStyle(document.getElementById('lang-menu')).opacity === '1');
        await screenshot(page, `frame-${theme}-${size}-lang-menu`);
        await page.mouse.click(5, viewport.height / 2);
        await page.evaluate(() => { vocanto.showConfirm(vocanto.__('page.settings.reset_confirm')); });
        await screenshot(page, `frame-${theme}-${size}-confirm`);
        assert.deepEqual(page.errors, []);
        await page.context().close();
      });
    }
  }
});
