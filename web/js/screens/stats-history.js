// The review history on screen: below a deck's statistics, and as a view of all decks (route
// "history", reached from the deck list). The log is read once per drawing and handed to the
// rules of rules/review-log.js; everything is drawn as SVG from those figures, coloured by the theme's
// tokens through style classes.
import { __, getLang } from '../platform/i18n.js';
import { loadAllWordProgress, readReviewLogText } from '../platform/learner-data.js';
import {
  DAY_SECONDS, FORECAST_DAYS, HISTORY_MODES, calendarScale, calendarShade, calendarShadeRanges, dueForecast, forecastTicks,
  historyFigures, parseReviewLog, rightPercent,
} from '../rules/review-log.js';
import { element } from '../ui/element.js';
import { showPageContainer } from '../ui/router.js';

const HISTORY_SVG_NS = 'http://www.w3.org/2000/svg';
const HISTORY_ROUTE = 'history';
// Calendar geometry in SVG units: one square per day, one column per week.
// Its width is about that of the page's column, so that the labels' 12 units show at about 12 px.
const CAL_CELL = 10;
const CAL_PITCH = 12.5;
const CAL_LEFT = 34;
const CAL_TOP = 18;
// Forecast geometry.
const FORECAST_WIDTH = 680;
const FORECAST_HEIGHT = 170;
const FORECAST_LEFT = 36;
const FORECAST_BOTTOM = 22;
const FORECAST_TOP = 8;

export function isHistoryRoute(fragment) {
  const text = String(fragment || '').replace(/^#/, '');
  return text.split('?')[0] === HISTORY_ROUTE;
}

function svgElement(tag, attributes = {}) {
  const node = document.createElementNS(HISTORY_SVG_NS, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
  return node;
}

// A text with its {name} placeholders filled; values are inserted as they are, never as patterns.
function fillText(key, values) {
  let text = __(key);
  for (const [name, value] of Object.entries(values)) text = text.split('{' + name + '}').join(String(value));
  return text;
}

function utcDateFormat(options) {
  try {
    return new Intl.DateTimeFormat(getLang(), Object.assign({ timeZone: 'UTC' }, options));
  } catch (error) {
    return new Intl.DateTimeFormat('en', Object.assign({ timeZone: 'UTC' }, options));
  }
}

function dateOfDay(day) {
  return new Date(day * DAY_SECONDS * 1000);
}

// A labelled picture element: its name is read out and shown as its tooltip.
function labelledShape(shape, label) {
  shape.setAttribute('role', 'img');
  shape.setAttribute('aria-label', label);
  const title = svgElement('title');
  title.textContent = label;
  shape.append(title);
  return shape;
}

function dayCountLabel(count, dateText) {
  if (count === 0) return fillText('page.stats.history_day_none', { date: dateText });
  if (count === 1) return fillText('page.stats.history_day_one', { date: dateText });
  return fillText('page.stats.history_day_many', { date: dateText, count });
}

// --- Calendar -------------------------------------------------------------------------------------

function shadeLabel(range) {
  if (range === null) return __('page.stats.history_shade_unused');
  if (range.from === range.to) {
    return range.to === 1 ? __('page.stats.history_shade_one') : fillText('page.stats.history_shade_exact', { count: range.to });
  }
  return fillText('page.stats.history_shade_range', { from: range.from, to: range.to });
}

// "Less", one square per shade (each naming the counts it stands for), "More".
function renderCalendarLegend(dayCounts, scale) {
  const ranges = calendarShadeRanges(dayCounts, scale);
  const legend = element('div', 'history-calendar-legend');
  legend.setAttribute('role', 'group');
  legend.setAttribute('aria-label', __('page.stats.history_legend'));
  legend.append(element('span', 'history-legend-end', __('page.stats.history_less')));
  [__('page.stats.history_shade_none'), ...ranges.map(shadeLabel)].forEach((label, shade) => {
    const swatch = element('span', 'history-legend-shade shade-' + shade);
    swatch.setAttribute('role', 'img');
    swatch.setAttribute('aria-label', label);
    swatch.title = label;
    legend.append(swatch);
  });
  legend.append(element('span', 'history-legend-end', __('page.stats.history_more')));
  return legend;
}

// Arrow keys move between days as they lie on screen (up and down within a week, left and right
// across weeks), Home and End to the row's first and last day; the focused day is the grid's
// only tab stop.
function moveCalendarFocus(event, cells) {
  const index = cells.indexOf(event.target);
  if (index < 0) return;
  const row = index % 7;
  const steps = {
    ArrowUp: row > 0 ? index - 1 : index,
    ArrowDown: row < 6 ? index + 1 : index,
    ArrowLeft: index - 7,
    ArrowRight: index + 7,
    Home: row,
    End: row + 7 * Math.floor((cells.length - 1 - row) / 7),
  };
  if (!(event.key in steps)) return;
  event.preventDefault();
  const target = cells[steps[event.key]];
  if (!target || target === event.target) return;
  event.target.setAttribute('tabindex', '-1');
  target.setAttribute('tabindex', '0');
  target.focus();
}

// The calendar is a grid of seven rows (the weekdays) and one column per week; each day is a
// cell named by its date and count, reached with the arrow keys. The line below it shows the day
// under the pointer or the keyboard focus.
function renderCalendar(figures) {
  const { firstDay, dayCounts } = figures;
  const scale = calendarScale(dayCounts);
  const weeks = Math.ceil(dayCounts.length / 7);
  const width = CAL_LEFT + weeks * CAL_PITCH;
  const height = CAL_TOP + 7 * CAL_PITCH;
  const svg = svgElement('svg', { viewBox: `0 0 ${width} ${height}`, class: 'history-calendar' });
  const dayName = utcDateFormat({ weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });
  const monthName = utcDateFormat({ month: 'short' });
  const weekdayName = utcDateFormat({ weekday: 'short' });

  // Monday, Wednesday and Friday name their rows; each month names the first week it starts in.
  for (const row of [0, 2, 4]) {
    const label = svgElement('text', { x: 0, y: CAL_TOP + row * CAL_PITCH + CAL_CELL - 1, class: 'history-axis' });
    label.textContent = weekdayName.format(dateOfDay(firstDay + row));
    label.setAttribute('aria-hidden', 'true');
    svg.append(label);
  }
  // A month is named over the first week that ends in it; a name that would collide with the
  // next one (the calendar starting late in a month) is left out.
  const starts = [];
  for (let week = 0; week < weeks; week++) {
    const month = dateOfDay(firstDay + week * 7 + 6).getUTCMonth();
    if (starts.length === 0 || starts[starts.length - 1].month !== month) starts.push({ week, month });
  }
  starts.forEach(({ week }, i) => {
    const next = starts[i + 1];
    if ((next && next.week - week < 3) || weeks - week < 2) return;
    const label = svgElement('text', { x: CAL_LEFT + week * CAL_PITCH, y: CAL_TOP - 6, class: 'history-axis' });
    label.textContent = monthName.format(dateOfDay(firstDay + week * 7 + 6));
    label.setAttribute('aria-hidden', 'true');
    svg.append(label);
  });

  const grid = svgElement('g', { role: 'grid', class: 'history-calendar-grid' });
  grid.setAttribute('aria-label', __('page.stats.history_calendar'));
  const rows = [];
  for (let row = 0; row < 7; row++) {
    const group = svgElement('g', { role: 'row' });
    rows.push(group);
    grid.append(group);
  }
  const detail = element('p', 'history-calendar-detail');
  detail.setAttribute('aria-hidden', 'true');
  const cells = dayCounts.map((count, index) => {
    const day = firstDay + index;
    const label = dayCountLabel(count, dayName.format(dateOfDay(day)));
    const cell = svgElement('rect', {
      x: CAL_LEFT + Math.floor(index / 7) * CAL_PITCH,
      y: CAL_TOP + (index % 7) * CAL_PITCH,
      width: CAL_CELL,
      height: CAL_CELL,
      rx: 2,
      class: 'history-day shade-' + calendarShade(count, scale),
      role: 'gridcell',
      tabindex: index === dayCounts.length - 1 ? 0 : -1,
    });
    cell.setAttribute('aria-label', label);
    cell.dataset.day = String(day);
    cell.dataset.count = String(count);
    const title = svgElement('title');
    title.textContent = label;
    cell.append(title);
    const show = () => { detail.textContent = label; };
    cell.addEventListener('focus', show);
    cell.addEventListener('mouseenter', show);
    rows[index % 7].append(cell);
    return cell;
  });
  if (cells.length > 0) detail.textContent = cells[cells.length - 1].getAttribute('aria-label');
  grid.addEventListener('keydown', (event) => moveCalendarFocus(event, cells));
  svg.append(grid);
  const box = element('div', 'history-calendar-box');
  box.append(svg, detail, renderCalendarLegend(dayCounts, scale));
  return box;
}

// --- Counts and shares ----------------------------------------------------------------------------

// A row of labelled counts, one box for each [kind, text key, value]; the statistics screen's
// totals use it too.
export function renderCountRow(rowClass, boxClass, counts) {
  const row = element('div', rowClass);
  for (const [kind, key, value] of counts) {
    const box = element('div', boxClass + ' ' + kind);
    box.append(element('div', 'stat-label', __(key)), element('div', 'stat-value', String(value)));
    row.append(box);
  }
  return row;
}

function renderAnswerCounts(figures) {
  return renderCountRow('history-counts', 'history-count', [
    ['today', 'page.stats.history_today', figures.answersToday],
    ['week', 'page.stats.history_7days', figures.answers7],
    ['month', 'page.stats.history_30days', figures.answers30],
  ]);
}

// One ring per mode: the right answers' share drawn in the colour of right answers over the
// colour of wrong ones, the percentage inside.
function renderShareRing(mode, share) {
  const percent = rightPercent(share);
  const box = element('div', 'history-share');
  box.dataset.mode = mode;
  const radius = 34;
  const circumference = 2 * Math.PI * radius;
  const svg = svgElement('svg', { viewBox: '0 0 90 90', class: 'history-ring' });
  const label = percent === null
    ? __(mode === 'write' ? 'page.trainer.mode_write' : 'page.trainer.mode_flash') + ': ' + __('page.stats.history_no_answers')
    : __(mode === 'write' ? 'page.trainer.mode_write' : 'page.trainer.mode_flash') + ': ' + percent + ' %';
  labelledShape(svg, label);
  svg.append(svgElement('circle', { cx: 45, cy: 45, r: radius, class: percent === null ? 'ring-empty' : 'ring-wrong' }));
  if (percent !== null && share.right > 0) {
    const arc = share.right / share.total;
    svg.append(svgElement('circle', {
      cx: 45, cy: 45, r: radius, class: 'ring-right',
      'stroke-dasharray': `${arc * circumference} ${circumference}`,
      transform: 'rotate(-90 45 45)',
    }));
  }
  const text = svgElement('text', { x: 45, y: 50, 'text-anchor': 'middle', class: 'ring-text' });
  text.textContent = percent === null ? '–' : percent + ' %';
  text.setAttribute('aria-hidden', 'true');
  svg.append(text);
  const name = __(mode === 'write' ? 'page.trainer.mode_write' : 'page.trainer.mode_flash');
  const detail = percent === null
    ? __('page.stats.history_no_answers')
    : fillText('page.stats.history_right_of', { right: share.right, total: share.total });
  box.append(svg, element('div', 'history-share-mode', name), element('div', 'history-share-detail', detail));
  return box;
}

function renderShares(figures) {
  const row = element('div', 'history-shares');
  for (const mode of HISTORY_MODES) row.append(renderShareRing(mode, figures.modes[mode]));
  return row;
}

// --- Forecast --------------------------------------------------------------------------------------

function renderForecast(forecast, today) {
  const totals = forecast.flash.map((count, i) => count + forecast.write[i]);
  const ticks = forecastTicks(Math.max(0, ...totals));
  const highest = ticks[ticks.length - 1];
  const plotHeight = FORECAST_HEIGHT - FORECAST_BOTTOM - FORECAST_TOP;
  const slot = (FORECAST_WIDTH - FORECAST_LEFT) / FORECAST_DAYS;
  const svg = svgElement('svg', { viewBox: `0 0 ${FORECAST_WIDTH} ${FORECAST_HEIGHT}`, class: 'history-forecast', role: 'group' });
  svg.setAttribute('aria-label', __('page.stats.history_forecast'));
  const baseline = FORECAST_HEIGHT - FORECAST_BOTTOM;
  // The count axis: a faint line at every mark, the zero line plain, each mark's value beside it.
  let zeroLine = null;
  for (const value of ticks) {
    const y = baseline - (value / highest) * plotHeight + 0.5;
    const line = svgElement('line', { x1: FORECAST_LEFT, y1: y, x2: FORECAST_WIDTH, y2: y, class: value === 0 ? 'history-baseline' : 'history-gridline' });
    if (value === 0) zeroLine = line;
    else svg.append(line);
    const mark = svgElement('text', { x: FORECAST_LEFT - 6, y: y + 4, 'text-anchor': 'end', class: 'history-axis history-tick' });
    mark.textContent = String(value);
    mark.setAttribute('aria-hidden', 'true');
    svg.append(mark);
  }
  const dayName = utcDateFormat({ weekday: 'long', day: 'numeric', month: 'long' });
  const shortDay = utcDateFormat({ day: 'numeric', month: 'short' });
  const flashName = __('page.trainer.mode_flash');
  const writeName = __('page.trainer.mode_write');
  for (let i = 0; i < FORECAST_DAYS; i++) {
    const x = FORECAST_LEFT + i * slot + 2;
    const barWidth = slot - 4;
    const group = svgElement('g', { class: 'history-forecast-day' });
    group.dataset.offset = String(i);
    group.dataset.count = String(totals[i]);
    // The whole slot answers the pointer, also over an empty day.
    group.append(svgElement('rect', { x: x - 2, y: baseline - plotHeight, width: slot, height: plotHeight, class: 'history-hit' }));
    let y = baseline;
    for (const [mode, className] of [['flash', 'bar-flash'], ['write', 'bar-write']]) {
      const count = forecast[mode][i];
      if (count === 0) continue;
      const height = Math.max(1, (count / highest) * plotHeight);
      y -= height;
      group.append(svgElement('rect', { x, y, width: barWidth, height, class: className }));
    }
    const date = i === 0 ? __('page.stats.history_today') : dayName.format(dateOfDay(today + i));
    svg.append(labelledShape(group, fillText('page.stats.history_forecast_day', {
      date, flash_label: flashName, flash: forecast.flash[i], write_label: writeName, write: forecast.write[i],
    })));
    if (i % 7 === 0) {
      // Today's label starts at its bar, so that a long word stays clear of the count axis.
      const label = svgElement('text', i === 0
        ? { x: x - 2, y: FORECAST_HEIGHT - 4, class: 'history-axis' }
        : { x: x + barWidth / 2, y: FORECAST_HEIGHT - 4, 'text-anchor': 'middle', class: 'history-axis' });
      label.textContent = i === 0 ? __('page.stats.history_today') : shortDay.format(dateOfDay(today + i));
      label.setAttribute('aria-hidden', 'true');
      svg.append(label);
    }
  }
  // Drawn over the bars, so that the line of zero runs unbroken.
  svg.append(zeroLine);
  return svg;
}

function renderForecastLegend() {
  const legend = element('div', 'history-legend');
  for (const [className, key] of [['bar-flash', 'page.trainer.mode_flash'], ['bar-write', 'page.trainer.mode_write']]) {
    const item = element('span', 'history-legend-item');
    const swatch = svgElement('svg', { viewBox: '0 0 10 10', class: 'history-swatch', 'aria-hidden': 'true' });
    swatch.append(svgElement('rect', { width: 10, height: 10, rx: 2, class: className }));
    item.append(swatch, document.createTextNode(__(key)));
    legend.append(item);
  }
  return legend;
}

// --- The section ------------------------------------------------------------------------------------

function historyHeading(key) {
  return element('h3', 'history-heading', __(key));
}

// The drawn section for figures of the log and a forecast; `skipped` lines are reported.
function renderHistorySection(figures, forecast, skipped) {
  const section = element('section', 'chart-section history-section');
  section.append(historyHeading('page.stats.history_title'));
  if (skipped > 0) {
    const note = element('p', 'history-skipped', fillText('page.stats.history_skipped', { count: skipped }));
    note.setAttribute('role', 'status');
    section.append(note);
  }
  section.append(
    renderAnswerCounts(figures),
    element('h4', 'history-subheading', __('page.stats.history_calendar')),
    renderCalendar(figures),
    element('h4', 'history-subheading', __('page.stats.history_right_share')),
    renderShares(figures),
    element('h4', 'history-subheading', __('page.stats.history_forecast')),
    renderForecast(forecast, figures.today),
    renderForecastLegend(),
  );
  return section;
}

// Reads the log and both modes' progress once, and returns the drawn section for one deck's cards
// (cardKeys and deck) or for all decks (both null).
async function buildHistorySection(deck, cardKeys) {
  const [text, flash, write] = await Promise.all([
    readReviewLogText(),
    loadAllWordProgress('flash'),
    loadAllWordProgress('write'),
  ]);
  const nowSeconds = Math.floor(Date.now() / 1000);
  const log = parseReviewLog(text);
  const figures = historyFigures(log.entries, nowSeconds, deck);
  const forecast = dueForecast({ flash, write }, nowSeconds, cardKeys);
  return renderHistorySection(figures, forecast, log.skipped);
}

function renderHistoryError() {
  const section = element('section', 'chart-section history-section');
  section.append(historyHeading('page.stats.history_title'), element('p', 'history-skipped', __('page.stats.history_error')));
  return section;
}

// Below a deck's statistics: the same figures for that deck. isCurrent tells whether the drawing
// that asked is still the one on screen.
export async function appendDeckHistory(view, deck, cards, isCurrent) {
  let section;
  try {
    section = await buildHistorySection(deck, Object.keys(cards || {}));
  } catch (error) {
    console.error('appendDeckHistory failed:', error);
    section = renderHistoryError();
  }
  if (isCurrent()) view.append(section);
}

// --- All decks ----------------------------------------------------------------------------------------

// The view of all decks, under a header drawn by the statistics screen. isCurrent tells whether
// the drawing that asked is still the one on screen.
export async function showHistoryOverview(renderHeader, isCurrent) {
  showPageContainer('page-stats');
  const container = document.getElementById('stats-content');
  if (!container) return;
  container.replaceChildren(element('div', 'no-decks', __('page.stats.loading')));
  const view = element('div', 'stats-container history-overview');
  view.append(renderHeader(__('page.stats.all_decks')));
  let section;
  try {
    section = await buildHistorySection(null, null);
  } catch (error) {
    console.error('showHistoryOverview failed:', error);
    section = renderHistoryError();
  }
  if (!isCurrent() || !isHistoryRoute(window.location.hash)) return;
  view.append(section);
  container.replaceChildren(view);
}
