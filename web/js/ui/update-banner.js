// The banner that offers a newer version: placed above the page on view, with a button that
// starts the download and one that closes it. The check itself is the platform's updater.

import { __ } from '../platform/i18n.js';
import { UPDATE_ICON, startUpdate } from '../platform/updater.js';

function removeUpdateBanner() {
  const banner = document.getElementById('update-banner');
  if (banner) banner.remove();
}

// The page container on view (the router shows one at a time), or null.
function updateBannerAnchor() {
  return document.querySelector('main > .page:not(.hidden)');
}

function createBannerElement(tag, className, text) {
  const element = document.createElement(tag);
  element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

export function showUpdateBanner(version) {
  removeUpdateBanner();
  const anchor = updateBannerAnchor();
  if (!anchor) return;

  const banner = createBannerElement('div', 'update-banner');
  banner.id = 'update-banner';
  banner.setAttribute('role', 'status');
  const inner = createBannerElement('div', 'update-banner-inner');

  const icon = createBannerElement('span', 'update-icon', UPDATE_ICON);
  icon.setAttribute('aria-hidden', 'true');
  // A function replacement, so "$&" and the like in the version stay as they are.
  const message = __('update.available').replace('{version}', () => String(version));
  const text = createBannerElement('span', 'update-text', message);

  const download = createBannerElement('button', 'update-btn', __('update.download_btn'));
  download.type = 'button';
  download.addEventListener('click', () => startUpdate());

  const close = createBannerElement('button', 'update-close', '\u00d7');
  close.type = 'button';
  close.setAttribute('aria-label', __('common.close'));
  close.addEventListener('click', () => removeUpdateBanner());

  inner.append(icon, text, download, close);
  banner.append(inner);
  anchor.before(banner);
}