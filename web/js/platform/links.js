// Pages of the maker's web site, opened outside the app: in the system's browser on the desktop,
// in a new tab in a plain browser.

// Path of each legal page on the maker's web server.
import { getLang } from './i18n.js';
import { tellHost } from './host.js';

const LEGAL_PATHS = Object.freeze({
  imprint: '/impressum.php',
  terms: '/agb.php',
  privacy: '/datenschutz.php',
  faq: '/faq.php',
});

// A known page name or an address of its own, with the interface language added.
export function legalUrl(page, lang) {
  const url = Object.hasOwn(LEGAL_PATHS, page) ? SERVER_BASE_URL + LEGAL_PATHS[page] : page;
  return url + (url.includes('?') ? '&' : '?') + 'lang=' + encodeURIComponent(lang);
}

// The current screen stays as it is.
export function openLegalUrl(page) {
  const url = legalUrl(page, getLang());
  // Not awaited: a page that fails to open simply opens nothing.
  if (!tellHost('open_url', { url })) window.open(url, '_blank', 'noopener');
}
