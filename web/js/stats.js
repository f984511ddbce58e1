'use strict';
// The statistics screen: how one deck's cards spread over the review levels in one study mode,
// with the totals, what is due now, and a way on to the trainer.

// Bar colours of levels 0 to 5 (5 stands for every level above it), the same in both themes.
const LEVEL_COLORS = Object.freeze(['#cfd8dc', '#ffab91', '#ffe082', '#a5d6a7', '#81c784', '#4caf50']);
const TOP_LEVEL = 5;
const STATS_MODES = Object.freeze(['flash', 'write']);

// Each drawing takes a number; a slower earlier load never replaces a later one on screen.
let statsDrawing = 0;

function getLevelLabels() {
  return [
    __('page.stats.level_new'),
    __('page.stats.level_1min'),
    __('page.stats.level_10min'),
    __('page.stats.level_1day'),
    __('page.stats.level_4days'),
    __('page.stats.level_mastered'),
  ];
}

// `deck` and `mode` from the part of the fragment after "?"; the mode defaults to "flash".
function statsRouteParams(fragment) {
  const text = String(fragment || '').replace(/^#/, '');
  const query = text.includes('?') ? text.slice(text.indexOf('?') + 1) : '';
  const params = new URLSearchParams(query);
  return { deck: params.get('deck') || '', mode: params.get('mode') || 'flash' };
}

// The tab to mark: the route's mode when it is one of the two, else none.
function statsActiveTab(mode) {
  return STATS_MODES.includes(mode) ? mode : null;
}

// The deck's cards with the stored progress of the mode laid over their own level and due time.
function mergeStoredProgress(cards, progress) {
  const merged = {};
  for (const [key, card] of Object.entries(cards || {})) {
    const stored = progress && Object.prototype.hasOwnProperty.call(progress, key) ? progress[key] : null;
    const own = card && typeof card === 'object' ? card : {};
    merged[key] = stored && typeof stored === 'object'
      ? { lvl: stored.lvl, next: stored.next }
      : { lvl: own.lvl, next: own.next };
  }
  return merged;
}

// Counts of a card map { key: { lvl, next } } at `nowSeconds`: levels are capped at 5 and a
// missing level or due time counts as 0.
function computeDeckStats(cards, nowSeconds) {
  const perLevel = [0, 0, 0, 0, 0, 0];
  let due = 0;
  let total = 0;
  for (const card of Object.values(cards || {})) {
    total += 1;
    const level = Math.max(0, Math.min(TOP_LEVEL, Math.floor(Number(card && card.lvl) || 0)));
    perLevel[level] += 1;
    if ((Number(card && card.next) || 0) <= nowSeconds) due += 1;
  }
  const learned = perLevel[TOP_LEVEL];
  return { total, perLevel, due, learned, inProgress: total - perLevel[0] - learned };
}

async function showStats() {
  // The view of all decks shares this page; its route is "history".
  if (typeof isHistoryRoute === 'function' && isHistoryRoute(window.location.hash)) return showHistoryOverview();
  vocanto.showPageContainer('page-stats');
  const container = document.getElementById('stats-content');
  const { deck, mode } = statsRouteParams(window.location.hash);
  if (!deck) {
    goToDeckList();
    return;
  }
  if (!container) return;
  const drawing = ++statsDrawing;
  const loading = document.createElement('div');
  loading.className = 'no-decks';
  loading.textContent = __('page.stats.loading');
  container.replaceChildren(loading);
  try {
    let { title, cards } = await readStatsDeck(deck);
    if (deck === PERSONAL_DECK_ID) {
      cards = typeof buildCustomItems === 'function' ? await buildCustomItems(await loadCustomList()) : {};
    }
    const progress = await loadAllWordProgress(mode);
    const stats = computeDeckStats(mergeStoredProgress(cards, progress), Math.floor(Date.now() / 1000));
    if (drawing !== statsDrawing) return;
    const view = renderStatsView(deck, mode, title, stats);
    container.replaceChildren(view);
    if (typeof appendDeckHistory === 'function') await appendDeckHistory(view, deck, cards, () => drawing === statsDrawing);
  } catch (err) {
    if (drawing !== statsDrawing) return;
    container.replaceChildren(renderStatsError());
  }
}

// The title and card map of a shipped deck, else of the learner's own deck of that id.
async function readStatsDeck(deck) {
  let deckFile;
  try {
    deckFile = await readContentJSON('data/flashcards/' + deck + '.json');
  } catch (error) {
    const own = typeof findOwnDeck === 'function' ? await findOwnDeck(deck) : null;
    if (!own) throw error;
    return { title: ownDeckTitle(own, getLang()), cards: own.cards };
  }
  if (!deckFile || typeof deckFile !== 'object') throw new Error('not a deck document');
  const metadata = deckFile._metadata && typeof deckFile._metadata === 'object' ? deckFile._metadata : null;
  const cards = Object.prototype.hasOwnProperty.call(deckFile, 'items') ? deckFile.items : deckFile;
  return { title: deckDisplayTitle(metadata, deck, getLang()), cards };
}

function goToDeckList() {
  vocanto.navigate('');
}

function goToStatsRoute(path) {
  vocanto.navigate(path);
}

function renderStatsError() {
  const view = document.createDocumentFragment();
  const message = document.createElement('div');
  message.className = 'no-decks';
  message.textContent = __('page.stats.error');
  const back = document.createElement('button');
  back.type = 'button';
  back.className = 'session-btn';
  back.textContent = __('common.back');
  back.addEventListener('click', goToDeckList);
  view.append(message, back);
  return view;
}

function renderStatsView(deck, mode, title, stats) {
  const view = document.createElement('div');
  view.className = 'stats-container';
  view.append(
    renderStatsHeader(title),
    renderStatsTabs(deck, mode),
    renderStatsSummary(stats),
    renderLevelChart(stats),
    renderStudyButton(deck, mode),
  );
  return view;
}

function renderStatsHeader(title) {
  const header = document.createElement('div');
  header.className = 'stats-header';
  const back = document.createElement('button');
  back.type = 'button';
  back.className = 'back-btn';
  back.textContent = '\u2039';
  back.setAttribute('aria-label', __('common.back'));
  back.title = __('common.back');
  back.addEventListener('click', goToDeckList);
  const heading = document.createElement('h2');
  heading.className = 'stats-title';
  heading.textContent = title;
  header.append(back, heading);
  return header;
}

function renderStatsTabs(deck, mode) {
  const tabs = document.createElement('div');
  tabs.className = 'stats-mode-tabs';
  const active = statsActiveTab(mode);
  for (const [tabMode, key] of [['flash', 'page.trainer.mode_flash'], ['write', 'page.trainer.mode_write']]) {
    const tab = document.createElement('button');
    tab.type = 'button';
    tab.className = 'stats-mode-tab' + (tabMode === active ? ' active' : '');
    tab.dataset.mode = tabMode;
    tab.setAttribute('aria-pressed', tabMode === active ? 'true' : 'false');
    tab.textContent = __(key);
    tab.addEventListener('click', () => goToStatsRoute('stats?deck=' + deck + '&mode=' + tabMode));
    tabs.appendChild(tab);
  }
  return tabs;
}

function renderStatsSummary(stats) {
  const summary = document.createElement('div');
  summary.className = 'stats-summary';
  for (const [kind, key, value] of [
    ['total', 'page.stats.total', stats.total],
    ['due', 'page.stats.due', stats.due],
    ['learned', 'page.stats.learned', stats.learned],
    ['learning', 'page.stats.in_progress', stats.inProgress],
  ]) {
    const box = document.createElement('div');
    box.className = 'stat-box ' + kind;
    const label = document.createElement('div');
    label.className = 'stat-label';
    label.textContent = __(key);
    const number = document.createElement('div');
    number.className = 'stat-value';
    number.textContent = String(value);
    box.append(label, number);
    summary.appendChild(box);
  }
  return summary;
}

function renderLevelChart(stats) {
  const section = document.createElement('div');
  section.className = 'chart-section';
  const heading = document.createElement('h3');
  heading.textContent = __('page.stats.level_distribution');
  section.appendChild(heading);
  const labels = getLevelLabels();
  stats.perLevel.forEach((count, level) => {
    const row = document.createElement('div');
    row.className = 'bar-row';
    row.dataset.level = String(level);
    const label = document.createElement('span');
    label.className = 'bar-label';
    label.textContent = labels[level];
    const track = document.createElement('div');
    track.className = 'bar-bg';
    const fill = document.createElement('div');
    fill.className = 'bar-fill';
    fill.style.width = (stats.total ? (count / stats.total) * 100 : 0) + '%';
    fill.style.backgroundColor = LEVEL_COLORS[level];
    track.appendChild(fill);
    const number = document.createElement('span');
    number.className = 'bar-count';
    number.textContent = String(count);
    row.append(label, track, number);
    section.appendChild(row);
  });
  return section;
}

function renderStudyButton(deck, mode) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'train-link';
  button.textContent = __('page.stats.learn_now');
  button.addEventListener('click', () => goToStatsRoute('trainer?deck=' + deck + '&mode=' + mode));
  return button;
}
