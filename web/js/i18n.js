'use strict';
// Interface language: the learner's stored choice, the lookup with its fallbacks and the
// complete translation table. German is the default; the page itself is authored in German.

const LANG_STORAGE_KEY = 'vc_lang';
const DEFAULT_LANG = 'de';

// The supported languages in menu order, with the flag each shows and its own name.
const SUPPORTED_LANGS = Object.freeze(['en', 'de', 'fr', 'it']);
const LANG_FLAGS = Object.freeze({
  en: '\u{1F1EC}\u{1F1E7}',
  de: '\u{1F1E9}\u{1F1EA}',
  fr: '\u{1F1EB}\u{1F1F7}',
  it: '\u{1F1EE}\u{1F1F9}',
});
const LANG_NAMES = Object.freeze({ en: 'English', de: 'Deutsch', fr: 'Français', it: 'Italiano' });

// Texts are exact: "…" is one ellipsis character, "–" an en dash, and French puts a no-break
// space (written \u00a0) before "!" or ":" only where it is spelled out below.
// page.decks.empty_hint holds markup and is shown as such; "{version}" is replaced by callers.
const TRANSLATIONS = Object.freeze({
  en: {
    'page.decks.title': 'Flashcard Collections',
    'page.decks.loading': 'Loading decks…',
    'page.decks.empty': 'No decks found.',
    'page.decks.empty_hint': 'No decks found. Add JSON files to <code>data/flashcards/</code>.',
    'page.decks.stats_btn': 'Statistics',
    'page.decks.info_btn': 'Deck info',
    'page.trainer.loading': 'Loading deck…',
    'page.trainer.error': 'Error loading deck.',
    'page.trainer.choose_mode': 'Choose training mode',
    'page.trainer.mode_flash': 'Flashcards',
    'page.trainer.mode_write': 'Writing exercise',
    'page.trainer.cards_available': 'cards available',
    'page.trainer.all': 'All',
    'page.trainer.done': 'done',
    'page.trainer.abort': 'Abort',
    'page.trainer.abort_confirm': 'Do you really want to abort the exercise?',
    'page.trainer.wrong_btn': 'Wrong (1)',
    'page.trainer.right_btn': 'Correct (Enter)',
    'page.trainer.write_placeholder': 'Type the Portuguese word…',
    'page.trainer.check_btn': 'Check',
    'page.trainer.write_correct': '✓ Correct!',
    'page.trainer.write_wrong': '✗ Wrong – Correct:',
    'page.trainer.write_next': 'Next word',
    'page.trainer.save_to_list': 'Save to my list',
    'page.trainer.remove_from_list': 'Remove from list',
    'page.trainer.session_finished': '🎯 Session finished!',
    'page.trainer.session_done_msg': 'Well done! All cards have been reviewed.',
    'page.trainer.back_to_overview': 'Back to overview',
    'page.trainer.again': 'Again',
    'card.label.en': 'English',
    'card.label.de': 'German',
    'card.label.fr': 'French',
    'card.label.it': 'Italian',
    'page.stats.loading': 'Loading statistics…',
    'page.stats.error': 'Error loading.',
    'page.stats.total': 'Total',
    'page.stats.due': 'Due',
    'page.stats.learned': 'Learned',
    'page.stats.in_progress': 'In progress',
    'page.stats.level_distribution': 'Level Distribution',
    'page.stats.level_new': 'New',
    'page.stats.level_1min': '1 Min',
    'page.stats.level_10min': '10 Min',
    'page.stats.level_1day': '1 Day',
    'page.stats.level_4days': '4 Days',
    'page.stats.level_mastered': 'Mastered',
    'page.stats.learn_now': 'Study now',
    'common.back': 'Back',
    'common.cancel': 'Cancel',
    'common.confirm': 'Confirm',
    // Names that screen readers announce for controls showing only a symbol, and each deck's
    // progress ("{percent}" is the share of its cards mastered).
    'common.close': 'Close',
    'header.theme': 'Theme',
    'header.language': 'Language',
    'header.account': 'Account',
    'page.decks.move_up': 'Move up',
    'page.decks.move_down': 'Move down',
    'page.decks.progress': '{percent}% mastered',
    'audio.play': 'Play the recording',
    'audio.play_slow': 'Play it slowly',
    'account.help': 'Help',
    'account.settings': 'Settings',
    'page.streak.tooltip': 'Day streak:',
    'page.settings.title': 'Settings',
    'page.settings.sound': 'Sound effects',
    'page.settings.sound_desc': 'Play sounds on correct/wrong answers',
    'page.settings.version': 'Version',
    'page.settings.version_loading': 'Loading…',
    'page.settings.version_current': 'Current version: {version}',
    'page.settings.check_updates': 'Check for updates',
    'page.settings.update_checking': 'Checking for updates…',
    'page.settings.update_check_error': 'Update check failed',
    'page.settings.update_up_to_date': 'App is up to date',
    'page.settings.update_available': 'New version {version} available!',
    'page.settings.no_update_check': 'No update check performed yet',
    'page.settings.reset_btn': 'Reset all data',
    'page.settings.reset_confirm': 'Delete ALL progress, settings, and streak data? This cannot be undone.',
    'update.available': 'Update {version} available!',
    'update.download_btn': 'Download & Install',
    'update.downloading': 'Downloading…',
  },
  de: {
    'page.decks.title': 'Karteikarten Sammlungen',
    'page.decks.loading': 'Lade Decks…',
    'page.decks.empty': 'Keine Decks gefunden.',
    'page.decks.empty_hint': 'Keine Decks gefunden. Lege JSON-Dateien im Ordner <code>data/flashcards/</code> an.',
    'page.decks.stats_btn': 'Statistiken',
    'page.decks.info_btn': 'Deck-Info',
    'page.trainer.loading': 'Lade Deck…',
    'page.trainer.error': 'Fehler beim Laden des Decks.',
    'page.trainer.choose_mode': 'Übungsmodus wählen',
    'page.trainer.mode_flash': 'Karteikarten',
    'page.trainer.mode_write': 'Schreibübung',
    'page.trainer.cards_available': 'Karten verfügbar',
    'page.trainer.all': 'Alle',
    'page.trainer.done': 'erledigt',
    'page.trainer.abort': 'Abbrechen',
    'page.trainer.abort_confirm': 'Möchtest du die Übung wirklich abbrechen?',
    'page.trainer.wrong_btn': 'Falsch (1)',
    'page.trainer.right_btn': 'Richtig (Enter)',
    'page.trainer.write_placeholder': 'Portugiesisches Wort eingeben…',
    'page.trainer.check_btn': 'Prüfen',
    'page.trainer.write_correct': '✓ Richtig!',
    'page.trainer.write_wrong': '✗ Falsch – Richtig:',
    'page.trainer.write_next': 'Nächstes Wort',
    'page.trainer.save_to_list': 'Zu meiner Liste hinzufügen',
    'page.trainer.remove_from_list': 'Aus Liste entfernen',
    'page.trainer.session_finished': '🎯 Session beendet!',
    'page.trainer.session_done_msg': 'Gut gemacht! Alle Karten wurden erfolgreich wiederholt.',
    'page.trainer.back_to_overview': 'Zur Übersicht',
    'page.trainer.again': 'Nochmal',
    'card.label.en': 'Englisch',
    'card.label.de': 'Deutsch',
    'card.label.fr': 'Französisch',
    'card.label.it': 'Italienisch',
    'page.stats.loading': 'Lade Statistiken…',
    'page.stats.error': 'Fehler beim Laden.',
    'page.stats.total': 'Gesamt',
    'page.stats.due': 'Fällig',
    'page.stats.learned': 'Gelernt',
    'page.stats.in_progress': 'In Arbeit',
    'page.stats.level_distribution': 'Level Verteilung',
    'page.stats.level_new': 'Neu',
    'page.stats.level_1min': '1 Min',
    'page.stats.level_10min': '10 Min',
    'page.stats.level_1day': '1 Tag',
    'page.stats.level_4days': '4 Tage',
    'page.stats.level_mastered': 'Sicher',
    'page.stats.learn_now': 'Jetzt lernen',
    'common.back': 'Zurück',
    'common.cancel': 'Abbrechen',
    'common.confirm': 'Bestätigen',
    'common.close': 'Schließen',
    'header.theme': 'Design',
    'header.language': 'Sprache',
    'header.account': 'Konto',
    'page.decks.move_up': 'Nach oben',
    'page.decks.move_down': 'Nach unten',
    'page.decks.progress': '{percent} % sicher gelernt',
    'audio.play': 'Aufnahme abspielen',
    'audio.play_slow': 'Langsam abspielen',
    'account.help': 'Hilfe',
    'account.settings': 'Einstellungen',
    'page.streak.tooltip': 'Tägliche Serie:',
    'page.settings.title': 'Einstellungen',
    'page.settings.sound': 'Signaltöne',
    'page.settings.sound_desc': 'Töne bei richtigen/falschen Antworten abspielen',
    'page.settings.version': 'Version',
    'page.settings.version_loading': 'Lade…',
    'page.settings.version_current': 'Aktuelle Version: {version}',
    'page.settings.check_updates': 'Nach Updates suchen',
    'page.settings.update_checking': 'Suche nach Updates…',
    'page.settings.update_check_error': 'Update-Check fehlgeschlagen',
    'page.settings.update_up_to_date': 'App ist aktuell',
    'page.settings.update_available': 'Neue Version {version} verfügbar!',
    'page.settings.no_update_check': 'Noch kein Update-Check durchgeführt',
    'page.settings.reset_btn': 'Alle Daten zurücksetzen',
    'page.settings.reset_confirm': 'Wirklich ALLE Fortschritte, Einstellungen und Streak-Daten löschen? Das kann nicht rückgängig gemacht werden.',
    'update.available': 'Update {version} verfügbar!',
    'update.download_btn': 'Herunterladen & Installieren',
    'update.downloading': 'Lade herunter…',
  },
  fr: {
    'page.decks.title': 'Mes Paquets',
    'page.decks.loading': 'Chargement des paquets…',
    'page.decks.empty': 'Aucun paquet trouvé.',
    'page.decks.empty_hint': 'Aucun paquet trouvé. Ajoutez des fichiers JSON dans <code>data/flashcards/</code>.',
    'page.decks.stats_btn': 'Statistiques',
    'page.decks.info_btn': 'Infos du paquet',
    'page.trainer.loading': 'Chargement du paquet…',
    'page.trainer.error': 'Erreur lors du chargement.',
    'page.trainer.choose_mode': 'Choisir le mode',
    'page.trainer.mode_flash': 'Cartes mémoire',
    'page.trainer.mode_write': 'Exercice d’écriture',
    'page.trainer.cards_available': 'cartes disponibles',
    'page.trainer.all': 'Tout',
    'page.trainer.done': 'terminé',
    'page.trainer.abort': 'Abandonner',
    'page.trainer.abort_confirm': 'Veux-tu vraiment abandonner l\'exercice ?',
    'page.trainer.wrong_btn': 'Faux (1)',
    'page.trainer.right_btn': 'Juste (Entrée)',
    'page.trainer.write_placeholder': 'Tapez le mot portugais…',
    'page.trainer.check_btn': 'Vérifier',
    'page.trainer.write_correct': '✓ Correct!',
    'page.trainer.write_wrong': '✗ Faux – Correct:',
    'page.trainer.write_next': 'Mot suivant',
    'page.trainer.save_to_list': 'Ajouter à ma liste',
    'page.trainer.remove_from_list': 'Retirer de la liste',
    'page.trainer.session_finished': '🎯 Session terminée\u00a0!',
    'page.trainer.session_done_msg': 'Bien joué\u00a0! Toutes les cartes ont été révisées.',
    'page.trainer.back_to_overview': 'Retour à l’aperçu',
    'page.trainer.again': 'Encore',
    'card.label.en': 'Anglais',
    'card.label.de': 'Allemand',
    'card.label.fr': 'Français',
    'card.label.it': 'Italien',
    'page.stats.loading': 'Chargement des statistiques…',
    'page.stats.error': 'Erreur de chargement.',
    'page.stats.total': 'Total',
    'page.stats.due': 'Dû',
    'page.stats.learned': 'Appris',
    'page.stats.in_progress': 'En cours',
    'page.stats.level_distribution': 'Répartition par niveau',
    'page.stats.level_new': 'Nouveau',
    'page.stats.level_1min': '1 Min',
    'page.stats.level_10min': '10 Min',
    'page.stats.level_1day': '1 Jour',
    'page.stats.level_4days': '4 Jours',
    'page.stats.level_mastered': 'Maîtrisé',
    'page.stats.learn_now': 'Apprendre maintenant',
    'common.back': 'Retour',
    'common.cancel': 'Annuler',
    'common.confirm': 'Confirmer',
    'common.close': 'Fermer',
    'header.theme': 'Thème',
    'header.language': 'Langue',
    'header.account': 'Compte',
    'page.decks.move_up': 'Monter',
    'page.decks.move_down': 'Descendre',
    'page.decks.progress': '{percent}\u202f% maîtrisé',
    'audio.play': 'Écouter l’enregistrement',
    'audio.play_slow': 'Écouter au ralenti',
    'account.help': 'Aide',
    'account.settings': 'Paramètres',
    'page.streak.tooltip': 'Série quotidienne\u00a0:',
    'page.settings.title': 'Paramètres',
    'page.settings.sound': 'Sons',
    'page.settings.sound_desc': 'Jouer des sons pour les réponses correctes/incorrectes',
    'page.settings.version': 'Version',
    'page.settings.version_loading': 'Chargement…',
    'page.settings.version_current': 'Version actuelle : {version}',
    'page.settings.check_updates': 'Vérifier les mises à jour',
    'page.settings.update_checking': 'Recherche de mises à jour…',
    'page.settings.update_check_error': 'Échec de la vérification',
    'page.settings.update_up_to_date': 'L\'application est à jour',
    'page.settings.update_available': 'Nouvelle version {version} disponible !',
    'page.settings.no_update_check': 'Aucune vérification effectuée',
    'page.settings.reset_btn': 'Tout réinitialiser',
    'page.settings.reset_confirm': 'Supprimer TOUS les progrès, paramètres et séries? Ceci est irréversible.',
    'update.available': 'Mise à jour {version} disponible !',
    'update.download_btn': 'Télécharger & Installer',
    'update.downloading': 'Téléchargement…',
  },
  it: {
    'page.decks.title': 'I Miei Mazzi',
    'page.decks.loading': 'Caricamento mazzi…',
    'page.decks.empty': 'Nessun mazzo trovato.',
    'page.decks.empty_hint': 'Nessun mazzo trovato. Aggiungi file JSON in <code>data/flashcards/</code>.',
    'page.decks.stats_btn': 'Statistiche',
    'page.decks.info_btn': 'Info mazzo',
    'page.trainer.loading': 'Caricamento mazzo…',
    'page.trainer.error': 'Errore nel caricamento.',
    'page.trainer.choose_mode': 'Scegli la modalità',
    'page.trainer.mode_flash': 'Flashcard',
    'page.trainer.mode_write': 'Esercizio di scrittura',
    'page.trainer.cards_available': 'carte disponibili',
    'page.trainer.all': 'Tutti',
    'page.trainer.done': 'fatto',
    'page.trainer.abort': 'Annulla',
    'page.trainer.abort_confirm': 'Vuoi davvero annullare l\'esercizio?',
    'page.trainer.wrong_btn': 'Sbagliato (1)',
    'page.trainer.right_btn': 'Giusto (Invio)',
    'page.trainer.write_placeholder': 'Scrivi la parola portoghese…',
    'page.trainer.check_btn': 'Controlla',
    'page.trainer.write_correct': '✓ Corretto!',
    'page.trainer.write_wrong': '✗ Sbagliato – Corretto:',
    'page.trainer.write_next': 'Parola successiva',
    'page.trainer.save_to_list': 'Aggiungi alla mia lista',
    'page.trainer.remove_from_list': 'Rimuovi dalla lista',
    'page.trainer.session_finished': '🎯 Sessione terminata!',
    'page.trainer.session_done_msg': 'Ben fatto! Tutte le carte sono state ripetute.',
    'page.trainer.back_to_overview': 'Torna alla panoramica',
    'page.trainer.again': 'Ancora',
    'card.label.en': 'Inglese',
    'card.label.de': 'Tedesco',
    'card.label.fr': 'Francese',
    'card.label.it': 'Italiano',
    'page.stats.loading': 'Caricamento statistiche…',
    'page.stats.error': 'Errore nel caricamento.',
    'page.stats.total': 'Totale',
    'page.stats.due': 'In scadenza',
    'page.stats.learned': 'Apprese',
    'page.stats.in_progress': 'In corso',
    'page.stats.level_distribution': 'Distribuzione livelli',
    'page.stats.level_new': 'Nuovo',
    'page.stats.level_1min': '1 Min',
    'page.stats.level_10min': '10 Min',
    'page.stats.level_1day': '1 Giorno',
    'page.stats.level_4days': '4 Giorni',
    'page.stats.level_mastered': 'Appreso',
    'page.stats.learn_now': 'Studia ora',
    'common.back': 'Indietro',
    'common.cancel': 'Annulla',
    'common.confirm': 'Conferma',
    'common.close': 'Chiudi',
    'header.theme': 'Tema',
    'header.language': 'Lingua',
    'header.account': 'Account',
    'page.decks.move_up': 'Sposta su',
    'page.decks.move_down': 'Sposta giù',
    'page.decks.progress': 'Appreso al {percent}%',
    'audio.play': 'Ascolta la registrazione',
    'audio.play_slow': 'Ascolta lentamente',
    'account.help': 'Aiuto',
    'account.settings': 'Impostazioni',
    'page.streak.tooltip': 'Serie giornaliera:',
    'page.settings.title': 'Impostazioni',
    'page.settings.sound': 'Effetti sonori',
    'page.settings.sound_desc': 'Riprodurre suoni per risposte corrette/errate',
    'page.settings.version': 'Versione',
    'page.settings.version_loading': 'Caricamento…',
    'page.settings.version_current': 'Versione attuale: {version}',
    'page.settings.check_updates': 'Cerca aggiornamenti',
    'page.settings.update_checking': 'Ricerca aggiornamenti…',
    'page.settings.update_check_error': 'Ricerca aggiornamenti fallita',
    'page.settings.update_up_to_date': 'L\'app è aggiornata',
    'page.settings.update_available': 'Nuova versione {version} disponibile!',
    'page.settings.no_update_check': 'Nessuna ricerca effettuata',
    'page.settings.reset_btn': 'Resetta tutti i dati',
    'page.settings.reset_confirm': 'Cancellare TUTTI i progressi, impostazioni e serie? Questo non può essere annullato.',
    'update.available': 'Aggiornamento {version} disponibile!',
    'update.download_btn': 'Scarica & Installa',
    'update.downloading': 'Scaricamento…',
  },
});

function hasOwn(object, key) {
  return Object.prototype.hasOwnProperty.call(object, key);
}

// The stored code as it stands (not checked against the supported set), or the default.
function getLang() {
  const stored = localStorage.getItem(LANG_STORAGE_KEY);
  return stored ? stored : DEFAULT_LANG;
}

// The header's symbol-only buttons and the key of the name a screen reader announces for each.
const HEADER_BUTTON_NAMES = Object.freeze({
  'theme-toggle': 'header.theme',
  'lang-trigger': 'header.language',
  'account-trigger': 'header.account',
});

// Stores the choice, marks the document's language, shows the flag on the menu trigger, names
// the header's buttons in the language and tells the desktop host, whose menu bar follows.
// Redrawing the screen is the caller's job.
function setLang(code) {
  localStorage.setItem(LANG_STORAGE_KEY, code);
  tellHostLanguage(code);
  if (typeof document === 'undefined') return;
  document.documentElement.lang = code;
  const trigger = document.getElementById('lang-trigger');
  if (trigger) trigger.textContent = hasOwn(LANG_FLAGS, code) ? LANG_FLAGS[code] : LANG_FLAGS[DEFAULT_LANG];
  for (const [id, key] of Object.entries(HEADER_BUTTON_NAMES)) {
    const button = document.getElementById(id);
    if (button) button.setAttribute('aria-label', __(key));
  }
}

// The code the page's texts are really in: an unknown stored code shows the English fallbacks.
function effectiveLang(code) {
  return SUPPORTED_LANGS.includes(code) ? code : 'en';
}

// Only inside the desktop host; a plain browser has no menu bar of ours. Not awaited: a host
// that cannot relabel its menu leaves the page as it is.
function tellHostLanguage(code) {
  if (typeof getRuntime !== 'function' || getRuntime() !== 'desktop') return;
  Promise.resolve()
    .then(() => window.CommandBridge.invoke('set_interface_language', { lang: effectiveLang(code) }))
    .catch(() => {});
}

function initLang() {
  setLang(getLang());
}

// The text of key in the current language, else the English text, else the key itself so a
// missing text shows on screen instead of a blank.
function __(key) {
  const lang = getLang();
  if (hasOwn(TRANSLATIONS, lang) && hasOwn(TRANSLATIONS[lang], key)) return TRANSLATIONS[lang][key];
  if (hasOwn(TRANSLATIONS.en, key)) return TRANSLATIONS.en[key];
  return key;
}
