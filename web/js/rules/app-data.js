// The layout of app_data.json, the learner's progress document, and the one place that spells
// its members. The document is one object:
//   word_progress        flip-card progress: card text -> { lvl, next }
//   word_progress_write  the same for the writing mode
//   vc_session:<deck>:<size>:<mode>
//                        an open session: { cardIds, history, ignore } (older forms end after the
//                        size, without the mode)
//   vc_deck_order        the learner's arrangement of the deck list: deck id -> rank
// Members of any other name belong to nobody here and are kept as they are by every change.
// Paths are lists of member names as the store's changes take them.
import { isPlainObject } from './plain-data.js';

const FLASH_PROGRESS = 'word_progress';
const WRITE_PROGRESS = 'word_progress_write';
const SESSION_PREFIX = 'vc_session:';
const DECK_ORDER = 'vc_deck_order';

// The stored names, for the few readers that must name them (a key table shown in a test).
export const APP_DATA_MEMBERS = Object.freeze({
  FLASH_PROGRESS, WRITE_PROGRESS, SESSION_PREFIX, DECK_ORDER,
});

const PROGRESS_MEMBERS = Object.freeze([FLASH_PROGRESS, WRITE_PROGRESS]);

const has = (object, key) => Object.prototype.hasOwnProperty.call(object, key);

// Only the mode "write" selects the writing progress; anything else is the flip cards'.
export function progressMember(mode) {
  return mode === 'write' ? WRITE_PROGRESS : FLASH_PROGRESS;
}

export function progressPath(cardKey, mode) {
  return [progressMember(mode), cardKey];
}

// One mode's progress map as stored, or null when there is none of the right shape.
export function progressMapOf(data, mode) {
  const map = isPlainObject(data) ? data[progressMember(mode)] : null;
  return isPlainObject(map) ? map : null;
}

// The progress map of that mode inside data, made when missing; for edits in place.
export function progressMapToChange(data, mode) {
  const member = progressMember(mode);
  if (!isPlainObject(data[member])) data[member] = {};
  return data[member];
}

// A session without a mode is the flip-card session.
export function sessionMember(deckId, limit, mode) {
  return SESSION_PREFIX + deckId + ':' + limit + ':' + (mode || 'flash');
}

export function sessionPath(deckId, limit, mode) {
  return [sessionMember(deckId, limit, mode)];
}

export function isSessionMember(name) {
  return name.startsWith(SESSION_PREFIX);
}

// The stored session record, or null when there is none.
export function sessionOf(data, deckId, limit, mode) {
  const member = sessionMember(deckId, limit, mode);
  return has(data, member) ? data[member] : null;
}

export const DECK_ORDER_PATH = Object.freeze([DECK_ORDER]);

export function deckOrderOf(data) {
  const order = data[DECK_ORDER];
  return isPlainObject(order) ? order : {};
}

// Everything a reset of all progress removes, in place: progress of both modes, every session
// (older key forms too) and the deck order; every other member stays.
export function removeAllProgress(data) {
  removeProgressMaps(data);
  for (const key of Object.keys(data)) {
    if (isSessionMember(key)) delete data[key];
  }
  delete data[DECK_ORDER];
}

// Removes the progress of both modes, in place.
export function removeProgressMaps(data) {
  for (const member of PROGRESS_MEMBERS) delete data[member];
}

// Removes every open session of the deck (all sizes, both modes), in place; returns how many went.
export function removeDeckSessions(data, deckId) {
  const prefix = SESSION_PREFIX + deckId + ':';
  let removed = 0;
  for (const key of Object.keys(data)) {
    if (key.startsWith(prefix)) {
      delete data[key];
      removed += 1;
    }
  }
  return removed;
}

// A card's progress follows its new text in both modes, with the same level and due time. The
// old entry stays when keepOld (another deck still holds the old text: progress belongs to a
// text). Edits data in place; returns whether anything changed.
export function moveCardProgress(data, oldKey, newKey, keepOld) {
  let changed = false;
  if (oldKey === newKey) return false;
  for (const member of PROGRESS_MEMBERS) {
    const map = data[member];
    if (!isPlainObject(map) || !has(map, oldKey)) continue;
    const entry = map[oldKey];
    const moved = { lvl: entry && entry.lvl, next: entry && entry.next };
    const kept = Object.entries(map).filter(([key]) => key !== newKey && (keepOld || key !== oldKey));
    data[member] = Object.fromEntries(kept.concat([[newKey, moved]]));
    changed = true;
  }
  return changed;
}

// --- Checking a document brought from elsewhere (a backup) -----------------------------------------

const isCount = (value) => Number.isInteger(value) && value >= 0;

function isProgressMap(value) {
  return isPlainObject(value) &&
    Object.values(value).every((entry) => isPlainObject(entry) && isCount(entry.lvl) && isCount(entry.next));
}

function isSessionRecord(value) {
  const isKeyList = (list) => Array.isArray(list) && list.every((key) => typeof key === 'string');
  return isPlainObject(value) && isKeyList(value.cardIds) && isKeyList(value.history) && isKeyList(value.ignore);
}

// The first member of the document whose value has the wrong shape, '' when the document is no
// object, or null when it is sound.
export function appDataProblem(data) {
  if (!isPlainObject(data)) return '';
  for (const [key, value] of Object.entries(data)) {
    if (PROGRESS_MEMBERS.includes(key) && !isProgressMap(value)) return key;
    if (isSessionMember(key) && !isSessionRecord(value)) return key;
    if (key === DECK_ORDER && !(isPlainObject(value) && Object.values(value).every(Number.isFinite))) return key;
  }
  return null;
}
