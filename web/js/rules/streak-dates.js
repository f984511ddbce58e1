// The streak's dates: days are UTC days, so a streak means the same in every time zone; the
// tiers give the badge its look.

export const STREAK_DATE_PATTERN = /^\d{4}-\d{2}-\d{2}$/;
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

export function defaultStreak() {
  return { count: 0, lastDate: null };
}

// Today's date in UTC, whatever the local time zone.
export function todayStr(now = new Date()) {
  return new Date(now.getTime()).toISOString().slice(0, 10);
}

// A UTC day is always 24 hours long, so the day before is one day's milliseconds back.
export function isYesterday(dateText, now = new Date()) {
  return dateText === todayStr(new Date(now.getTime() - DAY_MS));
}

export function streakTier(count) {
  const days = Number(count) || 0;
  return STREAK_TIERS.find((tier) => days >= tier.min) || STREAK_TIERS[STREAK_TIERS.length - 1];
}