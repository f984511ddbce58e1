// Interface language: the table's completeness, the lookup's fallbacks and exact texts.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { MemoryStorage, loadModules } from '../support/load-scripts.mjs';

// Every key the interface uses, written out here independently of the table under test.
const KEYS = [
  'page.decks.title', 'page.decks.loading', 'page.decks.empty', 'page.decks.empty_hint',
  'page.decks.stats_btn', 'page.decks.info_btn',
  'page.decks.own_decks_btn', 'page.decks.own_unreadable', 'page.cards.title',
  'page.cards.loading', 'page.cards.new_deck_label', 'page.cards.create_deck',
  'page.cards.no_decks', 'page.cards.card_count', 'page.cards.card_count_one', 'page.cards.study',
  'page.cards.deck_title_label', 'page.cards.rename', 'page.cards.renamed',
  'page.cards.delete_deck', 'page.cards.delete_deck_confirm', 'page.cards.deck_missing',
  'page.cards.new_card', 'page.cards.pt_label', 'page.cards.meaning_de', 'page.cards.meaning_en',
  'page.cards.meaning_fr', 'page.cards.meaning_it', 'page.cards.add_card', 'page.cards.card_added',
  'page.cards.card_saved', 'page.cards.card_deleted', 'page.cards.edit', 'page.cards.save',
  'page.cards.delete_card', 'page.cards.delete_card_confirm', 'page.cards.search_label',
  'page.cards.shown_count', 'page.cards.show_more', 'page.cards.no_cards', 'page.cards.no_match',
  'page.cards.error_empty', 'page.cards.error_duplicate', 'page.cards.error_too_long',
  'page.cards.error_no_meaning', 'page.cards.error_title_empty', 'page.cards.error_title_too_long',
  'page.cards.error_save',
  'page.trainer.loading', 'page.trainer.error', 'page.trainer.choose_mode', 'page.trainer.mode_flash',
  'page.trainer.mode_write', 'page.trainer.cards_available', 'page.trainer.all', 'page.trainer.done',
  'page.trainer.abort', 'page.trainer.abort_confirm', 'page.trainer.wrong_btn', 'page.trainer.right_btn',
  'page.trainer.write_placeholder', 'page.trainer.check_btn', 'page.trainer.write_correct',
  'page.trainer.write_wrong', 'page.trainer.write_next', 'page.trainer.save_to_list',
  'page.trainer.remove_from_list', 'page.trainer.session_finished', 'page.trainer.session_done_msg',
  'page.trainer.back_to_overview', 'page.trainer.again',
  'page.trainer.diff_label', 'page.trainer.diff_wrong', 'page.trainer.diff_missing',
  'page.trainer.diff_extra', 'page.trainer.diff_space', 'page.trainer.only_accents',
  'page.trainer.only_case', 'page.trainer.only_hyphens', 'page.trainer.only_spaces',
  'page.trainer.accents_group', 'page.trainer.accent_insert', 'page.trainer.write_too_soon',
  'page.trainer.summary_counts', 'page.trainer.summary_missed', 'page.trainer.summary_typed',
  'page.trainer.summary_due_title', 'page.trainer.summary_due_one', 'page.trainer.summary_due_many',
  'card.label.en', 'card.label.de', 'card.label.fr', 'card.label.it',
  'page.stats.loading', 'page.stats.error', 'page.stats.total', 'page.stats.due', 'page.stats.learned',
  'page.stats.in_progress', 'page.stats.level_distribution', 'page.stats.level_new',
  'page.stats.level_1min', 'page.stats.level_10min', 'page.stats.level_1day', 'page.stats.level_4days',
  'page.stats.level_mastered', 'page.stats.learn_now',
  'page.stats.history_title', 'page.stats.history_open', 'page.stats.all_decks', 'page.stats.history_today',
  'page.stats.history_7days', 'page.stats.history_30days', 'page.stats.history_calendar',
  'page.stats.history_day_none', 'page.stats.history_day_one', 'page.stats.history_day_many',
  'page.stats.history_right_share', 'page.stats.history_right_of', 'page.stats.history_no_answers',
  'page.stats.history_forecast', 'page.stats.history_forecast_day', 'page.stats.history_skipped',
  'page.stats.history_error',
  'common.back', 'common.cancel', 'common.seconds_short', 'common.confirm', 'account.help', 'account.settings',
  'page.streak.tooltip',
  'page.settings.title', 'page.settings.sound', 'page.settings.sound_desc', 'page.settings.version',
  'page.settings.version_loading', 'page.settings.version_current', 'page.settings.check_updates',
  'page.settings.update_checking', 'page.settings.update_check_error', 'page.settings.update_up_to_date',
  'page.settings.update_available', 'page.settings.no_update_check', 'page.settings.reset_btn', 'page.settings.reset_desc', 'page.settings.reset_backup_btn',
  'page.settings.reset_confirm', 'page.settings.reset_confirm_synced',
  'transfer.import_btn', 'transfer.import_new_btn', 'transfer.export_btn', 'transfer.import_dialog',
  'transfer.export_dialog', 'transfer.exported', 'transfer.preview_title', 'transfer.default_title',
  'transfer.column', 'transfer.column_ignore', 'transfer.lang.pt',
  'transfer.lang.en', 'transfer.lang.de', 'transfer.lang.fr', 'transfer.lang.it', 'transfer.summary',
  'transfer.first_rows', 'transfer.line', 'transfer.skipped_title', 'transfer.skip_line',
  'transfer.skip.empty', 'transfer.skip.too_long', 'transfer.skip.duplicate', 'transfer.skip.no_meaning',
  'transfer.confirm_btn', 'transfer.confirm_btn_one', 'transfer.cancelled', 'transfer.imported', 'transfer.error.empty',
  'anki.import_btn', 'anki.dialog_title', 'anki.preview_title', 'anki.note_type', 'anki.portuguese_field', 'anki.field_none',
  'anki.decks', 'anki.merge', 'anki.summary', 'anki.imported', 'anki.error', 'anki.no_notes', 'anki.default_title',
  'anki.note_type_one', 'anki.imported_one', 'anki.deck_column', 'anki.extras', 'anki.audio_field', 'anki.keep_recordings', 'anki.keep_progress', 'anki.keep_recordings_one', 'anki.keep_progress_one',
  'anki.recordings_error', 'anki.recordings_missing', 'anki.progress_imported', 'anki.progress_error',
  'anki.summary_cards', 'anki.summary_cards_one_deck', 'anki.summary_card_one', 'anki.summary_skipped', 'anki.summary_skipped_one',
  'anki.skip.host', 'anki.skip.pictures', 'anki.skip.empty', 'anki.skip.no_field', 'anki.skip.no_meaning', 'anki.skip.too_long',
  'anki.skip.duplicate', 'anki.refusal.not_package', 'anki.refusal.no_collection', 'anki.refusal.damaged', 'anki.refusal.too_large',
  'anki.refusal.zip_bomb', 'anki.refusal.too_many', 'anki.refusal.too_much_text', 'anki.refusal.too_slow',
  'anki.refusal.out_of_memory', 'anki.refusal.other', 'anki.save_failed',
  'transfer.error.no_portuguese_column', 'files.error.too_large',
  'files.error.not_text', 'files.error.busy', 'files.error.unreadable', 'backup.title', 'backup.desc',
  'backup.save_btn', 'backup.restore_btn', 'backup.save_dialog', 'backup.restore_dialog', 'backup.saved',
  'backup.restore_confirm', 'backup.restore_failed', 'backup.restored', 'backup.error.not_json',
  'backup.error.not_backup', 'backup.error.bad_version', 'backup.error.newer_version',
  'backup.error.bad_part', 'frame.screen_load_failed',
  'sync.title', 'sync.desc', 'sync.off', 'sync.off_restored', 'sync.choose_btn', 'sync.change_btn', 'sync.choose_dialog', 'sync.off_btn', 'sync.off_confirm', 'sync.turned_off', 'sync.folder', 'sync.name_label', 'sync.name_saved', 'sync.devices', 'sync.no_devices', 'sync.unnamed', 'sync.last_change', 'sync.no_change', 'sync.up_to_date', 'sync.merged', 'sync.merged_one', 'sync.waiting', 'sync.problem', 'sync.choose_failed', 'sync.failed', 'sync.problem.missing', 'sync.problem.full', 'sync.problem.read_only_disk', 'sync.problem.read_only', 'sync.problem.not_folder', 'sync.problem.link', 'sync.newer', 'sync.ignored', 'sync.links', 'sync.links_more', 'sync.skipped', 'sync.skipped_from', 'sync.skipped_own', 'sync.device_id', 'sync.problem.own_files_gone',
  'transfer.encoding.label', 'transfer.encoding.read', 'transfer.encoding.not_utf8', 'transfer.not_text',
  'update.available', 'update.download_btn', 'update.downloading',
  'update.cause.offline', 'update.cause.unreachable', 'update.cause.timeout', 'update.cause.secure',
  'update.cause.network', 'update.cause.reply', 'transfer.lang_unsure', 'page.trainer.removed_from_list',
  'page.trainer.restored_to_list', 'page.trainer.saved_to_list', 'common.undo',
  'store.recovery.restore_completed', 'store.recovery.restore_undone', 'store.recovery.reset_completed',
  'store.recovery.reset_undone', 'store.recovery.damaged', 'store.recovery.failed',
  'common.close', 'header.theme', 'header.language', 'header.account', 'page.decks.move_up',
  'page.decks.move_down', 'page.decks.progress', 'audio.play', 'audio.play_slow',
  'page.stats.history_legend', 'page.stats.history_less', 'page.stats.history_more',
  'page.stats.history_shade_none', 'page.stats.history_shade_one', 'page.stats.history_shade_exact',
  'page.stats.history_shade_range', 'page.stats.history_shade_unused', 'files.error.not_found',
  'files.error.permission', 'files.error.not_regular', 'files.error.disk_full', 'files.error.read_only',
  'files.error.name_too_long', 'files.error.link_loop', 'files.error.io', 'files.error.no_dialog',
  'files.error.with_detail',
  'page.cards.study_empty_hint', 'page.trainer.own_empty', 'page.trainer.add_cards',
  'transfer.paste_btn', 'transfer.paste_new_btn', 'transfer.paste_title', 'transfer.paste_label',
  'transfer.paste_hint', 'transfer.paste_preview', 'transfer.paste_empty', 'transfer.reading',
  'transfer.field_separator', 'transfer.row_separator', 'transfer.has_header', 'transfer.separator.auto',
  'transfer.separator.tab', 'transfer.separator.comma', 'transfer.separator.semicolon', 'transfer.separator.pipe',
  'transfer.row_separator.line', 'transfer.diagnosis.quote', 'transfer.diagnosis.looks_tab',
  'transfer.diagnosis.looks_comma', 'transfer.diagnosis.looks_semicolon', 'transfer.diagnosis.looks_pipe',
  'transfer.diagnosis.one_column', 'transfer.diagnosis.rows_semicolon', 'transfer.diagnosis.empty',
  'transfer.columns',
];
const LANGS = ['en', 'de', 'fr', 'it'];
const NBSP = '\u00a0';

// A minimal document: the root element and the header's three buttons.
function fakeDocument() {
  const button = () => ({ textContent: '', attributes: {}, setAttribute(name, value) { this.attributes[name] = value; } });
  const buttons = { 'lang-trigger': button(), 'theme-toggle': button(), 'account-trigger': button() };
  return {
    documentElement: { lang: 'de' },
    getElementById: (id) => buttons[id] || null,
    trigger: buttons['lang-trigger'],
    buttons,
  };
}

// A desktop host that records what the page tells it; refuses a code as the real one does.
function fakeHost() {
  const calls = [];
  return {
    calls,
    invoke: async (command, args) => {
      calls.push([command, JSON.parse(JSON.stringify(args))]);
      if (!['en', 'de', 'fr', 'it'].includes(args.lang)) throw 'language: not an interface language';
      return null;
    },
  };
}

async function load(stored, { host } = {}) {
  const localStorage = new MemoryStorage(stored === undefined ? {} : { vc_lang: stored });
  const document = fakeDocument();
  const globals = { localStorage, document };
  if (host) globals.CommandBridge = host;
  const ctx = await loadModules(['js/platform/device-records.js', 'js/platform/i18n.js'], globals);
  return { ctx, localStorage, document, __: ctx.run('__') };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

describe('translation table', async () => {
  const { ctx } = await load();
  const table = ctx.run('TRANSLATIONS');

  test('the key list itself holds no key twice', () => {
    assert.equal(new Set(KEYS).size, KEYS.length);
  });

  for (const lang of LANGS) {
    test(`${lang} holds exactly the interface keys, none empty`, () => {
      assert.deepEqual(Object.keys(table[lang]).sort(), [...KEYS].sort());
      for (const key of KEYS) assert.ok(table[lang][key].length > 0, key);
    });
  }

  test('only the four supported languages, with their flags', () => {
    assert.deepEqual(Object.keys(table), LANGS);
    assert.deepEqual([...ctx.run('SUPPORTED_LANGS')], LANGS);
    assert.deepEqual({ ...ctx.run('LANG_FLAGS') }, { en: '🇬🇧', de: '🇩🇪', fr: '🇫🇷', it: '🇮🇹' });
  });

  test('no-break spaces appear only in French texts that put one before a colon or "!", inside guillemets, and before a unit', () => {
    const withNbsp = [];
    for (const lang of LANGS) {
      for (const key of KEYS) if (table[lang][key].includes(NBSP)) withNbsp.push(`${lang} ${key}`);
    }
    assert.deepEqual(withNbsp.sort(), [
      'de common.seconds_short',
      'fr anki.error', 'fr anki.imported', 'fr anki.imported_one', 'fr anki.progress_imported', 'fr anki.recordings_error', 'fr anki.recordings_missing',
      'fr anki.save_failed', 'fr anki.skip.duplicate', 'fr anki.skip.empty', 'fr anki.skip.host', 'fr anki.skip.no_field',
      'fr anki.skip.no_meaning', 'fr anki.skip.pictures', 'fr anki.skip.too_long',
      'fr backup.error.bad_part', 'fr backup.restore_confirm', 'fr backup.restore_failed', 'fr backup.restored',
      'fr backup.saved', 'fr common.seconds_short', 'fr files.error.not_found', 'fr files.error.not_text', 'fr files.error.unreadable',
      'fr files.error.with_detail',
      'fr page.cards.delete_card_confirm', 'fr page.cards.delete_deck_confirm', 'fr page.decks.own_unreadable',
      'fr page.settings.reset_confirm_synced', 'fr page.settings.reset_desc',
      'fr page.stats.history_day_many', 'fr page.stats.history_day_none', 'fr page.stats.history_day_one',
      'fr page.stats.history_forecast_day', 'fr page.stats.history_skipped',
      'fr page.streak.tooltip', 'fr page.trainer.diff_extra', 'fr page.trainer.diff_label', 'fr page.trainer.diff_missing',
      'fr page.trainer.diff_wrong', 'fr page.trainer.only_accents', 'fr page.trainer.only_case', 'fr page.trainer.only_hyphens',
      'fr page.trainer.only_spaces', 'fr page.trainer.removed_from_list', 'fr page.trainer.restored_to_list',
      'fr page.trainer.saved_to_list', 'fr page.trainer.session_done_msg', 'fr page.trainer.session_finished',
      'fr page.trainer.summary_counts', 'fr page.trainer.summary_typed',
      'fr store.recovery.damaged', 'fr store.recovery.reset_undone', 'fr store.recovery.restore_completed',
      'fr store.recovery.restore_undone',
      'fr sync.choose_failed', 'fr sync.failed', 'fr sync.folder', 'fr sync.ignored', 'fr sync.links', 'fr sync.problem', 'fr sync.skipped',
      'fr transfer.diagnosis.looks_comma', 'fr transfer.diagnosis.looks_pipe', 'fr transfer.diagnosis.looks_semicolon',
      'fr transfer.diagnosis.looks_tab', 'fr transfer.diagnosis.rows_semicolon', 'fr transfer.exported', 'fr transfer.imported',
      'fr transfer.lang_unsure', 'fr transfer.paste_hint', 'fr transfer.skip_line',
      'fr transfer.summary', 'fr update.cause.offline', 'it common.seconds_short',
    ]);
  });

  test('every language fills the same placeholders of the own deck, import and backup texts', () => {
    const placeholders = (text) => (text.match(/\{[a-z]+\}/g) || []).sort();
    const filled = (each) => ['page.cards.', 'transfer.', 'files.', 'backup.', 'sync.'].some((prefix) => each.startsWith(prefix));
    for (const key of KEYS.filter(filled)) {
      for (const lang of LANGS) assert.deepEqual(placeholders(table[lang][key]), placeholders(table.en[key]), `${lang} ${key}`);
    }
    assert.deepEqual(placeholders(table.en['page.cards.shown_count']), ['{shown}', '{total}']);
  });

  test('the placeholder {version} appears once in exactly its three texts', () => {
    for (const lang of LANGS) {
      const holders = KEYS.filter((key) => table[lang][key].includes('{version}'));
      assert.deepEqual(holders, ['page.settings.version_current', 'page.settings.update_available', 'update.available'], lang);
      for (const key of holders) assert.equal(table[lang][key].split('{version}').length, 2, key);
    }
  });
});

describe('exact texts', () => {
  const cases = [
    ['en', 'page.decks.empty_hint', 'No decks found. Add JSON files to <code>data/flashcards/</code>.'],
    ['en', 'page.trainer.write_wrong', '✗ Wrong – Correct:'],
    ['en', 'page.trainer.right_btn', 'Correct (Enter)'],
    ['en', 'update.download_btn', 'Download & Install'],
    ['de', 'page.decks.title', 'Karteikarten Sammlungen'],
    ['de', 'page.decks.loading', 'Lade Decks\u2026'],
    ['de', 'page.settings.reset_confirm', 'Wirklich ALLE Fortschritte, Einstellungen und Streak-Daten löschen? Das kann nicht rückgängig gemacht werden.'],
    ['de', 'page.trainer.write_wrong', '✗ Falsch \u2013 Richtig:'],
    ['fr', 'page.trainer.session_finished', `🎯 Session terminée${NBSP}!`],
    ['fr', 'page.trainer.session_done_msg', `Bien joué${NBSP}! Toutes les cartes ont été révisées.`],
    ['fr', 'page.streak.tooltip', `Série quotidienne${NBSP}:`],
    ['fr', 'page.trainer.abort_confirm', "Veux-tu vraiment abandonner l'exercice ?"],
    ['fr', 'page.settings.version_current', 'Version actuelle : {version}'],
    ['fr', 'page.settings.update_available', 'Nouvelle version {version} disponible !'],
    ['fr', 'update.available', 'Mise à jour {version} disponible !'],
    ['fr', 'page.trainer.back_to_overview', 'Retour à l\u2019aperçu'],
    ['fr', 'page.trainer.mode_write', 'Exercice d\u2019écriture'],
    ['fr', 'page.settings.update_up_to_date', "L'application est à jour"],
    ['fr', 'page.settings.reset_confirm', 'Supprimer TOUS les progrès, paramètres et séries? Ceci est irréversible.'],
    ['fr', 'page.trainer.right_btn', 'Juste (Entrée)'],
    ['it', 'page.trainer.right_btn', 'Giusto (Invio)'],
    ['it', 'page.trainer.wrong_btn', 'Sbagliato (1)'],
    ['it', 'page.stats.level_mastered', 'Appreso'],
    ['it', 'page.settings.update_up_to_date', "L'app è aggiornata"],
  ];
  for (const [lang, key, expected] of cases) {
    test(`${lang} ${key}`, async () => {
      assert.equal((await load(lang)).__(key), expected);
    });
  }
});

describe('lookup and fallbacks', () => {
  const cases = [
    // [stored vc_lang, key, expected text, expected getLang()]
    [undefined, 'page.decks.title', 'Karteikarten Sammlungen', 'de'],
    ['', 'common.cancel', 'Abbrechen', 'de'],
    ['pt', 'common.cancel', 'Cancel', 'pt'],
    ['EN', 'common.cancel', 'Cancel', 'EN'],
    ['__proto__', 'common.back', 'Back', '__proto__'],
    ['it', 'common.cancel', 'Annulla', 'it'],
    ['fr', 'no.such.key', 'no.such.key', 'fr'],
    [undefined, 'no.such.key', 'no.such.key', 'de'],
    ['pt', 'toString', 'toString', 'pt'],
  ];
  for (const [stored, key, expected, lang] of cases) {
    test(`vc_lang ${JSON.stringify(stored)}: __(${JSON.stringify(key)})`, async () => {
      const { ctx, __ } = await load(stored);
      assert.equal(ctx.run('getLang')(), lang);
      assert.equal(__(key), expected);
    });
  }

  test('a key missing in one language falls back to English, key by key', async () => {
    const { ctx, __ } = await load('it');
    ctx.run('delete TRANSLATIONS.it["common.back"]');
    assert.equal(__('common.back'), 'Back');
    assert.equal(__('common.cancel'), 'Annulla');
  });

  test('every lookup reads the stored choice anew', async () => {
    const { localStorage, __ } = await load('en');
    assert.equal(__('account.help'), 'Help');
    localStorage.setItem('vc_lang', 'fr');
    assert.equal(__('account.help'), 'Aide');
  });
});

describe('setting the language', () => {
  const cases = [
    // [code, flag on the trigger]
    ['en', '🇬🇧'], ['de', '🇩🇪'], ['fr', '🇫🇷'], ['it', '🇮🇹'], ['pt', '🇩🇪'],
  ];
  for (const [code, flag] of cases) {
    test(`setLang(${code}) stores it, marks the document and shows ${flag}`, async () => {
      const { ctx, localStorage, document } = await load('de');
      ctx.run('setLang')(code);
      assert.equal(localStorage.getItem('vc_lang'), code);
      assert.equal(document.documentElement.lang, code);
      assert.equal(document.trigger.textContent, flag);
    });
  }

  test('the first start stores German', async () => {
    const { ctx, localStorage, document } = await load();
    ctx.run('initLang')();
    assert.equal(localStorage.getItem('vc_lang'), 'de');
    assert.equal(document.documentElement.lang, 'de');
    assert.equal(document.trigger.textContent, '🇩🇪');
  });

  test('a stored unknown code is applied unchanged', async () => {
    const { ctx, localStorage, document } = await load('xx');
    ctx.run('initLang')();
    assert.equal(localStorage.getItem('vc_lang'), 'xx');
    assert.equal(document.documentElement.lang, 'xx');
    assert.equal(document.trigger.textContent, '🇩🇪');
  });
});

describe('the header and the host follow the language', () => {
  const cases = [
    // [code, theme, language, account]
    ['en', 'Theme', 'Language', 'Account'],
    ['de', 'Design', 'Sprache', 'Konto'],
    ['fr', 'Thème', 'Langue', 'Compte'],
    ['it', 'Tema', 'Lingua', 'Account'],
    ['pt', 'Theme', 'Language', 'Account'],
  ];
  for (const [code, theme, language, account] of cases) {
    test(`setLang(${code}) names the header's buttons`, async () => {
      const { ctx, document } = await load('de');
      ctx.run('setLang')(code);
      const label = (id) => document.buttons[id].attributes['aria-label'];
      assert.deepEqual([label('theme-toggle'), label('lang-trigger'), label('account-trigger')], [theme, language, account]);
    });
  }

  test('inside the desktop host the menu bar is told at start and on each switch', async () => {
    const host = fakeHost();
    const { ctx } = await load('fr', { host });
    ctx.run('initLang')();
    ctx.run('setLang')('it');
    // A stored code the page has no texts for shows English, so the menu bar is told English.
    ctx.run('setLang')('pt');
    await settle();
    assert.deepEqual(host.calls, [
      ['set_interface_language', { lang: 'fr' }],
      ['set_interface_language', { lang: 'it' }],
      ['set_interface_language', { lang: 'en' }],
    ]);
  });

  test('a host that refuses or fails leaves the language switched', async () => {
    const failing = { invoke: () => { throw new Error('bridge gone'); } };
    const { ctx, localStorage, document } = await load('de', { host: failing });
    ctx.run('setLang')('fr');
    await settle();
    assert.equal(localStorage.getItem('vc_lang'), 'fr');
    assert.equal(document.documentElement.lang, 'fr');
  });
});

describe('the deck card names its progress', () => {
  const cases = [
    ['en', 'Small talk', 40, 'Small talk, 40% mastered'],
    ['de', 'Smalltalk', 0, 'Smalltalk, 0 % sicher gelernt'],
    ['fr', 'Petite conversation', 100, 'Petite conversation, 100\u202f% maîtrisé'],
    ['it', 'Chiacchiere', 7, 'Chiacchiere, Appreso al 7%'],
    ['en', 'Price $& more', 5, 'Price $& more, 5% mastered'],
    // Right-to-left letters are isolated, so that they cannot carry the percentage along.
    ['en', '\u05e2\u05d1\u05e8\u05d9\u05ea 2', 5, '\u2068\u05e2\u05d1\u05e8\u05d9\u05ea 2\u2069, 5% mastered'],
    ['de', 'abc\u202edef', 0, '\u2068abc\u202edef\u2069, 0 % sicher gelernt'],
  ];
  for (const [lang, title, percentage, expected] of cases) {
    test(`${lang}: ${expected}`, async () => {
      const localStorage = new MemoryStorage({ vc_lang: lang });
      const ctx = await loadModules(['js/platform/device-records.js', 'js/platform/i18n.js', 'js/platform/content.js', 'js/rules/own-decks.js', 'js/screens/decks.js'], { localStorage });
      assert.equal(ctx.run('deckAccessibleName')(title, percentage), expected);
    });
  }
});


describe('numbers in the interface language', () => {
  const cases = [
    ['en', 0.4, '0.4s'],
    ['de', 0.4, '0,4\u00a0s'],
    ['fr', 0.3, '0,3\u00a0s'],
    ['it', 0.1, '0,1\u00a0s'],
    ['de', 12.25, '12,3\u00a0s'],
    // A stored code the app does not know shows the English texts, and English numbers.
    ['pt', 0.4, '0.4s'],
    ['not a locale!', 0.2, '0.2s'],
  ];
  for (const [lang, seconds, expected] of cases) {
    test(`${lang}: ${seconds} seconds as ${JSON.stringify(expected)}`, async () => {
      const ctx = await loadModules(['js/platform/device-records.js', 'js/platform/i18n.js'], { localStorage: new MemoryStorage({ vc_lang: lang }) });
      assert.equal(ctx.run('formatSeconds')(seconds), expected);
    });
  }
});
