// The banner that offers a newer version: placed above the page on view, with a button that
// starts the download and one that closes it. The check itself is the platform's updater.

import { __ } from '../platform/i18n.js';
import { UPDATE_ICON, startUpdate } from '../platform/updater.js';
import { element } from './element.js';

// The version the banner on view offers, so that a change of language can redraw it.
let offeredVersion = null;

function removeUpdateBanner() {
  const banner = document.getElementById('update-banner');
  if (banner) banner.remove();
  offeredVersion = null;
}

// The page container on view (the router shows one at a time), or null.
function updateBannerAnchor() {
  return document.querySelector('main > .page:not(.hidden)');
}


export function showUpdateBanner(version) {
  removeUpdateBanner();
  const anchor = updateBannerAnchor();
  if (!anchor) return;

  const banner = element('div', 'update-banner');
  banner.id = 'update-banner';
  banner.setAttribute('role', 'status');
  const inner = element('div', 'update-banner-inner');

  const icon = element('span', 'update-icon', UPDATE_ICON);
  icon.setAttribute('aria-hidden', 'true');
  // A function replacement, so "$&" and the like in the version stay as they are.
  const message = __('update.available').replace('{version}', () => String(version));
  const text = element('span', 'update-text', message);

  const download = element('button', 'update-btn', __('update.download_btn'));
  download.type = 'button';
  download.addEventListener('click', () => startUpdate());

  const close = element('button', 'update-close', '\u00d7');
  close.type = 'button';
  close.setAttribute('aria-label', __('common.close'));
  close.addEventListener('click', () => removeUpdateBanner());

  inner.append(icon, text, download, close);
  banner.append(inner);
  anchor.before(banner);
  offeredVersion = version;
}

// Says the banner on view again in the language now chosen.
export function relabelUpdateBanner() {
  const banner = document.getElementById('update-banner');
  if (!banner || offeredVersion === null) return;
  const version = offeredVersion;
  banner.querySelector('.update-text').textContent = __('update.available').replace('{version}', () => String(version));
  banner.querySelector('.update-btn').textContent = __('update.download_btn');
  banner.querySelector('.update-close').setAttribute('aria-label', __('common.close'));
}
