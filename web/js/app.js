'use strict';
// Page frame: routes, header menus, the confirmation dialog, legal links and the start-up
// sequence. Screens live in their own modules; the frame calls their entry operations only
// when they are present, so it works with any subset of them loaded.

// Path of each legal page on the maker's web server.
const LEGAL_PATHS = Object.freeze({
  imprint: '/impressum.php',
  terms: '/agb.php',
  privacy: '/datenschutz.php',
  faq: '/faq.php',
});

// Page containers in the order the redraw after a language change walks them, each with the
// name of the screen's entry operation.
const PAGE_SCREENS = Object.freeze([
  { id: 'page-decks', entry: 'showDecks' },
  { id: 'page-trainer', entry: 'showTrainer' },
  { id: 'page-stats', entry: 'showStats' },
  { id: 'page-settings', entry: 'showSettings' },
  { id: 'page-cards', entry: 'showCards' },
]);

const ROUTE_SCREENS = Object.freeze({
  trainer: 'page-trainer',
  stats: 'page-stats',
  // The review history of all decks, drawn by the statistics screen.
  history: 'page-stats',
  settings: 'page-settings',
  cards: 'page-cards',
});

// True while handleRoute runs its synchronous part; a nested route request is dropped.
let isRouting = false;

// The open confirmation dialog: { overlay, resolve, returnFocus }, or null.
let pendingConfirmation = null;

// --- Navigation ------------------------------------------------------------------------------

function currentFragment() {
  return window.location.hash.replace(/^#/, '');
}

// The route runs from the fragment-change event; asking for the fragment already shown does
// nothing.
function navigate(path) {
  if (currentFragment() === path) return;
  window.location.hash = '#' + path;
}

function screenForId(id) {
  return PAGE_SCREENS.find((screen) => screen.id === id);
}

// Makes one container the only visible one; used when a screen's module is not loaded.
function showPageContainer(id) {
  for (const screen of PAGE_SCREENS) {
    const container = document.getElementById(screen.id);
    if (container) container.classList.toggle('hidden', screen.id !== id);
  }
}

// Starts a screen's entry operation without waiting for its drawing to finish.
function enterScreen(id) {
  const entry = screenForId(id).entry;
  const show = window[entry];
  if (typeof show !== 'function') {
    showPageContainer(id);
    return;
  }
  const drawing = show();
  if (drawing && typeof drawing.catch === 'function') {
    drawing.catch((err) => console.error(entry + ' failed:', err));
  }
}

function handleRoute() {
  if (isRouting) return;
  isRouting = true;
  try {
    const fragment = currentFragment() || 'decks';
    showHeaderIcons();
    updateAccountMenu();
    updateLangMenu();
    if (fragment === 'decks') {
      enterScreen('page-decks');
      return;
    }
    const path = fragment.split('?')[0];
    const id = Object.prototype.hasOwnProperty.call(ROUTE_SCREENS, path) ? ROUTE_SCREENS[path] : 'page-decks';
    enterScreen(id);
  } catch (err) {
    console.error('handleRoute failed:', err);
  } finally {
    isRouting = false;
  }
}

function showHeaderIcons() {
  for (const id of ['streak-badge', 'account-dropdown']) {
    const element = document.getElementById(id);
    if (element) element.classList.remove('hidden');
  }
}

// --- Header menus ----------------------------------------------------------------------------

function updateAccountMenu() {
  const entries = document.querySelectorAll('#account-menu .dropdown-item');
  if (entries.length < 2) return;
  setEntryLabel(entries[0], __('account.help'));
  setEntryLabel(entries[1], __('account.settings'));
}

// Replaces the label of a menu entry and keeps the icon in front of it.
function setEntryLabel(entry, text) {
  const label = entry.querySelector('.item-label');
  if (label) label.textContent = text;
  else entry.textContent = text;
}

function setLangMenuOpen(open) {
  const wrapper = document.getElementById('lang-dropdown');
  if (wrapper) wrapper.classList.toggle('active', open);
  const trigger = document.getElementById('lang-trigger');
  if (trigger) trigger.setAttribute('aria-expanded', open ? 'true' : 'false');
}

function updateLangMenu() {
  const current = getLang();
  for (const entry of document.querySelectorAll('#lang-menu .lang-item')) {
    const active = entry.dataset.lang === current;
    entry.classList.toggle('active', active);
    if (active) entry.setAttribute('aria-current', 'true');
    else entry.removeAttribute('aria-current');
    entry.onclick = onLangItemClick;
  }
}

function onLangItemClick(event) {
  // Kept from the document so its close rule does not see the click.
  event.stopPropagation();
  const code = event.currentTarget.dataset.lang;
  if (code === getLang()) return;
  setLang(code);
  setLangMenuOpen(false);
  reRenderCurrentPage();
}

function onLangTriggerClick(event) {
  event.stopPropagation();
  const wrapper = document.getElementById('lang-dropdown');
  setLangMenuOpen(!(wrapper && wrapper.classList.contains('active')));
}

// Redraws the visible screen in the new language, without going through the route handler.
function reRenderCurrentPage() {
  updateAccountMenu();
  updateLangMenu();
  for (const screen of PAGE_SCREENS) {
    const container = document.getElementById(screen.id);
    if (!container || container.classList.contains('hidden')) continue;
    enterScreen(screen.id);
    return;
  }
}

// --- Confirmation dialog ---------------------------------------------------------------------

function createConfirmButton(id, variant, text) {
  const button = document.createElement('button');
  button.type = 'button';
  button.id = id;
  button.className = 'confirm-btn ' + variant + ' ' + id;
  button.textContent = text;
  return button;
}

// Asks a yes/no question; resolves true for confirm, false for cancel or the backdrop.
function showConfirm(message) {
  // Only one question can be open: an earlier one still waiting is answered "no".
  if (pendingConfirmation) settleConfirmation(false);

  const overlay = document.createElement('div');
  overlay.className = 'confirm-overlay';
  const popup = document.createElement('div');
  popup.className = 'confirm-popup';
  popup.setAttribute('role', 'alertdialog');
  popup.setAttribute('aria-modal', 'true');
  const text = document.createElement('div');
  text.className = 'confirm-message';
  text.id = 'confirm-message';
  text.innerHTML = escapeHtml(message);
  popup.setAttribute('aria-labelledby', text.id);
  const buttons = document.createElement('div');
  buttons.className = 'confirm-buttons';
  const cancel = createConfirmButton('confirm-cancel', 'confirm-no', __('common.cancel'));
  const ok = createConfirmButton('confirm-ok', 'confirm-yes', __('common.confirm'));
  buttons.append(cancel, ok);
  popup.append(text, buttons);
  overlay.append(popup);

  const answer = new Promise((resolve) => {
    pendingConfirmation = { overlay, resolve, returnFocus: document.activeElement };
  });
  document.body.append(overlay);
  // Nothing beneath the dialog is reachable by keyboard while it is open.
  setFrameInert(true);
  cancel.focus();
  return answer;
}

function setFrameInert(inert) {
  const frame = document.querySelector('.app');
  if (frame) frame.inert = inert;
}

function settleConfirmation(answer) {
  const pending = pendingConfirmation;
  if (!pending) return;
  pendingConfirmation = null;
  pending.overlay.remove();
  setFrameInert(false);
  const back = pending.returnFocus;
  if (back && back !== document.body && back.isConnected && typeof back.focus === 'function') back.focus();
  pending.resolve(answer);
}

function onConfirmClick(event) {
  if (!pendingConfirmation) return;
  const target = event.target;
  if (!(target instanceof Element)) return;
  if (target.closest('#confirm-ok')) settleConfirmation(true);
  else if (target.closest('#confirm-cancel')) settleConfirmation(false);
  else if (target === pendingConfirmation.overlay) settleConfirmation(false);
}

// --- Legal pages -----------------------------------------------------------------------------

function legalUrl(page) {
  const url = Object.prototype.hasOwnProperty.call(LEGAL_PATHS, page) ? SERVER_BASE_URL + LEGAL_PATHS[page] : page;
  return url + (url.includes('?') ? '&' : '?') + 'lang=' + encodeURIComponent(getLang());
}

// Opens a legal page in the system's browser; the current screen stays as it is.
function openLegalUrl(page) {
  const url = legalUrl(page);
  if (getRuntime() === 'desktop') {
    // Not awaited: a page that fails to open simply opens nothing.
    Promise.resolve()
      .then(() => window.CommandBridge.invoke('open_url', { url }))
      .catch(() => {});
    return;
  }
  window.open(url, '_blank', 'noopener');
}

// --- Wiring ----------------------------------------------------------------------------------

function onDocumentClickCloseLangMenu(event) {
  const trigger = document.getElementById('lang-trigger');
  if (trigger && event.target instanceof Node && trigger.contains(event.target)) return;
  setLangMenuOpen(false);
}

function onPageKeydown(event) {
  // While a question is open the screen beneath takes no shortcuts.
  if (pendingConfirmation) return;
  if (typeof handleKeyboardShortcut === 'function') handleKeyboardShortcut(event);
}

function bindFrameControls() {
  const logo = document.getElementById('logo');
  if (logo) {
    logo.addEventListener('click', (event) => {
      event.preventDefault();
      navigate('');
    });
  }
  const themeToggle = document.getElementById('theme-toggle');
  if (themeToggle) themeToggle.addEventListener('click', () => toggleTheme());
  const langTrigger = document.getElementById('lang-trigger');
  if (langTrigger) langTrigger.addEventListener('click', onLangTriggerClick);
  const help = document.getElementById('account-help');
  if (help) help.addEventListener('click', () => openLegalUrl('faq'));
  const settings = document.getElementById('account-settings');
  if (settings) settings.addEventListener('click', () => navigate('settings'));
  for (const link of document.querySelectorAll('a[data-legal]')) {
    link.addEventListener('click', (event) => {
      event.preventDefault();
      openLegalUrl(link.dataset.legal);
    });
  }
}

// Optional modules may fail on their own without keeping the screen from showing.
function runOptional(name) {
  const operation = window[name];
  if (typeof operation !== 'function') return;
  try {
    const result = operation();
    if (result && typeof result.catch === 'function') result.catch((err) => console.error(name + ' failed:', err));
  } catch (err) {
    console.error(name + ' failed:', err);
  }
}

function startApp() {
  initTheme();
  initLang();
  runOptional('initStreak');
  handleRoute();
  runOptional('checkForUpdate');
}

window.addEventListener('hashchange', handleRoute);
document.addEventListener('click', onDocumentClickCloseLangMenu);
document.addEventListener('click', onConfirmClick);
document.addEventListener('keydown', onPageKeydown);
bindFrameControls();
window.addEventListener('load', startApp);
