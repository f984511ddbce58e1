// The frame around every screen: the header (logo, theme switch, language menu, streak badge,
// account menu) and the legal links of the footer.
import { __, getLang, setLang } from '../platform/i18n.js';
import { toggleTheme } from './theme.js';
import { navigate, redrawCurrentPage } from './router.js';
import { openLegalUrl } from '../platform/links.js';
import { relabelStoreNotice } from './store-notice.js';
import { relabelUpdateBanner } from './update-banner.js';

// Replaces the label of a menu entry and keeps the icon in front of it.
function setEntryLabel(entry, text) {
  const label = entry.querySelector('.item-label');
  if (label) label.textContent = text;
  else entry.textContent = text;
}

function updateAccountMenu() {
  const entries = document.querySelectorAll('#account-menu .dropdown-item');
  if (entries.length < 2) return;
  setEntryLabel(entries[0], __('account.help'));
  setEntryLabel(entries[1], __('account.settings'));
}

// The two menus: the wrapper, its trigger and its entries. Their entries are hidden, and so out
// of the Tab order, until a menu is opened or the pointer is over it.
const MENUS = Object.freeze([
  { wrapper: 'lang-dropdown', trigger: 'lang-trigger' },
  { wrapper: 'account-dropdown', trigger: 'account-trigger' },
]);

function setMenuOpen(menu, open) {
  const wrapper = document.getElementById(menu.wrapper);
  if (wrapper) wrapper.classList.toggle('active', open);
  const trigger = document.getElementById(menu.trigger);
  if (trigger) trigger.setAttribute('aria-expanded', open ? 'true' : 'false');
}

function setLangMenuOpen(open) {
  setMenuOpen(MENUS[0], open);
}

// After a choice the menu closes, also under the pointer, until the pointer leaves it; the focus
// goes from the hidden entry back to the trigger.
function closeAfterChoice(menu) {
  setMenuOpen(menu, false);
  const wrapper = document.getElementById(menu.wrapper);
  if (!wrapper) return;
  wrapper.classList.add('chosen');
  if (wrapper.contains(document.activeElement)) document.getElementById(menu.trigger)?.focus();
}

// Escape closes a menu and leaves the focus on its trigger; moving the focus out of a menu closes it.
function bindMenuKeys(menu) {
  const wrapper = document.getElementById(menu.wrapper);
  if (!wrapper) return;
  wrapper.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    const open = wrapper.classList.contains('active') || wrapper.matches(':hover');
    if (!open && !wrapper.contains(document.activeElement)) return;
    setMenuOpen(menu, false);
    wrapper.classList.add('chosen');
    document.getElementById(menu.trigger)?.focus();
  });
  wrapper.addEventListener('focusout', (event) => {
    if (!(event.relatedTarget instanceof Node) || !wrapper.contains(event.relatedTarget)) setMenuOpen(menu, false);
  });
  wrapper.addEventListener('pointerleave', () => wrapper.classList.remove('chosen'));
  wrapper.addEventListener('pointerenter', () => wrapper.classList.remove('chosen'));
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

// The header's texts and marks in the current language.
export function refreshHeader() {
  for (const id of ['streak-badge', 'account-dropdown']) {
    const element = document.getElementById(id);
    if (element) element.classList.remove('hidden');
  }
  updateAccountMenu();
  updateLangMenu();
}

// Redraws the header and the visible screen in the language now chosen.
export function redrawInLanguage() {
  updateAccountMenu();
  updateLangMenu();
  relabelUpdateBanner();
  relabelStoreNotice();
  redrawCurrentPage();
}

function onLangItemClick(event) {
  // Kept from the document so its close rule does not see the click.
  event.stopPropagation();
  const code = event.currentTarget.dataset.lang;
  if (code === getLang()) return;
  setLang(code);
  closeAfterChoice(MENUS[0]);
  redrawInLanguage();
}

function onLangTriggerClick(event) {
  event.stopPropagation();
  const wrapper = document.getElementById('lang-dropdown');
  if (wrapper) wrapper.classList.remove('chosen');
  setLangMenuOpen(!(wrapper && wrapper.classList.contains('active')));
}

// The account menu shows under the pointer; Enter or Space on its trigger (a click with no
// pointer behind it) opens it for the keyboard.
function onAccountTriggerClick(event) {
  if (event.detail !== 0) return;
  event.stopPropagation();
  const wrapper = document.getElementById('account-dropdown');
  if (wrapper) wrapper.classList.remove('chosen');
  setMenuOpen(MENUS[1], !(wrapper && wrapper.classList.contains('active')));
}

function onDocumentClickCloseLangMenu(event) {
  const trigger = document.getElementById('lang-trigger');
  if (trigger && event.target instanceof Node && trigger.contains(event.target)) return;
  setLangMenuOpen(false);
}

function onDocumentClickCloseAccountMenu(event) {
  const trigger = document.getElementById('account-trigger');
  if (trigger && event.target instanceof Node && trigger.contains(event.target)) return;
  setMenuOpen(MENUS[1], false);
}

// The header's controls and the legal links in the footer.
export function bindFrameControls() {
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
  const accountTrigger = document.getElementById('account-trigger');
  if (accountTrigger) accountTrigger.addEventListener('click', onAccountTriggerClick);
  const help = document.getElementById('account-help');
  if (help) {
    help.addEventListener('click', () => {
      closeAfterChoice(MENUS[1]);
      openLegalUrl('faq');
    });
  }
  const settings = document.getElementById('account-settings');
  if (settings) {
    settings.addEventListener('click', () => {
      closeAfterChoice(MENUS[1]);
      navigate('settings');
    });
  }
  for (const menu of MENUS) bindMenuKeys(menu);
  for (const link of document.querySelectorAll('a[data-legal]')) {
    link.addEventListener('click', (event) => {
      event.preventDefault();
      openLegalUrl(link.dataset.legal);
    });
  }
  document.addEventListener('click', onDocumentClickCloseLangMenu);
  document.addEventListener('click', onDocumentClickCloseAccountMenu);
}
