// Update check and install. At start (and from the settings screen) the page asks the maker's
// web server whether a newer version exists and, if so, shows a banner whose button opens the
// download in the system's browser. The host's own update facility is asked first, but the
// window's permission set refuses it, so every check goes over http_get and every install
// becomes a browser download. Runs only inside the desktop host.

import { __ } from './i18n.js';
import { callHost, canCallHost, hostMetadata } from './host.js';
import { updateFailureCause } from '../rules/update-failure.js';

export const UPDATE_CHECK_URL = SERVER_BASE_URL + '/api/updates/check';
const FALLBACK_APP_VERSION = '1.0.4';
const DEFAULT_UPDATE_TARGET = 'aarch64-apple-darwin';
const DEFAULT_UPDATE_ARCH = 'aarch64';

export const UPDATE_ICON = '\u{1F504}'; // 🔄
const UPDATE_BUSY_PREFIX = '\u23F3 '; // ⏳
const UPDATE_BROWSER_PREFIX = '\u{1F310} '; // 🌐

// Page-long state; nothing of it is stored, a restart begins afresh.
let _appVersion = null;
// The UpdateCheckResult of the last finished check: {available: true, version, url, notes},
// {available: false} or {error: true, message, details, cause}; null before the first one.
// message and details are the first failure (the facility's refusal); cause is what the learner
// reads: {kind, text}, why the request to the server itself failed (rules/update-failure.js).
let _lastUpdateCheck = null;
// Set while one startUpdate runs, so a second press does nothing.
export let _updating = false;
// Told the version when a check finds a newer one: the banner, set by the page's composition.
let onUpdateAvailable = () => {};

export function whenUpdateAvailable(listener) {
  onUpdateAvailable = listener;
}

export async function getAppVersion() {
  if (typeof _appVersion === 'string' && _appVersion !== '') return _appVersion;
  if (canCallHost()) {
    try {
      const version = await callHost('get_app_version');
      // A blank reply is no version: the fallback below serves better than an empty text.
      if (typeof version === 'string' && version !== '') {
        _appVersion = version;
        return version;
      }
    } catch (error) {
      console.error('get_app_version failed:', error);
    }
  }
  _appVersion = FALLBACK_APP_VERSION;
  return _appVersion;
}

export function getUpdateInfo() {
  return _lastUpdateCheck;
}

export function buildUpdateUrl() {
  let target = DEFAULT_UPDATE_TARGET;
  let arch = DEFAULT_UPDATE_ARCH;
  const metadata = hostMetadata();
  if (metadata.target) target = String(metadata.target);
  if (metadata.arch) arch = String(metadata.arch);
  const version = _appVersion || FALLBACK_APP_VERSION;
  return UPDATE_CHECK_URL +
    '?version=' + encodeURIComponent(version) +
    '&target=' + encodeURIComponent(target) +
    '&arch=' + encodeURIComponent(arch);
}

// One part of a version text as a number: blank is 0, and so is anything that is not a plain
// number (a suffix like "-rc1" makes the whole part 0).
function versionPartValue(part) {
  const trimmed = part.trim();
  if (trimmed === '') return 0;
  const value = Number(trimmed);
  return Number.isFinite(value) ? value : 0;
}

// Compares major, minor and patch numerically; 1 when a is newer, -1 when b is, else 0.
export function compareVersions(a, b) {
  const left = String(a).split('.');
  const right = String(b).split('.');
  for (let i = 0; i < 3; i++) {
    const x = i < left.length ? versionPartValue(left[i]) : 0;
    const y = i < right.length ? versionPartValue(right[i]) : 0;
    if (x > y) return 1;
    if (x < y) return -1;
  }
  return 0;
}

function errorText(error) {
  return error && typeof error === 'object' && 'message' in error ? error.message : error;
}

// What the server's reply says, as an UpdateCheckResult; throws when the reply is unusable.
function updateResultFromReply(text, current) {
  const reply = JSON.parse(text);
  if (reply === null) throw new Error('update reply is null');
  const version = reply.version;
  // Absent, empty, false or 0 (and any JSON value that is not an object) mean "nothing new".
  if (!version) return { available: false };
  if (typeof version !== 'string') throw new TypeError('update reply: version is not a text');
  if (compareVersions(version, current) !== 1) return { available: false };
  const result = { available: true, version };
  if (reply.url !== undefined) result.url = reply.url;
  if (reply.notes !== undefined) result.notes = reply.notes;
  return result;
}

// Completes when the check is over and never fails; the outcome is in getUpdateInfo().
export async function checkForUpdate() {
  try {
    if (!canCallHost()) return;
    const current = await getAppVersion();
    const address = buildUpdateUrl();

    let firstFailure;
    let facilityFailed = false;
    try {
      await callHost('updater_check');
    } catch (refusal) {
      firstFailure = refusal;
      facilityFailed = true;
      console.warn('[updater] plugin check failed, trying HTTP:', refusal);
    }

    let result;
    let fromHost = true;
    try {
      const text = await callHost('http_get', { url: address });
      fromHost = false;
      result = updateResultFromReply(text, current);
    } catch (error) {
      console.error('[updater] HTTP fallback also failed:', errorText(error));
      const failure = facilityFailed ? firstFailure : error;
      // A host's failure is shown as the text it carries, as the host gave it.
      const shown = failure && typeof failure === 'object' && typeof failure.code === 'string' ? failure.message : failure;
      const cause = updateFailureCause(error, { fromHost });
      result = { error: true, message: errorText(failure), details: JSON.stringify(shown), cause };
    }
    _lastUpdateCheck = result;
    if (result.available) onUpdateAvailable(result.version);
  } catch (error) {
    console.error('checkForUpdate failed:', error);
  }
}

export function resolveUrl(url) {
  const text = String(url);
  if (text.startsWith('http://') || text.startsWith('https://')) return text;
  const base = SERVER_BASE_URL.replace(/\/+$/, '');
  if (text.startsWith('/')) return base + text;
  return base + '/' + text;
}

// Only web addresses go to the browser; a reply naming javascript:, data: or file: opens nothing.
function isWebAddress(address) {
  try {
    const protocol = new URL(address).protocol;
    return protocol === 'http:' || protocol === 'https:';
  } catch (error) {
    return false;
  }
}

function openInNewWindow(address) {
  try {
    window.open(address, '_blank', 'noopener');
  } catch (error) {
    // Nothing more to try.
  }
}

async function openDownload(address) {
  if (canCallHost()) {
    try {
      await callHost('open_url', { url: address });
    } catch (error) {
      openInNewWindow(address);
    }
    return;
  }
  openInNewWindow(address);
}

// Completes when the attempt is over and never fails. The application installs nothing
// itself: the learner finishes the installation from the browser.
export async function startUpdate() {
  if (_updating) return;
  _updating = true;
  const button = document.querySelector('#update-banner .update-btn');
  const result = _lastUpdateCheck;
  try {
    if (button) {
      button.disabled = true;
      button.textContent = UPDATE_BUSY_PREFIX + __('update.downloading');
    }
    if (canCallHost()) {
      try {
        await callHost('updater_download_and_install');
      } catch (refusal) {
        console.warn('[updater] plugin install failed, trying browser download:', refusal);
      }
    }
    if (result && typeof result.url === 'string' && result.url !== '') {
      const address = resolveUrl(result.url);
      if (button) button.textContent = UPDATE_BROWSER_PREFIX + __('update.download_btn');
      if (isWebAddress(address)) await openDownload(address);
      else console.warn('[updater] download address is not a web address:', address);
    }
  } catch (error) {
    console.error('startUpdate failed:', error);
  } finally {
    if (button) {
      button.disabled = false;
      button.textContent = __('update.download_btn');
    }
    _updating = false;
  }
}