// The real app as a screen reader meets it: atspi_session.py walks the accessibility tree over
// AT-SPI (the accessibility bus of a D-Bus session of its own) on every screen in every interface
// language and studies a whole flip-card session by AT-SPI actions alone; this test judges what
// it found. Set VOCANTO_SCREENSHOT_DIR to keep its photographs of the German and French menus.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { APP_BIN } from '../support/app.mjs';
import { loadModules } from '../support/load-scripts.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const WEB = path.resolve(HERE, '../../web');

const page = await loadModules(['js/platform/i18n.js']);
const TRANSLATIONS = page.run('TRANSLATIONS');
const LANG_NAMES = page.run('LANG_NAMES');
const LANGS = ['de', 'fr', 'it', 'en'];

// The menu bar in each language, written out here independently of the host's table.
const MENU_BARS = {
  en: [['Vocanto', ['About Vocanto', 'Quit']], ['Edit', ['Undo', 'Redo', 'Cut', 'Copy', 'Paste', 'Select All']],
    ['View', ['Full Screen']], ['Window', ['Close Window']]],
  de: [['Vocanto', ['Über Vocanto', 'Beenden']],
    ['Bearbeiten', ['Rückgängig', 'Wiederholen', 'Ausschneiden', 'Kopieren', 'Einfügen', 'Alles auswählen']],
    ['Ansicht', ['Vollbild']], ['Fenster', ['Fenster schließen']]],
  fr: [['Vocanto', ['À propos de Vocanto', 'Quitter']],
    ['Édition', ['Annuler', 'Rétablir', 'Couper', 'Copier', 'Coller', 'Tout sélectionner']],
    ['Affichage', ['Plein écran']], ['Fenêtre', ['Fermer la fenêtre']]],
  it: [['Vocanto', ['Informazioni su Vocanto', 'Esci']],
    ['Modifica', ['Annulla', 'Ripeti', 'Taglia', 'Copia', 'Incolla', 'Seleziona tutto']],
    ['Visualizza', ['Schermo intero']], ['Finestra', ['Chiudi finestra']]],
};

// Roles of things one operates; a clickable node of any other role is a control without a role.
const CONTROL_ROLES = new Set(['push button', 'toggle button', 'link', 'entry', 'password text', 'spin button',
  'check box', 'radio button', 'combo box', 'slider', 'menu', 'menu item', 'check menu item', 'radio menu item', 'switch']);

// Names that are the same in every language by design: the product, the languages' own names
// in the language menu, the footer's legal pages (German documents, marked lang="de") and the
// settings' streak test field.
const FIXED_NAMES = new Set(['Vocanto', ...Object.values(LANG_NAMES), 'Impressum', 'AGB', 'Datenschutz', 'Streak (Test)']);

function deckTitle(id, lang) {
  return JSON.parse(fs.readFileSync(path.join(WEB, 'data/flashcards', `${id}.json`), 'utf8'))._metadata.titles[lang];
}

function plan() {
  const texts = {};
  for (const lang of LANGS) {
    texts[lang] = { ...TRANSLATIONS[lang], own_name: LANG_NAMES[lang], 'card.label': TRANSLATIONS[lang][`card.label.${lang}`] };
  }
  return {
    texts,
    order: LANGS,
    screenshots: ['de', 'fr'],
    light_theme_in: 'fr',
    session_deck: deckTitle('test', 'fr'),
    browse_deck: Object.fromEntries(LANGS.map((lang) => [lang, deckTitle('smalltalk', lang)])),
    whole_session_in: 'fr',
  };
}

// Every interface text of a language: the page's table and its menu bar.
function textsOf(lang) {
  const menu = MENU_BARS[lang].flatMap(([title, items]) => [title, ...items]);
  return new Set([...Object.values(TRANSLATIONS[lang]), ...menu]);
}

// A name that is another language's text and not one of this language's is in the wrong
// language; so is a deck's progress phrased as in another language.
function wrongLanguage(name, lang) {
  if (FIXED_NAMES.has(name)) return null;
  const own = textsOf(lang);
  for (const other of LANGS) {
    if (other === lang) continue;
    if (textsOf(other).has(name) && !own.has(name)) return other;
    const progress = TRANSLATIONS[other]['page.decks.progress'];
    const [before, after] = progress.split('{percent}');
    const phrased = new RegExp(`, ${escapeRegExp(before)}\\d+${escapeRegExp(after)}$`);
    const ownProgress = TRANSLATIONS[lang]['page.decks.progress'];
    if (phrased.test(name) && progress !== ownProgress) return other;
  }
  return null;
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

test('over AT-SPI every control is named in the interface language and a whole flip-card session works',
  { timeout: 600_000 }, () => {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vocanto-atspi-'));
    const shots = process.env.VOCANTO_SCREENSHOT_DIR || path.join(root, 'screenshots');
    fs.mkdirSync(shots, { recursive: true });
    const planFile = path.join(root, 'plan.json');
    const reportFile = path.join(root, 'report.json');
    fs.writeFileSync(planFile, JSON.stringify(plan()));
    try {
      const run = spawnSync('dbus-run-session', ['--', '/usr/bin/python3', path.join(HERE, 'atspi_session.py'), APP_BIN, planFile, reportFile, shots], {
        env: {
          ...process.env,
          XDG_DATA_HOME: path.join(root, 'data'),
          XDG_CACHE_HOME: path.join(root, 'cache'),
          XDG_STATE_HOME: path.join(root, 'state'),
          XDG_CONFIG_HOME: path.join(root, 'config'),
          GDK_BACKEND: 'x11',
          NO_AT_BRIDGE: '',
        },
        encoding: 'utf8',
        timeout: 540_000,
      });
      assert.ok(fs.existsSync(reportFile), `no report (exit ${run.status}):\n${run.stderr}`);
      const report = JSON.parse(fs.readFileSync(reportFile, 'utf8'));
      assert.equal(report.ok, true, `${report.failure}\nsteps: ${report.steps.slice(-10).join(' | ')}\n${run.stderr}`);

      // Every screen was walked in every language.
      const walked = new Set(report.screens.map((s) => `${s.lang}: ${s.screen}`));
      for (const lang of LANGS) {
        for (const screen of ['deck list', 'deck info', 'account menu', 'settings', 'statistics', 'trainer: mode',
          'trainer: session size', 'trainer: card front', 'trainer: card back']) {
          assert.ok(walked.has(`${lang}: ${screen}`), `${lang}: ${screen} was not walked`);
        }
      }

      const faults = [];
      for (const { lang, screen, controls } of report.screens) {
        for (const { role, name, path: where } of controls) {
          const at = `${lang} ${screen}: ${role} ${JSON.stringify(name)} (${where})`;
          if (!CONTROL_ROLES.has(role)) faults.push(`no control role: ${at}`);
          if (!name.trim()) faults.push(`no name: ${at}`);
          const other = wrongLanguage(name, lang);
          if (other) faults.push(`named in ${other}: ${at}`);
        }
      }
      assert.deepEqual(faults, []);

      // The symbol buttons and the deck's progress are among what was named.
      const names = (lang, screen) => report.screens.find((s) => s.lang === lang && s.screen === screen).controls.map((c) => c.name);
      for (const lang of LANGS) {
        const t = TRANSLATIONS[lang];
        for (const key of ['header.theme', 'header.language', 'header.account', 'page.decks.move_up']) {
          assert.ok(names(lang, 'deck list').includes(t[key]), `${lang} deck list: ${t[key]}`);
        }
        const progress = `${deckTitle('smalltalk', lang)}, ${t['page.decks.progress'].replace('{percent}', '0')}`;
        assert.ok(names(lang, 'deck list').includes(progress), `${lang}: ${progress}`);
        assert.ok(names(lang, 'deck info').includes(t['common.close']), `${lang} deck info: ${t['common.close']}`);
        if (lang !== plan().whole_session_in) {
          for (const key of ['audio.play', 'audio.play_slow']) {
            assert.ok(names(lang, 'trainer: card back').includes(t[key]), `${lang} card back: ${t[key]}`);
          }
        }
      }

      // The menu bar follows the language the page was switched to.
      for (const lang of LANGS) {
        assert.deepEqual(report.menubars[lang].map((m) => [m.title, m.items]), MENU_BARS[lang], lang);
      }

      // The whole session, both cards of the test deck turned and answered by AT-SPI actions.
      assert.equal(report.finished_in, 'fr');
      assert.equal(report.answered, 2);
      assert.ok(walked.has('fr: trainer: finished'));

      for (const lang of ['de', 'fr']) {
        const shot = fs.readFileSync(path.join(shots, `menu-${lang}.png`));
        assert.equal(shot.subarray(1, 4).toString(), 'PNG', `menu-${lang}.png`);
      }
    } finally {
      fs.rmSync(root, { recursive: true, force: true });
    }
  });
