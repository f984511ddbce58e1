// Accessibility audit of every screen in both themes with axe-core, and the focus behaviour of the
// dialogs: focus moves into a dialog when it opens, stays inside it while it is open and returns
// to where the learner was when it closes.
//
// The design's colours are fixed, so colour-contrast findings are counted in the test output
// (as diagnostics) rather than failed; every other serious or critical finding fails.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openApp } from '../support/browser.mjs';

const FAKE_BRIDGE = { path: path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../support/fake-bridge.js') };
const AXE = { path: createRequire(import.meta.url).resolve('axe-core/axe.min.js') };
const THEMES = ['dark', 'light'];
const FAILING_IMPACTS = new Set(['serious', 'critical']);
const CONTRAST_RULES = new Set(['color-contrast', 'color-contrast-enhanced']);
// The personal list holds one card whose Portuguese text has a marked verb form ("é").
const VERB_CARD = 'Isto é um teste.';

let app;
before(async () => { app = await openApp(); });
after(async () => { await app.close(); });

// One own deck of two cards, and a member the app cannot show (the deck list says so).
const OWN_DECKS = JSON.stringify({
  'own-a11y': {
    _metadata: { titles: { de: 'Markt', en: 'Market', fr: 'Marché', it: 'Mercato' }, sort: 0 },
    items: { 'pão': { en: 'bread', lvl: 0, next: 0 }, queijo: { de: 'Käse', it: 'formaggio', lvl: 0, next: 0 } },
  },
  a1: { items: {} },
});

// A package of the other trainer as the host reads it, with a sub-deck, a recording and a review
// history, so that every choice of its preview is there.
const ANKI_PACKAGE = {
  decks: [{ id: 1, path: ['Português'] }, { id: 2, path: ['Português', 'Verbos'] }],
  noteTypes: [{ id: 3, name: 'Basic', fields: ['Front', 'Back'] }],
  notes: [{ id: 1, noteType: 3, fields: ['bom dia', 'good morning'], decks: [1] }, { id: 2, noteType: 3, fields: ['ser [sound:ser.mp3]', 'to be'], decks: [2] }],
  media: [{ name: 'ser.mp3', present: true, size: 4000 }],
  reviews: [[1765000000000, 2, 3, 5, 1]],
};

async function openPage(fragment, theme = 'dark', files = {}, bridge = {}) {
  const seeded = { 'user_custom.json': JSON.stringify([VERB_CARD]), ...files };
  const page = await app.newPage({
    initScripts: [
      { content: `window.__fakeBridgeOptions = ${JSON.stringify({ ...bridge, files: seeded })};` },
      FAKE_BRIDGE,
      { content: `localStorage.setItem('vc_theme', ${JSON.stringify(theme)});` },
    ],
  });
  await page.goto(app.url + fragment);
  return page;
}

// Tabs through the page until every control matching selector has had the focus (at most limit
// presses), and checks that each has an accessible name and shows its focus.
async function assertEveryControlReached(page, selector, limit) {
  const controls = await page.$$eval(selector, (els) => {
    els.forEach((el, index) => { el.dataset.control = String(index); });
    return els.length;
  });
  const reached = new Map();
  for (let i = 0; i < limit && reached.size < controls; i++) {
    await page.keyboard.press('Tab');
    const seen = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || !el.dataset.control) return null;
      const labelled = el.labels && el.labels.length ? el.labels[0].textContent : '';
      return { id: el.dataset.control, label: el.id, name: (el.getAttribute('aria-label') || labelled || el.textContent).trim(), outline: getComputedStyle(el).outlineStyle };
    });
    if (seen) reached.set(seen.id, seen);
  }
  assert.equal(reached.size, controls, `some of ${selector} were not reached with Tab`);
  for (const { id, label, name, outline } of reached.values()) {
    assert.notEqual(name, '', `control ${label || id} has no accessible name`);
    assert.notEqual(outline, 'none', `control ${label || id} shows no focus`);
  }
}

const flipCardFront = async (theme) => {
  const page = await openPage('#trainer?deck=user_custom&limit=10&mode=flash', theme);
  await page.waitForSelector('.flashcard:not(.writing-card) .card-back.hidden', { state: 'attached' });
  return page;
};
const flipCardBack = async (theme) => {
  const page = await flipCardFront(theme);
  await page.keyboard.press('Space');
  await page.waitForSelector('.flashcard .card-back:not(.hidden) .verb-highlight');
  return page;
};

// The writing card takes a check half a second after it is drawn.
const answerable = (page) => page.waitForFunction(() => {
  const card = document.querySelector('#trainer-content .writing-card');
  return Boolean(card) && !card.querySelector('.write-input').disabled && Date.now() >= Number(card.dataset.answerableAt);
});
const writtenWrong = async (theme) => {
  const page = await openPage('#trainer?deck=user_custom&limit=10&mode=write', theme);
  await answerable(page);
  await page.fill('.write-input', 'isto e um  teste');
  await page.press('.write-input', 'Enter');
  await page.waitForSelector('.write-next');
  return page;
};

// Each screen as the learner sees it, reached the way the app reaches it.
const SCREENS = [
  ['deck list', async (theme) => {
    const page = await openPage('', theme);
    await page.waitForSelector('#deck-list .deck-card .deck-title');
    return page;
  }],
  ['flip card before the flip', flipCardFront],
  ['flip card after the flip', flipCardBack],
  ['verb popup', async (theme) => {
    const page = await flipCardBack(theme);
    await page.click('.verb-highlight');
    await page.waitForSelector('.verb-popup .vp-table');
    return page;
  }],
  ['confirmation dialog', async (theme) => {
    const page = await flipCardFront(theme);
    await page.click('.abort-btn');
    await page.waitForSelector('.confirm-popup #confirm-ok');
    return page;
  }],
  ['writing screen', async (theme) => {
    const page = await openPage('#trainer?deck=test&limit=10&mode=write', theme);
    await page.waitForSelector('.writing-card .write-input');
    return page;
  }],
  ['writing screen after a wrong answer, explained letter by letter', writtenWrong],
  ['finish screen with its summary', async (theme) => {
    const page = await writtenWrong(theme);
    await page.click('.write-next');
    await answerable(page);
    await page.fill('.write-input', VERB_CARD);
    await page.press('.write-input', 'Enter');
    await page.waitForSelector('.finished-box .summary-missed-list');
    return page;
  }],
  ['statistics screen', async (theme) => {
    const page = await openPage('#stats?deck=a1', theme);
    await page.waitForSelector('#page-stats:not(.hidden) .stat-label');
    return page;
  }],
  ['statistics screen with its review history', async (theme) => {
    const page = await openPage('#stats?deck=a1', theme);
    await page.waitForSelector('#page-stats:not(.hidden) .history-forecast');
    return page;
  }],
  ['review history of all decks', async (theme) => {
    const page = await openPage('#history', theme);
    await page.waitForSelector('#page-stats:not(.hidden) .history-forecast');
    return page;
  }],
  ['deck list with own decks and an unreadable one', async (theme) => {
    const page = await openPage('', theme, { 'user_decks.json': OWN_DECKS });
    await page.waitForSelector('#deck-list .deck-card[data-deck-id="own-a11y"] .deck-title');
    await page.waitForSelector('#deck-list .deck-list-notice');
    return page;
  }],
  ['own decks list', async (theme) => {
    const page = await openPage('#cards', theme, { 'user_decks.json': OWN_DECKS });
    await page.waitForSelector('#page-cards:not(.hidden) .own-deck-row');
    return page;
  }],
  ['own deck with an inline error', async (theme) => {
    const page = await openPage('#cards?deck=own-a11y', theme, { 'user_decks.json': OWN_DECKS });
    await page.waitForSelector('#page-cards:not(.hidden) .own-card-row');
    await page.click('.card-new .cards-submit');
    await page.waitForSelector('#card-new-error:not(:empty)');
    return page;
  }],
  ['own card being edited', async (theme) => {
    const page = await openPage('#cards?deck=own-a11y', theme, { 'user_decks.json': OWN_DECKS });
    await page.click('.own-card-row .own-card-edit');
    await page.waitForSelector('.card-edit .cards-input-pt');
    return page;
  }],
  ['own deck deletion question', async (theme) => {
    const page = await openPage('#cards?deck=own-a11y', theme, { 'user_decks.json': OWN_DECKS });
    await page.click('.cards-delete-deck');
    await page.waitForSelector('.confirm-popup #confirm-ok');
    return page;
  }],
  ['import preview of a word list', async (theme) => {
    const page = await openPage('#cards?deck=own-a11y', theme, { 'user_decks.json': OWN_DECKS });
    await page.waitForSelector('#transfer-import');
    // The desktop's file dialog answers with the picked file's text.
    await page.evaluate(() => {
      const bridge = window.CommandBridge;
      const words = 'pt,en\nbom dia,good morning\n,empty\n';
      window.CommandBridge = { ...bridge,
        request: (command, args) => (command === 'open_text_file' ? Promise.resolve(words) : bridge.request(command, args)),
        invoke: (command, args) => (command === 'open_text_file' ? Promise.resolve(words) : bridge.invoke(command, args)) };
    });
    await page.click('#transfer-import');
    await page.waitForSelector('#transfer-preview');
    return page;
  }],
  ['import preview that says why its reading looks wrong', async (theme) => {
    const page = await openPage('#cards?deck=own-a11y', theme, { 'user_decks.json': OWN_DECKS });
    await page.waitForSelector('#transfer-import');
    // The host hands over a word list with its file's name.
    const reply = '\u0000' + JSON.stringify({ name: 'export.txt', text: 'olá,hello;adeus,bye;sim,yes' });
    await page.evaluate((picked) => {
      const bridge = window.CommandBridge;
      window.CommandBridge = { ...bridge,
        request: (command, args) => (command === 'open_text_file' ? Promise.resolve(picked) : bridge.request(command, args)),
        invoke: (command, args) => (command === 'open_text_file' ? Promise.resolve(picked) : bridge.invoke(command, args)) };
    }, reply);
    await page.click('#transfer-import');
    await page.waitForSelector('#transfer-diagnosis');
    return page;
  }],
  ['import preview that leaves the language of its columns to the learner', async (theme) => {
    const page = await openPage('#cards?deck=own-a11y', theme, { 'user_decks.json': OWN_DECKS });
    await page.click('#transfer-paste');
    await page.fill('#transfer-paste-text', 'olá\thello\tHallo\nsim\tyes\tja\n');
    await page.click('#transfer-paste-preview');
    await page.waitForSelector('#transfer-column-3-unsure');
    return page;
  }],
  ['personal list card with the Undo of a removal', async (theme) => {
    const page = await openPage('#trainer?deck=user_custom&limit=10&mode=flash', theme, { 'user_custom.json': JSON.stringify([VERB_CARD, 'Olá']) });
    await page.click('#trainer-content .remove-btn');
    await page.waitForSelector('#toast-region .toast-action');
    return page;
  }],
  ['box to paste a word list, with its error', async (theme) => {
    const page = await openPage('#cards', theme, { 'user_decks.json': OWN_DECKS });
    await page.click('#transfer-paste-new');
    await page.click('#transfer-paste-preview');
    await page.waitForSelector('#transfer-paste-error:not(:empty)');
    return page;
  }],
  ['import preview of a Windows-1252 word list, with its choice of encoding', async (theme) => {
    const page = await openPage('#cards?deck=own-a11y', theme, { 'user_decks.json': OWN_DECKS });
    await page.waitForSelector('#transfer-import');
    // The host hands over a file that is not UTF-8 as a NUL mark and its bytes.
    const reply = '\u0000' + JSON.stringify({ name: 'excel.csv', bytes: Buffer.from('pt;en\nna\xe7\xe3o;nation\n', 'latin1').toString('base64') });
    await page.evaluate((picked) => {
      const bridge = window.CommandBridge;
      window.CommandBridge = { ...bridge,
        request: (command, args) => (command === 'open_text_file' ? Promise.resolve(picked) : bridge.request(command, args)),
        invoke: (command, args) => (command === 'open_text_file' ? Promise.resolve(picked) : bridge.invoke(command, args)) };
    }, reply);
    await page.click('#transfer-import');
    await page.waitForSelector('#transfer-encoding');
    return page;
  }],
  ['import preview of an Anki package', async (theme) => {
    // The desktop's file dialog answers with the package as the host reads it.
    const page = await openPage('#cards', theme, { 'user_decks.json': OWN_DECKS }, { ankiPackage: ANKI_PACKAGE });
    await page.waitForSelector('#anki-import');
    await page.click('#anki-import');
    await page.waitForSelector('#anki-preview');
    return page;
  }],
  ['settings screen', async (theme) => {
    const page = await openPage('#settings', theme);
    await page.waitForSelector('#page-settings:not(.hidden) .settings-item');
    return page;
  }],
  ['settings screen with sync on and a problem', async (theme) => {
    const sync = { folder: '/home/ana/Sync', devices: { laptop00000000000000: { name: 'Laptop', files: {} } }, conflicts: 1 };
    const page = await openPage('#settings', theme, {}, { sync });
    await page.waitForSelector('#page-settings:not(.hidden) #sync-state .sync-state-line');
    return page;
  }],
];

async function runAxe(page) {
  await page.addScriptTag(AXE);
  return page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
}

const describeViolation = (v) => `${v.impact} ${v.id} (${v.help}):\n${v.nodes.map((n) => `    ${n.target.join(' ')}: ${n.html.slice(0, 160)}`).join('\n')}`;

describe('axe-core audit', () => {
  for (const theme of THEMES) {
    for (const [name, open] of SCREENS) {
      test(`${name}, ${theme} theme`, async (t) => {
        const page = await open(theme);
        assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
        await page.evaluate(() => document.fonts.ready);
        const { violations } = await runAxe(page);
        const contrast = violations.filter((v) => CONTRAST_RULES.has(v.id));
        const failing = violations.filter((v) => !CONTRAST_RULES.has(v.id) && FAILING_IMPACTS.has(v.impact));
        const minor = violations.filter((v) => !CONTRAST_RULES.has(v.id) && !FAILING_IMPACTS.has(v.impact));
        t.diagnostic(`colour contrast: ${contrast.reduce((n, v) => n + v.nodes.length, 0)} element(s) below the ratio (fixed design colours)`);
        if (minor.length) t.diagnostic(`moderate or minor: ${minor.map((v) => `${v.id} x${v.nodes.length}`).join(', ')}`);
        assert.deepEqual(page.errors, []);
        assert.equal(failing.length, 0, `serious or critical findings:\n${failing.map(describeViolation).join('\n')}`);
        await page.context().close();
      });
    }
  }
});

// --- Dialog focus ------------------------------------------------------------------------------

const activeInside = (page, selector) => page.evaluate((s) => {
  const active = document.activeElement;
  const dialog = document.querySelector(s);
  return Boolean(dialog && active && dialog.contains(active) && active !== dialog);
}, selector);
const activeDescription = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return a ? `${a.tagName.toLowerCase()}${a.id ? '#' + a.id : ''}.${[...a.classList].join('.')} "${(a.textContent || '').trim().slice(0, 30)}"` : 'nothing';
});

// Tabs forwards and backwards through the dialog: focus may pass the document itself (the end of
// the tab order, where the browser's own controls would come) but no element outside the dialog.
async function assertFocusTrapped(page, selector) {
  for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    const escaped = await page.evaluate((s) => {
      const active = document.activeElement;
      return active && active !== document.body && !document.querySelector(s).contains(active);
    }, selector);
    assert.equal(escaped, false, `${key} moved the focus out of the dialog to ${await activeDescription(page)}`);
  }
}

// Presses Tab until the element matching selector has the focus; fails if it is not reachable.
async function tabTo(page, selector, limit = 40) {
  for (let i = 0; i < limit; i++) {
    if (await page.evaluate((s) => document.activeElement && document.activeElement.matches(s), selector)) return;
    await page.keyboard.press('Tab');
  }
  assert.fail(`${selector} was not reached with ${limit} presses of Tab`);
}

describe('dialog focus', () => {
  test('confirmation dialog: named, focus inside and trapped, back on the abort button after cancel', async () => {
    const page = await flipCardFront('dark');
    await tabTo(page, '.abort-btn');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.confirm-popup');
    assert.equal(await activeInside(page, '.confirm-popup'), true, `focus is on ${await activeDescription(page)}`);
    assert.equal(await page.locator('.confirm-popup').getAttribute('aria-modal'), 'true');
    assert.notEqual(await page.evaluate(() => {
      const popup = document.querySelector('.confirm-popup');
      return popup.getAttribute('aria-label') || document.getElementById(popup.getAttribute('aria-labelledby'))?.textContent || '';
    }), '', 'the dialog has no accessible name');
    await assertFocusTrapped(page, '.confirm-popup');
    await tabTo(page, '#confirm-cancel');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.confirm-popup', { state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('abort-btn')), true,
      `focus returned to ${await activeDescription(page)}`);
    // The session is still there: the card was not left.
    assert.equal(await page.locator('.flashcard').count(), 1);
    await page.context().close();
  });

  test('verb popup: opened from the marked form by keyboard, focus trapped, back on the card when closed', async () => {
    const page = await flipCardBack('dark');
    await tabTo(page, '.verb-highlight');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.verb-popup');
    assert.equal(await activeInside(page, '.verb-popup'), true, `focus is on ${await activeDescription(page)}`);
    await assertFocusTrapped(page, '.verb-popup');
    await tabTo(page, '.vp-close');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.verb-popup-overlay', { state: 'detached' });
    assert.equal(await page.evaluate(() => Boolean(document.activeElement.closest('#trainer-content .flashcard'))), true,
      `focus returned to ${await activeDescription(page)}`);
    // The page's keys work on the card again: Enter answers it.
    await page.keyboard.press('Enter');
    await page.waitForSelector('.finished-box');
    await page.context().close();
  });

  test('deck description: focus inside and trapped, Escape closes it and focus returns to its button', async () => {
    const page = await openPage('');
    await page.waitForSelector('#deck-list .deck-card .deck-title');
    await tabTo(page, '#deck-list .deck-info-btn');
    const deckOf = () => page.evaluate(() => document.activeElement.closest('.deck-card')?.querySelector('.deck-title')?.textContent);
    const opener = await deckOf();
    await page.keyboard.press('Enter');
    await page.waitForSelector('.deck-info-popup');
    assert.equal(await activeInside(page, '.deck-info-popup'), true, `focus is on ${await activeDescription(page)}`);
    await assertFocusTrapped(page, '.deck-info-popup');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.deck-info-popup', { state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement.matches('.deck-info-btn')), true,
      `focus returned to ${await activeDescription(page)}`);
    assert.equal(await deckOf(), opener);
    await page.context().close();
  });

  test('own decks by keyboard alone: reach them, create a deck and a card, edit it, each control named with a visible focus', async () => {
    const page = await openPage('');
    await page.waitForSelector('#deck-list .deck-card .deck-title');
    await tabTo(page, '#decks-own-link');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#cards-new-title');
    await tabTo(page, '#cards-new-title');
    await page.keyboard.type('Teclado');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.id === 'card-new-text');
    await page.keyboard.type('obrigado');
    await page.keyboard.press('Tab');
    await page.keyboard.type('danke');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.own-card-row');
    assert.equal(await page.textContent('.own-card-pt'), 'obrigado');
    // Tabbing through the page reaches every control of the screen, each named and showing its focus.
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    await assertEveryControlReached(page, '#page-cards button:not(.hidden), #page-cards input', 80);
    await tabTo(page, '.own-card-edit');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.activeElement?.classList.contains('cards-input-pt'));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.activeElement?.classList.contains('own-card-edit'));
    await page.context().close();
  });

  test('a word list pasted, read right and imported by keyboard alone, each control of the preview named with a visible focus', async () => {
    const page = await openPage('#cards', 'dark', { 'user_decks.json': OWN_DECKS });
    await page.waitForSelector('#transfer-paste-new');
    await tabTo(page, '#transfer-paste-new');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.id === 'transfer-paste-text');
    await page.keyboard.type('olá,hello;adeus,bye;sim,yes');
    await tabTo(page, '#transfer-paste-preview');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#transfer-diagnosis');
    // No column's language is clear yet, so there is nothing to import and the confirm button is disabled.
    await assertEveryControlReached(page, '#transfer-preview button:enabled, #transfer-preview input, #transfer-preview select', 40);
    // The diagnosis names the row separator; the arrow key chooses it, and the focus stays there.
    await tabTo(page, '#transfer-row-separator');
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => !document.getElementById('transfer-diagnosis'));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'transfer-row-separator');
    // Too few words to tell their language: the picker says so, and a letter chooses English.
    await page.waitForSelector('#transfer-column-2-unsure');
    await tabTo(page, '#transfer-column-2');
    await page.keyboard.press('e');
    await page.waitForFunction(() => document.querySelectorAll('#transfer-table tbody tr').length === 3);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'transfer-column-2');
    await tabTo(page, '#transfer-confirm');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#transfer-export');
    await page.context().close();
  });
  test('an Anki package previewed, its choices changed and imported by keyboard alone, each control named with a visible focus', async () => {
    const page = await openPage('#cards', 'light', { 'user_decks.json': OWN_DECKS }, { ankiPackage: ANKI_PACKAGE });
    await page.waitForSelector('#anki-import');
    await tabTo(page, '#anki-import');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#anki-preview');
    await assertEveryControlReached(page, '#anki-preview button, #anki-preview input, #anki-preview select', 60);
    // Sub-decks apart, by Space on the switch; the focus stays on it while the preview is redrawn.
    await tabTo(page, '#anki-merge');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.getElementById('anki-merge')?.checked === false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'anki-merge');
    await tabTo(page, '#anki-confirm');
    await page.keyboard.press('Enter');
    const ownTitles = () => Object.values(JSON.parse(window.__fakeFiles['user_decks.json'])).map((d) => d._metadata?.titles?.en).filter(Boolean).sort();
    await page.waitForFunction(`(${ownTitles})().length === 3`);
    assert.deepEqual(await page.evaluate(ownTitles), ['Market', 'Português', 'Português › Verbos']);
    await page.context().close();
  });
});
