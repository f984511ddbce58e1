'use strict';
// The daily streak: consecutive UTC calendar days with at least one answer, kept in Web Storage
// and shown as the header badge. The date rules take the clock as an argument so they can be
// checked at any instant; callers leave it out and get the current time.

const STREAK_KEY = 'vc_streak';
const STREAK_DATE_PATTERN = /^\d{4}-\d{2}-\d{2}$/;
const DAY_MS = 24 * 60 * 60 * 1000;

// Highest tier first; the first whose threshold the count reaches is the badge's look.
const STREAK_TIERS = Object.freeze([
  { min: 180, icon: '\u{1F3C6}', className: 'streak-legend' },
  { min: 90, icon: '\u{1F451}', className: 'streak-king' },
  { min: 60, icon: '\u{1F48E}', className: 'streak-elite' },
  { min: 30, icon: '\u{1F31F}', className: 'streak-master' },
  { min: 7, icon: '\u{1F525}', className: 'streak-fire' },
  { min: 0, icon: '\u{1F525}', className: 'streak-beginner' },
]);

function defaultStreak() {
  return { count: 0, lastDate: null };
}

// Any stored text the app did not write (not JSON, a negative or fractional count, a date that
// is no date) reads as far as it makes sense, the rest as the default.
function loadStreak() {
  let stored;
  try {
    const text = localStorage.getItem(STREAK_KEY);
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

function saveStreak(record) {
  localStorage.setItem(STREAK_KEY, JSON.stringify({ count: record.count, lastDate: record.lastDate }));
}

// Today's date in UTC, whatever the local time zone.
function todayStr(now = new Date()) {
  return new Date(now.getTime()).toISOString().slice(0, 10);
}

// A UTC day is always 24 hours long, so the day before is one day's milliseconds back.
function isYesterday(dateText, now = new Date()) {
  return dateText === todayStr(new Date(now.getTime() - DAY_MS));
}

// Counts an answer given at `now`; at most once per UTC day.
function updateStreak(now = new Date()) {
  const record = loadStreak();
  const today = todayStr(now);
  if (record.lastDate === today) return record;
  let count = 1;
  if (record.lastDate !== null && isYesterday(record.lastDate, now)) count = record.count + 1;
  const updated = { count, lastDate: today };
  saveStreak(updated);
  renderStreak(updated);
  return updated;
}

function streakTier(count) {
  const days = Number(count) || 0;
  return STREAK_TIERS.find((tier) => days >= tier.min) || STREAK_TIERS[STREAK_TIERS.length - 1];
}

function renderStreak(record) {
  const shown = record || loadStreak();
  const count = Number(shown && shown.count) || 0;
  const slot = document.getElementById('streak-badge');
  if (!slot) return;
  const tier = streakTier(count);
  const icon = document.createElement('span');
  icon.className = 'streak-icon ' + tier.className;
  icon.setAttribute('aria-hidden', 'true');
  icon.textContent = tier.icon;
  const number = document.createElement('span');
  number.className = 'streak-num';
  number.textContent = String(count);
  slot.replaceChildren(icon, number);
  slot.title = __('page.streak.tooltip') + ' ' + count;
  slot.setAttribute('aria-label', slot.title);
  slot.setAttribute('role', 'img');
}

function initStreak() {
  renderStreak(loadStreak());
}

// Sets the count from the settings field: the integer part of a decimal number, dated today.
// A value that is no decimal number, or a negative one, changes nothing.
function setStreak(value, now = new Date()) {
  const text = String(value).trim();
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(text)) return;
  const number = Number(text);
  if (!Number.isFinite(number) || number < 0) return;
  const record = { count: Math.trunc(number), lastDate: todayStr(now) };
  saveStreak(record);
  renderStreak(record);
}
