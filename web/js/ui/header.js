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
  setLangMenuOpen(false);
  redrawInLanguage();
}

function onLangTriggerClick(event) {
  event.stopPropagation();
  const wrapper = document.getElementById('lang-dropdown');
  setLangMenuOpen(!(wrapper && wrapper.classList.contains('active')));
}

function onDocumentClickCloseLangMenu(event) {
  const trigger = document.getElementById('lang-trigger');
  if (trigger && event.target instanceof Node && trigger.contains(event.target)) return;
  setLangMenuOpen(false);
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
  document.addEventListener('click', onDocumentClickCloseLangMenu);
}
