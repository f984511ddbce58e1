// The daily streak on screen: counting an answer's day, the header's badge with its tier, and
// the test control's direct setting. The dates are the rules of streak-dates.js; the record is
// the store's.

import { __ } from '../platform/i18n.js';
import { loadStreak, saveStreak } from '../platform/device-records.js';
import { isYesterday, streakTier, todayStr } from '../rules/streak-dates.js';

// Counts an answer given at `now`; at most once per UTC day.
export function updateStreak(now = new Date()) {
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

export function renderStreak(record) {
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

export function initStreak() {
  renderStreak(loadStreak());
}

// Sets the count from the settings field: the integer part of a decimal number, dated today.
// A value that is no decimal number, or a negative one, changes nothing.
export function setStreak(value, now = new Date()) {
  const text = String(value).trim();
  if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(text)) return;
  const number = Number(text);
  if (!Number.isFinite(number) || number < 0) return;
  const record = { count: Math.trunc(number), lastDate: todayStr(now) };
  saveStreak(record);
  renderStreak(record);
}