// The review history as plain functions: the line written for one answer, reading a whole log
// back (skipping and counting what cannot be read), and the figures the statistics screen draws
// from it: answers per day over the last 52 weeks and their shades, answers today and over 7 and
// 30 days, the share of right answers per mode, and the cards coming due over the next 30 days
// with the marks of their axis. Nothing here touches storage or the page; the clock is passed in.
// Days are UTC calendar days, like the streak's.

import { isPlainObject } from './plain-data.js';

export const DAY_SECONDS = 86400;
const CALENDAR_WEEKS = 52;
export const FORECAST_DAYS = 30;
export const HISTORY_MODES = Object.freeze(['flash', 'write']);
// The shades of a calendar day: 0 for a day without answers, then four steps up to the busiest day.
const CALENDAR_SHADES = 4;
// The app's own lines are a few hundred characters; a longer one is not an entry and is skipped
// unread, so a hostile log cannot make the screen parse megabytes of it.
const LOG_LINE_MAX_LENGTH = 16384;
// Due times and answer times past this (the year 5138) are not real times.
const LOG_TIME_MAX = 1e11;

function isLogCount(value) {
  return Number.isSafeInteger(value) && value >= 0;
}

// The line of one answer: compact JSON with the fields in a fixed order. U+FFFD is written as an
// escape, so a raw one in a line read back can only mean bytes that were not UTF-8.
export function reviewLogLine({ t, deck, card, mode, right, before, after }) {
  return JSON.stringify({ t, deck, card, mode, right: Boolean(right), before, after }).replace(/\uFFFD/g, '\\ufffd');
}

// The entry of one line, or null when the line is not one the app could have written.
// mayHoldReplacement: false when the whole log is known to hold no U+FFFD, which spares a scan.
export function parseReviewLogLine(line, mayHoldReplacement = true) {
  if (line.length > LOG_LINE_MAX_LENGTH || (mayHoldReplacement && line.includes('\uFFFD'))) return null;
  let value;
  try {
    value = JSON.parse(line);
  } catch (error) {
    return null;
  }
  if (!isPlainObject(value)) return null;
  const { t, deck, card, mode, right, before, after } = value;
  if (!isLogCount(t) || t > LOG_TIME_MAX) return null;
  if (typeof deck !== 'string' || deck === '' || typeof card !== 'string' || card === '') return null;
  if (!HISTORY_MODES.includes(mode) || typeof right !== 'boolean') return null;
  if (!isLogCount(before) || !isLogCount(after)) return null;
  return value;
}

// Every readable entry of a log's text, in log order, with the number of lines skipped. Blank
// lines are no entries and not counted; a last line without its line break is an entry when it is
// whole, else a line cut short (`cutShort`) and skipped like any other damaged line.
export function parseReviewLog(text) {
  const entries = [];
  let skipped = 0;
  let cutShort = false;
  const source = typeof text === 'string' ? text : '';
  // Bytes that were not UTF-8 arrive as U+FFFD; a log without any needs no search per line.
  const mayHoldReplacement = source.includes('\uFFFD');
  const lines = source.split('\n');
  const last = lines.length - 1;  // after a final line break this is the empty text behind it
  for (let i = 0; i <= last; i++) {
    const line = lines[i];
    if (line.length === 0 || (line.charCodeAt(0) <= 32 && line.trim() === '')) continue;
    const entry = parseReviewLogLine(line, mayHoldReplacement);
    if (entry) {
      entries.push(entry);
    } else {
      skipped += 1;
      if (i === last) cutShort = true;
    }
  }
  return { entries, skipped, cutShort };
}

function dayOfSeconds(seconds) {
  return Math.floor(seconds / DAY_SECONDS);
}

// The first day of the calendar: the Monday 51 weeks before the Monday of today's week, so that
// the last of the 52 week columns is the current one. Day 0 (1 January 1970) was a Thursday.
function calendarFirstDay(today) {
  const weekday = (today + 3) % 7;  // Monday 0 … Sunday 6
  return today - weekday - (CALENDAR_WEEKS - 1) * 7;
}

function emptyModeShares() {
  const shares = {};
  for (const mode of HISTORY_MODES) shares[mode] = { right: 0, total: 0 };
  return shares;
}

// The figures of the log's entries at `nowSeconds`, of one deck when `deck` is given, else of all.
// dayCounts[i] is the number of answers on day firstDay + i, up to today; answers after today
// (a clock that was set wrong) count in no day but in the shares.
export function historyFigures(entries, nowSeconds, deck = null) {
  const today = dayOfSeconds(nowSeconds);
  const firstDay = calendarFirstDay(today);
  const dayCounts = new Array(today - firstDay + 1).fill(0);
  const modes = emptyModeShares();
  let answered = 0;
  for (const entry of entries) {
    if (deck !== null && entry.deck !== deck) continue;
    answered += 1;
    const share = modes[entry.mode];
    share.total += 1;
    if (entry.right) share.right += 1;
    const day = dayOfSeconds(entry.t);
    if (day >= firstDay && day <= today) dayCounts[day - firstDay] += 1;
  }
  const lastDays = (count) => dayCounts.slice(-count).reduce((sum, n) => sum + n, 0);
  return {
    today,
    firstDay,
    dayCounts,
    busiestDay: Math.max(0, ...dayCounts),
    answered,
    answersToday: lastDays(1),
    answers7: lastDays(7),
    answers30: lastDays(30),
    modes,
  };
}

// The calendar's scale, from the learner's own active days (those with answers): the counts at
// which their first three quarters end (nearest rank), and the busiest day. Shading by quarters of
// the learner's own days, not by shares of the busiest one, keeps one record day from pressing
// every ordinary day into the lightest shade.
export function calendarScale(dayCounts) {
  const active = dayCounts.filter((count) => count > 0).sort((a, b) => a - b);
  if (active.length === 0) return { limits: [], busiest: 0 };
  const limits = [];
  for (let quarter = 1; quarter < CALENDAR_SHADES; quarter++) {
    limits.push(active[Math.ceil((quarter * active.length) / CALENDAR_SHADES) - 1]);
  }
  return { limits, busiest: active[active.length - 1] };
}

// 0 for a day without answers, else 1 to CALENDAR_SHADES: one more than the number of quarter
// limits the count exceeds. The busiest day always takes the darkest shade, so that days of one
// and the same count (a learner who does ten cards a day) do not all look like the least.
export function calendarShade(count, scale) {
  if (!(count > 0) || !scale || !(scale.busiest > 0)) return 0;
  if (count >= scale.busiest) return CALENDAR_SHADES;
  return 1 + scale.limits.filter((limit) => limit < count).length;
}

// For the legend: the fewest and most answers of the active days in each shade from 1 to
// CALENDAR_SHADES, or null for a shade that no day has.
export function calendarShadeRanges(dayCounts, scale) {
  const ranges = new Array(CALENDAR_SHADES).fill(null);
  for (const count of dayCounts) {
    const shade = calendarShade(count, scale);
    if (shade === 0) continue;
    const range = ranges[shade - 1];
    if (range === null) ranges[shade - 1] = { from: count, to: count };
    else {
      range.from = Math.min(range.from, count);
      range.to = Math.max(range.to, count);
    }
  }
  return ranges;
}

// The marks of the forecast's count axis: 0 and evenly spaced round values (steps of 1, 2 or 5
// times a power of ten), at most `intervals` of them, the last at or above the highest count.
export function forecastTicks(highest, intervals = 4) {
  const top = Math.max(1, Math.ceil(Number(highest) || 0));
  let step = 1;
  for (let power = 1; ; power *= 10) {
    const fitting = [1, 2, 5].map((factor) => factor * power).find((candidate) => Math.ceil(top / candidate) <= intervals);
    if (fitting !== undefined) {
      step = fitting;
      break;
    }
  }
  const ticks = [];
  for (let value = 0; value < top + step; value += step) ticks.push(value);
  return ticks;
}

// The right answers of a mode in whole percent, or null when the mode has none.
export function rightPercent(share) {
  return share && share.total > 0 ? Math.round((share.right / share.total) * 100) : null;
}

// Cards coming due on each of the next FORECAST_DAYS days, per mode, from the stored due times:
// progressByMode maps a mode to { card key: { lvl, next } }. A card already due counts today;
// a card never studied (next 0 or missing) is not coming due and counts nowhere. cardKeys
// restricts the count to one deck's cards; without it every stored card counts.
export function dueForecast(progressByMode, nowSeconds, cardKeys = null) {
  const today = dayOfSeconds(nowSeconds);
  const forecast = {};
  for (const mode of HISTORY_MODES) {
    const days = new Array(FORECAST_DAYS).fill(0);
    const progress = progressByMode && progressByMode[mode] && typeof progressByMode[mode] === 'object' ? progressByMode[mode] : {};
    const keys = cardKeys === null ? Object.keys(progress) : cardKeys;
    for (const key of keys) {
      if (!Object.prototype.hasOwnProperty.call(progress, key)) continue;
      const record = progress[key];
      const next = record && typeof record === 'object' ? Number(record.next) : 0;
      if (!(next > 0) || next > LOG_TIME_MAX) continue;
      const offset = Math.max(0, dayOfSeconds(next) - today);
      if (offset < FORECAST_DAYS) days[offset] += 1;
    }
    forecast[mode] = days;
  }
  return forecast;
}