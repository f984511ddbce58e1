// The statistics screen: how one deck's cards spread over the review levels in one study mode,
// with the totals, what is due now, a way on to the trainer, and the deck's review history
// below. Its page also shows the review history of all decks (route "history").
import { readContentJSON } from '../platform/content.js';
import { buildPersonalListItems } from '../platform/deck-data.js';
import { __, getLang } from '../platform/i18n.js';
import { findOwnDeck } from '../platform/own-decks-store.js';
import { loadAllWordProgress, loadPersonalList } from '../platform/learner-data.js';
import { deckDisplayTitle } from '../rules/deck-list.js';
import { PERSONAL_LIST_ID, ownDeckTitle } from '../rules/own-decks.js';
import { element, isolatedTitle } from '../ui/element.js';
import { navigate, showPageContainer } from '../ui/router.js';
import { computeDeckStats, mergeStoredProgress, statsActiveTab, statsRouteParams } from '../rules/deck-stats.js';
import { appendDeckHistory, isHistoryRoute, renderCountRow, showHistoryOverview } from './stats-history.js';

// Bar colours of levels 0 to 5 (5 stands for every level above it), the same in both themes.
const LEVEL_COLORS = Object.freeze(['#cfd8dc', '#ffab91', '#ffe082', '#a5d6a7', '#81c784', '#4caf50']);

// Each drawing of the page, of one deck or of all decks, takes a number; a slower earlier load
// never replaces a later one on screen.
let statsDrawing = 0;

export function getLevelLabels() {
  return [
    __('page.stats.level_new'),
    __('page.stats.level_1min'),
    __('page.stats.level_10min'),
    __('page.stats.level_1day'),
    __('page.stats.level_4days'),
    __('page.stats.level_mastered'),
  ];
}

export async function showStats() {
  const drawing = ++statsDrawing;
  const isCurrent = () => drawing === statsDrawing;
  if (isHistoryRoute(window.location.hash)) return showHistoryOverview(renderStatsHeader, isCurrent);
  showPageContainer('page-stats');
  const container = document.getElementById('stats-content');
  const { deck, mode } = statsRouteParams(window.location.hash);
  if (!deck) {
    goToDeckList();
    return;
  }
  if (!container) return;
  container.replaceChildren(element('div', 'no-decks', __('page.stats.loading')));
  try {
    let { title, cards } = await readStatsDeck(deck);
    if (deck === PERSONAL_LIST_ID) {
      cards = await buildPersonalListItems(await loadPersonalList());
    }
    const progress = await loadAllWordProgress(mode);
    const stats = computeDeckStats(mergeStoredProgress(cards, progress), Math.floor(Date.now() / 1000));
    if (!isCurrent()) return;
    const view = renderStatsView(deck, mode, title, stats);
    container.replaceChildren(view);
    await appendDeckHistory(view, deck, cards, isCurrent);
  } catch (err) {
    if (!isCurrent()) return;
    container.replaceChildren(renderStatsError());
  }
}

// The title and card map of a shipped deck, else of the learner's own deck of that id.
async function readStatsDeck(deck) {
  let deckFile;
  try {
    deckFile = await readContentJSON('data/flashcards/' + deck + '.json');
  } catch (error) {
    const own = await findOwnDeck(deck);
    if (!own) throw error;
    return { title: ownDeckTitle(own, getLang()), cards: own.cards };
  }
  if (!deckFile || typeof deckFile !== 'object') throw new Error('not a deck document');
  const metadata = deckFile._metadata && typeof deckFile._metadata === 'object' ? deckFile._metadata : null;
  const cards = Object.prototype.hasOwnProperty.call(deckFile, 'items') ? deckFile.items : deckFile;
  return { title: deckDisplayTitle(metadata, deck, getLang()), cards };
}

function goToDeckList() {
  navigate('');
}

function backButton() {
  const back = element('button', 'back-btn', '\u2039');
  back.type = 'button';
  back.setAttribute('aria-label', __('common.back'));
  back.title = __('common.back');
  back.addEventListener('click', goToDeckList);
  return back;
}

function renderStatsError() {
  const view = document.createDocumentFragment();
  const back = element('button', 'session-btn', __('common.back'));
  back.type = 'button';
  back.addEventListener('click', goToDeckList);
  view.append(element('div', 'no-decks', __('page.stats.error')), back);
  return view;
}

function renderStatsView(deck, mode, title, stats) {
  const view = element('div', 'stats-container');
  view.append(
    renderStatsHeader(title),
    renderStatsTabs(deck, mode),
    renderStatsSummary(stats),
    renderLevelChart(stats),
    renderStudyButton(deck, mode),
  );
  return view;
}

function statsTitle(title) {
  const heading = element('h2', 'stats-title');
  heading.append(isolatedTitle('', title));
  return heading;
}

function renderStatsHeader(title) {
  const header = element('div', 'stats-header');
  header.append(backButton(), statsTitle(title));
  return header;
}

function renderStatsTabs(deck, mode) {
  const tabs = element('div', 'stats-mode-tabs');
  const active = statsActiveTab(mode);
  for (const [tabMode, key] of [['flash', 'page.trainer.mode_flash'], ['write', 'page.trainer.mode_write']]) {
    const tab = element('button', 'stats-mode-tab' + (tabMode === active ? ' active' : ''), __(key));
    tab.type = 'button';
    tab.dataset.mode = tabMode;
    tab.setAttribute('aria-pressed', tabMode === active ? 'true' : 'false');
    tab.addEventListener('click', () => navigate('stats?deck=' + deck + '&mode=' + tabMode));
    tabs.appendChild(tab);
  }
  return tabs;
}

function renderStatsSummary(stats) {
  return renderCountRow('stats-summary', 'stat-box', [
    ['total', 'page.stats.total', stats.total],
    ['due', 'page.stats.due', stats.due],
    ['learned', 'page.stats.learned', stats.learned],
    ['learning', 'page.stats.in_progress', stats.inProgress],
  ]);
}

function renderLevelChart(stats) {
  const section = element('div', 'chart-section');
  section.appendChild(element('h3', '', __('page.stats.level_distribution')));
  const labels = getLevelLabels();
  stats.perLevel.forEach((count, level) => {
    const row = element('div', 'bar-row');
    row.dataset.level = String(level);
    const track = element('div', 'bar-bg');
    const fill = element('div', 'bar-fill');
    fill.style.width = (stats.total ? (count / stats.total) * 100 : 0) + '%';
    fill.style.backgroundColor = LEVEL_COLORS[level];
    track.appendChild(fill);
    row.append(element('span', 'bar-label', labels[level]), track, element('span', 'bar-count', String(count)));
    section.appendChild(row);
  });
  return section;
}

function renderStudyButton(deck, mode) {
  const button = element('button', 'train-link', __('page.stats.learn_now'));
  button.type = 'button';
  button.addEventListener('click', () => navigate('trainer?deck=' + deck + '&mode=' + mode));
  return button;
}
