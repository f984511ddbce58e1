// The small records of this device, each a text under a fixed key in Web Storage (reached through
// platform/host.js): the theme, the interface language, the settings, the daily streak, and what
// sync notes between runs. They are not learner documents: a backup carries some of them, and a
// restore or reset changes them together with the documents (platform/documents.js).
import { readRecord, writeRecord } from './host.js';
import { isPlainObject } from '../rules/plain-data.js';
import { STREAK_DATE_PATTERN, defaultStreak } from '../rules/streak-dates.js';

export const RECORD_KEYS = Object.freeze({
  THEME: 'vc_theme',
  LANGUAGE: 'vc_lang',
  SETTINGS: 'vc_settings',
  STREAK: 'vc_streak',
  // Where older versions kept the personal list; a reset still removes it.
  OLD_PERSONAL_LIST: 'vc_user_custom',
  // Per other device, up to which of its sequence numbers its answers are in this device's
  // review log, so that a later start does not log them twice.
  SYNC_LOGGED: 'vc_sync_logged',
  // The reset whose effect this device's documents show last.
  SYNC_RESET: 'vc_sync_reset',
});

// Records that a reset of all progress removes (theme and language stay).
export const RESET_RECORD_KEYS = Object.freeze([RECORD_KEYS.OLD_PERSONAL_LIST, RECORD_KEYS.STREAK, RECORD_KEYS.SETTINGS]);

// --- Theme and language ---------------------------------------------------------------------------
// Each a bare text, null when none is stored.

export function loadTheme() {
  return readRecord(RECORD_KEYS.THEME);
}

export function saveTheme(theme) {
  writeRecord(RECORD_KEYS.THEME, theme);
}

export function loadLanguage() {
  return readRecord(RECORD_KEYS.LANGUAGE);
}

export function saveLanguage(code) {
  writeRecord(RECORD_KEYS.LANGUAGE, code);
}

// The records a backup carries besides the documents, as their stored texts (null when absent);
// a restore sets them again.
const BACKUP_RECORD_KEYS = Object.freeze([RECORD_KEYS.THEME, RECORD_KEYS.LANGUAGE, RECORD_KEYS.SETTINGS, RECORD_KEYS.STREAK]);

export function readBackupRecords() {
  const records = {};
  for (const key of BACKUP_RECORD_KEYS) records[key] = readRecord(key);
  return records;
}

// --- Settings -------------------------------------------------------------------------------------

export const SETTINGS_KEY = RECORD_KEYS.SETTINGS;
export const defaultSettings = Object.freeze({ muted: false });

// The stored record laid over the defaults; fields we do not know are kept, so the next save
// writes them back unchanged.
export function loadSettings() {
  let stored = null;
  try {
    const text = readRecord(SETTINGS_KEY);
    if (text) stored = JSON.parse(text);
  } catch (error) {
    stored = null;
  }
  return Object.assign({}, defaultSettings, isPlainObject(stored) ? stored : {});
}

export function saveSettings(settings) {
  writeRecord(SETTINGS_KEY, JSON.stringify(settings));
}

// Read anew on every call, so a change applies to the very next sound effect.
export function isMuted() {
  return loadSettings().muted === true;
}

export function setMuted(muted) {
  saveSettings({ ...loadSettings(), muted });
}

export function toggleMute() {
  setMuted(!isMuted());
}

// --- The daily streak -------------------------------------------------------------------------------
// Consecutive UTC calendar days with at least one answer, shown as the header badge. The date
// rules (rules/streak-dates.js) take the clock as an argument so they can be checked at any
// instant.

// The record's stored text.
export function streakRecordText(record) {
  return JSON.stringify({ count: record.count, lastDate: record.lastDate });
}

// Any stored text the app did not write (not JSON, a negative or fractional count, a date that
// is no date) reads as far as it makes sense, the rest as the default.
export function loadStreak() {
  let stored;
  try {
    const text = readRecord(RECORD_KEYS.STREAK);
    if (!text) return defaultStreak();
    stored = JSON.parse(text);
  } catch (err) {
    return defaultStreak();
  }
  if (!stored || typeof stored !== 'object') return defaultStreak();
  const count = Number.isInteger(stored.count) && stored.count >= 0 ? stored.count : 0;
  const lastDate = typeof stored.lastDate === 'string' && STREAK_DATE_PATTERN.test(stored.lastDate)
    ? stored.lastDate
    : null;
  return { count, lastDate };
}

export function saveStreak(record) {
  writeRecord(RECORD_KEYS.STREAK, streakRecordText(record));
}

// --- What sync notes between runs ------------------------------------------------------------------

export function loadSyncLogged() {
  try {
    const stored = JSON.parse(readRecord(RECORD_KEYS.SYNC_LOGGED) || '{}');
    return isPlainObject(stored) ? stored : {};
  } catch (err) {
    return {};
  }
}

export function saveSyncLogged(logged) {
  writeRecord(RECORD_KEYS.SYNC_LOGGED, JSON.stringify(logged));
}

// The reset whose effect this device's documents show last (null when none).
export function loadSyncReset() {
  return readRecord(RECORD_KEYS.SYNC_RESET);
}
