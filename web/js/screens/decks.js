// The start screen: every deck with the learner's flash-card progress as a ring, in the
// learner's own arrangement, leading to the trainer, a deck's statistics and its description.
// Nothing is kept between drawings; each one is built anew from the content and stored data.

import { readContent, readContentJSON } from '../platform/content.js';
import { __, getLang } from '../platform/i18n.js';
import { loadOwnDecks } from '../platform/own-decks-store.js';
import { loadAllWordProgress, loadDeckOrder, loadPersonalList, saveDeckOrder } from '../platform/learner-data.js';
import { UNSORTED_DECK_RANK, deckCardMap, deckDisplayTitle, deckIdFromFile, deckIdsFromListing, deckInfoText, deckPercentage, deckSortValue, orderDeckEntries } from '../rules/deck-list.js';
import { OWN_DECK_RANK_BASE, PERSONAL_LIST_ID, ownDeckTitle } from '../rules/own-decks.js';
import { closeDialog, showDialog } from '../ui/dialog.js';
import { isolatedText, isolatedTitle } from '../ui/element.js';
import { navigate, showPageContainer } from '../ui/router.js';

export const DECK_FOLDER = 'data/flashcards/';
const DECK_CATALOGUE_PATH = DECK_FOLDER + 'index.json';
const DIMMED_ARROW_OPACITY = '0.3';
const PROGRESS_RING_SIZE = 36;
const PROGRESS_RING_RADIUS = 15.5;
const PROGRESS_RING_STROKE = 3;
const SVG_NS = 'http://www.w3.org/2000/svg';

// The only tags a deck description may use; everything else is unwrapped to its text, and
// no attribute survives, so a deck file can format its text but never run anything.
const DECK_INFO_TAGS = new Set(['P', 'B', 'STRONG', 'I', 'EM', 'UL', 'OL', 'LI', 'BR']);
// Elements whose content is never text for the reader.
const DECK_INFO_DROPPED = new Set(['SCRIPT', 'STYLE', 'TEMPLATE', 'IFRAME', 'OBJECT', 'EMBED', 'NOSCRIPT', 'SVG', 'MATH', 'TITLE', 'HEAD']);

// Each drawing takes a number; only the latest one puts its cards on screen, so a screen shown
// again while still loading ends with one card per deck.
let deckListDrawing = 0;

// A deck description as a fragment of the permitted formatting tags, without attributes.
function sanitizeDeckInfo(html) {
  const parsed = new DOMParser().parseFromString('<body>' + String(html) + '</body>', 'text/html');
  const fragment = document.createDocumentFragment();
  copyAllowedNodes(parsed.body, fragment);
  return fragment;
}

function copyAllowedNodes(source, target) {
  for (const node of source.childNodes) {
    if (node.nodeType === Node.TEXT_NODE) {
      target.appendChild(document.createTextNode(node.nodeValue));
    } else if (node.nodeType === Node.ELEMENT_NODE) {
      const tag = node.tagName.toUpperCase();
      if (DECK_INFO_DROPPED.has(tag)) continue;
      if (DECK_INFO_TAGS.has(tag)) {
        const copy = document.createElement(tag.toLowerCase());
        copyAllowedNodes(node, copy);
        target.appendChild(copy);
      } else {
        copyAllowedNodes(node, target);
      }
    }
  }
}

// --- Screen ------------------------------------------------------------------------------------

function goToRoute(path) {
  navigate(path);
}

// The way to the review history of all decks, beside the list's title.
function renderHistoryLink() {
  const link = document.createElement('button');
  link.type = 'button';
  link.className = 'history-link';
  link.id = 'history-link';
  const icon = document.createElement('span');
  icon.className = 'history-link-icon';
  icon.textContent = '📊';
  icon.setAttribute('aria-hidden', 'true');
  const label = document.createElement('span');
  label.className = 'history-link-label';
  label.textContent = __('page.stats.history_open');
  link.append(icon, label);
  link.addEventListener('click', () => goToRoute('history'));
  return link;
}

function placeHistoryLink() {
  const header = document.querySelector('#page-decks .page-header');
  if (!header) return;
  const existing = document.getElementById('history-link');
  const link = renderHistoryLink();
  if (existing) existing.replaceWith(link);
  else header.append(link);
}

export function showDecks() {
  showPageContainer('page-decks');
  const title = document.getElementById('decks-title');
  if (title) title.textContent = __('page.decks.title');
  placeHistoryLink();
  const ownLink = document.getElementById('decks-own-link');
  if (ownLink) {
    ownLink.textContent = __('page.decks.own_decks_btn');
    ownLink.onclick = () => goToRoute('cards');
  }
  return loadDeckList();
}

async function loadDeckList() {
  const list = document.getElementById('deck-list');
  if (!list) return;
  const drawing = ++deckListDrawing;
  // One read of each learner document per drawing: they are the same for every deck. They are
  // read while the catalogue is fetched, and each deck document is fetched as soon as the
  // catalogue names it, so the drawing waits for one round of reads rather than three.
  const personalRead = loadPersonalList();
  const progressRead = loadAllWordProgress();
  const orderRead = loadDeckOrder();
  const catalogueRead = readContentJSON(DECK_CATALOGUE_PATH);
  const ownRead = startOwnDecksRead(catalogueRead.then(catalogueDeckIds));
  settleQuietly([personalRead, progressRead, orderRead, catalogueRead, ownRead]);
  let catalogue;
  try {
    catalogue = await catalogueRead;
  } catch (err) {
    if (drawing === deckListDrawing) await loadDeckListFromFolder(list, drawing, { progressRead, orderRead, ownRead });
    return;
  }
  if (drawing !== deckListDrawing) return;
  list.replaceChildren();
  const files = catalogue && Array.isArray(catalogue.decks) ? catalogue.decks : [];
  const lang = getLang();
  const deckIds = files.map((item) => deckIdFromFile(item && typeof item.file === 'string' ? item.file : ''));
  const deckReads = deckIds.map((id) => readDeckFile(id));
  settleQuietly(deckReads);
  const [personalList, progress, storedOrder, own] = await Promise.all([personalRead, progressRead, orderRead, ownRead]);
  const personalKeys = Array.isArray(personalList) ? personalList.map(String) : [];
  const entries = await Promise.all(files.map((item, position) => {
    const fallbackTitle = item && typeof item.title === 'string' && item.title ? item.title : null;
    return buildDeckEntry(deckIds[position], position, {
      lang, progress, personalKeys, fallbackTitle, withPersonal: true, withInfo: true,
      deckRead: deckReads[position],
    });
  }));
  if (drawing !== deckListDrawing) return;
  entries.push(...ownDeckEntries(own, lang, progress, entries.length));
  appendDeckCards(list, orderDeckEntries(entries, storedOrder));
  showOwnDecksNotice(list, own);
}

function catalogueDeckIds(catalogue) {
  const files = catalogue && Array.isArray(catalogue.decks) ? catalogue.decks : [];
  return files.map((item) => deckIdFromFile(item && typeof item.file === 'string' ? item.file : ''));
}

// The learner's own decks, read beside the catalogue; resolves with none when the own decks
// module is absent.
function startOwnDecksRead(shippedIdsRead) {
  if (typeof loadOwnDecks !== 'function') return Promise.resolve(null);
  return loadOwnDecks(shippedIdsRead.catch(() => []));
}

// Own decks come after the shipped ones until the learner arranges them, with the same card
// look but no description.
function ownDeckEntries(own, lang, progress, firstPosition) {
  if (!own) return [];
  return own.decks.map((deck, index) => {
    const keys = Object.keys(deck.cards);
    return {
      id: deck.id,
      title: ownDeckTitle(deck, lang),
      sort: OWN_DECK_RANK_BASE + deck.sort,
      percentage: deckPercentage(keys, {}, progress),
      isPersonal: false,
      info: '',
      position: firstPosition + index,
    };
  });
}

// A damaged own decks document, or decks in it that cannot be shown, are said above the list.
function showOwnDecksNotice(list, own) {
  if (!own || (!own.unreadable && !own.rejected.length)) return;
  const notice = document.createElement('div');
  notice.className = 'deck-list-notice';
  notice.setAttribute('role', 'status');
  notice.textContent = __('page.decks.own_unreadable');
  list.prepend(notice);
}

// Used where the page is served without a catalogue: the folder's own listing names the decks.
// reads: the learner's progress and deck order, when their reads have already been started.
async function loadDeckListFromFolder(list, drawing, reads = {}) {
  showDeckListMessage(list, __('page.decks.loading'));
  try {
    const progressRead = reads.progressRead || loadAllWordProgress();
    const orderRead = reads.orderRead || loadDeckOrder();
    const ownRead = reads.ownRead || Promise.resolve(null);
    settleQuietly([progressRead, orderRead, ownRead]);
    const ids = deckIdsFromListing(await readContent(DECK_FOLDER));
    if (drawing !== deckListDrawing) return;
    if (!ids.length) {
      showDeckListMessage(list, __('page.decks.empty'));
      return;
    }
    const lang = getLang();
    const [progress, storedOrder, own] = await Promise.all([progressRead, orderRead, ownRead.catch(() => null)]);
    const entries = await Promise.all(ids.map((id, position) => buildDeckEntry(id, position, {
      lang, progress, personalKeys: [], fallbackTitle: null, withPersonal: false, withInfo: false,
    })));
    if (drawing !== deckListDrawing) return;
    // Without a catalogue the listing is what names the shipped decks.
    const shown = own && Object.assign({}, own, { decks: own.decks.filter((deck) => !ids.includes(deck.id)) });
    entries.push(...ownDeckEntries(shown, lang, progress, entries.length));
    list.replaceChildren();
    appendDeckCards(list, orderDeckEntries(entries, storedOrder));
    showOwnDecksNotice(list, own);
  } catch (err) {
    if (drawing !== deckListDrawing) return;
    const message = document.createElement('div');
    message.className = 'no-decks';
    // A text of our own translation table whose folder name is code-formatted.
    message.innerHTML = __('page.decks.empty_hint');
    list.replaceChildren(message);
  }
}

function showDeckListMessage(list, text) {
  const message = document.createElement('div');
  message.className = 'no-decks';
  message.textContent = text;
  list.replaceChildren(message);
}

// A deck's document, by deck id.
function readDeckFile(id) {
  return readContentJSON(DECK_FOLDER + id + '.json');
}

// Reads started ahead of their use may fail before anyone awaits them, or never be awaited when
// a newer drawing takes over; their failure is handled where they are awaited, and is not
// reported as unhandled in between.
function settleQuietly(promises) {
  for (const promise of promises) promise.catch(() => {});
}

// options.deckRead: the deck document's read, when it has already been started.
export async function buildDeckEntry(id, position, options) {
  const isPersonal = options.withPersonal && id === PERSONAL_LIST_ID;
  let deckFile;
  try {
    deckFile = await (options.deckRead || readDeckFile(id));
  } catch (err) {
    return {
      id,
      title: options.fallbackTitle || id,
      sort: UNSORTED_DECK_RANK,
      percentage: 0,
      isPersonal: false,
      info: '',
      position,
    };
  }
  const metadata = deckFile && typeof deckFile._metadata === 'object' ? deckFile._metadata : null;
  const cards = deckCardMap(deckFile);
  const keys = isPersonal ? options.personalKeys : Object.keys(cards);
  return {
    id,
    title: deckDisplayTitle(metadata, id, options.lang),
    sort: deckSortValue(metadata),
    percentage: deckPercentage(keys, cards, options.progress),
    isPersonal,
    info: options.withInfo ? deckInfoText(metadata, options.lang) : '',
    position,
  };
}

function appendDeckCards(list, entries) {
  for (const entry of entries) list.appendChild(createDeckCard(entry));
  setDeckArrowStates(list);
}

// --- Deck card ---------------------------------------------------------------------------------

function createDeckCard(entry) {
  const card = document.createElement('div');
  card.className = entry.isPersonal ? 'deck-card deck-card-custom' : 'deck-card';
  card.dataset.deckId = entry.id;
  const inner = document.createElement('div');
  inner.className = 'deck-card-inner';
  card.appendChild(inner);

  if (!entry.isPersonal) inner.appendChild(createSortButtons(entry.id));
  inner.appendChild(createProgressRing(entry.percentage));

  const title = document.createElement('button');
  title.type = 'button';
  title.className = 'deck-title';
  title.append(isolatedTitle('', entry.title));
  // A screen reader announces the deck with its progress; the ring shows it to the eye only.
  title.setAttribute('aria-label', deckAccessibleName(entry.title, entry.percentage));
  title.addEventListener('click', () => goToRoute('trainer?deck=' + entry.id));
  inner.appendChild(title);

  if (entry.info && entry.info.trim()) {
    const info = createIconButton('deck-info-btn', '\u2139\uFE0F', __('page.decks.info_btn'));
    info.addEventListener('click', () => showDeckInfo(entry.info, info));
    inner.appendChild(info);
  }
  const stats = createIconButton('deck-stats-btn', '\u{1F4CA}', __('page.decks.stats_btn'));
  stats.addEventListener('click', () => goToRoute('stats?deck=' + entry.id));
  inner.appendChild(stats);
  return card;
}

// The deck's title followed by its share of mastered cards, e.g. "Small talk, 40% mastered".
export function deckAccessibleName(title, percentage) {
  return isolatedText(title) + ', ' + __('page.decks.progress').replace('{percent}', () => String(percentage));
}

function createIconButton(kind, glyph, label) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'icon-btn ' + kind;
  button.textContent = glyph;
  button.title = label;
  button.setAttribute('aria-label', label);
  return button;
}

function createSortButtons(deckId) {
  const group = document.createElement('div');
  group.className = 'deck-sort-btns';
  for (const [direction, glyph, tooltip, kind] of [
    [-1, '\u25B2', __('page.decks.move_up'), 'sort-up'],
    [1, '\u25BC', __('page.decks.move_down'), 'sort-down'],
  ]) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'sort-btn ' + kind;
    button.textContent = glyph;
    button.title = tooltip;
    button.setAttribute('aria-label', tooltip);
    button.addEventListener('click', () => {
      moveDeck(deckId, direction);
    });
    group.appendChild(button);
  }
  return group;
}

// A 36 × 36 ring whose arc starts at the top and runs clockwise over the percentage.
function createProgressRing(percentage) {
  const wrap = document.createElement('div');
  wrap.className = 'deck-progress';
  wrap.setAttribute('aria-hidden', 'true');
  const centre = PROGRESS_RING_SIZE / 2;
  const circumference = 2 * Math.PI * PROGRESS_RING_RADIUS;
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('width', String(PROGRESS_RING_SIZE));
  svg.setAttribute('height', String(PROGRESS_RING_SIZE));
  svg.setAttribute('viewBox', `0 0 ${PROGRESS_RING_SIZE} ${PROGRESS_RING_SIZE}`);
  svg.setAttribute('aria-hidden', 'true');
  const makeCircle = (className) => {
    const circle = document.createElementNS(SVG_NS, 'circle');
    circle.setAttribute('class', className);
    circle.setAttribute('cx', String(centre));
    circle.setAttribute('cy', String(centre));
    circle.setAttribute('r', String(PROGRESS_RING_RADIUS));
    circle.setAttribute('fill', 'none');
    circle.setAttribute('stroke-width', String(PROGRESS_RING_STROKE));
    return circle;
  };
  const track = makeCircle('progress-track');
  const arc = makeCircle('progress-arc');
  arc.setAttribute('stroke-linecap', 'round');
  const dash = (percentage / 100) * circumference;
  arc.setAttribute('stroke-dasharray', `${dash.toFixed(1)} ${circumference.toFixed(1)}`);
  arc.setAttribute('transform', `rotate(-90 ${centre} ${centre})`);
  // A zero-length dash with round ends would still paint a dot at the top.
  if (percentage <= 0) arc.setAttribute('visibility', 'hidden');
  svg.append(track, arc);
  const label = document.createElement('span');
  label.className = 'progress-label';
  label.textContent = percentage + '%';
  wrap.append(svg, label);
  return wrap;
}

// --- Arranging ---------------------------------------------------------------------------------

function deckCards(list) {
  return Array.from(list.querySelectorAll(':scope > .deck-card'));
}

async function moveDeck(deckId, direction) {
  const list = document.getElementById('deck-list');
  if (!list) return;
  const cards = deckCards(list);
  const from = cards.findIndex((card) => card.dataset.deckId === deckId);
  if (from < 0) return;
  const to = from + direction;
  if (to < 0 || to >= cards.length) return;
  const card = cards[from];
  const target = cards[to];
  if (target.classList.contains('deck-card-custom')) return;

  // Moving a node takes the keyboard focus away from it; give it back to the same button.
  const focused = card.contains(document.activeElement) ? document.activeElement : null;
  if (direction < 0) list.insertBefore(card, target);
  else list.insertBefore(card, target.nextSibling);
  if (focused) focused.focus();

  const order = {};
  deckCards(list).forEach((each, place) => {
    order[each.dataset.deckId] = place;
  });
  setDeckArrowStates(list);
  try {
    await saveDeckOrder(order);
  } catch (err) {
    // The card stays where it was moved until the list is next drawn from the stored order.
  }
}

// The top movable card's up arrow and the last card's down arrow are dimmed; they stay
// clickable and do nothing.
function setDeckArrowStates(list) {
  const cards = deckCards(list);
  const firstMovable = cards.length && cards[0].classList.contains('deck-card-custom') ? 1 : 0;
  cards.forEach((card, place) => {
    const up = card.querySelector('.sort-up');
    const down = card.querySelector('.sort-down');
    if (up) setArrowDimmed(up, place === firstMovable);
    if (down) setArrowDimmed(down, place === cards.length - 1);
  });
}

function setArrowDimmed(button, dimmed) {
  button.style.opacity = dimmed ? DIMMED_ARROW_OPACITY : '1';
  if (dimmed) button.setAttribute('aria-disabled', 'true');
  else button.removeAttribute('aria-disabled');
}

// --- Deck info popup ---------------------------------------------------------------------------

function showDeckInfo(infoHtml, opener) {
  const overlay = document.createElement('div');
  overlay.className = 'deck-info-overlay';
  const popup = document.createElement('div');
  popup.className = 'deck-info-popup';
  popup.setAttribute('role', 'dialog');
  popup.setAttribute('aria-modal', 'true');
  popup.setAttribute('aria-label', __('page.decks.info_btn'));
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'deck-info-close';
  close.textContent = '\u00D7';
  close.setAttribute('aria-label', __('common.close'));
  const content = document.createElement('div');
  content.className = 'deck-info-content';
  content.appendChild(sanitizeDeckInfo(infoHtml));
  popup.append(close, content);
  overlay.appendChild(popup);

  close.addEventListener('click', () => closeDialog());
  overlay.addEventListener('click', (event) => {
    if (event.target === overlay) closeDialog();
  });
  // Keyboard focus stays in the popup while it is open.
  showDialog(overlay, { focusTarget: close, returnFocus: opener, closeOnEscape: true });
}