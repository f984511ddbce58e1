// The router: the one list of pages and the routes that lead to them. A route runs from the
// fragment-change event; each page has one container in index.html and one screen entry.

import { __ } from '../platform/i18n.js';
import { hideToast } from './toast.js';

// Page containers in the order the redraw after a language change walks them, each with its
// screen: the name of the screen module that draws it (loaded when the page is first shown) and
// the name of that module's entry.

export const PAGES = Object.freeze([
  { id: 'page-decks', entry: 'showDecks', screen: 'decks' },
  { id: 'page-trainer', entry: 'showTrainer', screen: 'trainer' },
  { id: 'page-stats', entry: 'showStats', screen: 'stats' },
  { id: 'page-settings', entry: 'showSettings', screen: 'settings' },
  { id: 'page-cards', entry: 'showCards', screen: 'cards' },
]);

export const ROUTES = Object.freeze({
  decks: 'page-decks',
  trainer: 'page-trainer',
  stats: 'page-stats',
  // The review history of all decks, drawn by the statistics screen.
  history: 'page-stats',
  settings: 'page-settings',
  cards: 'page-cards',
});

// Called at the start of every route, before the screen is entered (the header's refresh).
let beforeRoute = () => {};
// Loads a screen module by its name; given by the page's composition, since shared pieces know
// no screen.
let importScreen = (name) => Promise.reject(new Error('no screen loader for ' + name));

// True while handleRoute runs its synchronous part; a nested route request is dropped.
let isRouting = false;

export function configureRouter({ onBeforeRoute, loadScreen }) {
  beforeRoute = onBeforeRoute;
  importScreen = loadScreen;
}

export function currentFragment() {
  return window.location.hash.replace(/^#/, '');
}

// Asking for the fragment already shown does nothing.
export function navigate(path) {
  if (currentFragment() === path) return;
  window.location.hash = '#' + path;
}

// Makes one container the only visible one.
export function showPageContainer(id) {
  for (const page of PAGES) {
    const container = document.getElementById(page.id);
    if (container) container.classList.toggle('hidden', page.id !== id);
  }
}

// The entry of each screen loaded so far, by page id. Tests may put a stand-in here.
export const screenEntries = {};

// Counts routes, so that a screen whose module arrives after the learner has gone on is not drawn.
let routeNumber = 0;
// The page's first route shows the start screen; the focus stays at the top of the page there.
let hasRouted = false;

// After a change of screen the focus goes to the new screen's heading, so that the keyboard
// and a screen reader go on from there rather than from the top of the page. A screen that
// placed the focus itself (a field to type in, a row it brought back) keeps it; the page does
// not scroll for the heading.
function focusScreenHeading(id) {
  const container = document.getElementById(id);
  if (!container || container.classList.contains('hidden')) return;
  const active = document.activeElement;
  if (active && active !== document.body && container.contains(active)) return;
  const heading = container.querySelector('h1, h2');
  if (!heading) return;
  heading.tabIndex = -1;
  heading.classList.add('screen-heading');
  heading.focus({ preventScroll: true });
}

// Runs the entry; after its drawing, the heading takes the focus when asked for and the route
// is still the current one.
function runEntry(page, show, focusHeading, number) {
  const drawing = show();
  const settle = () => {
    if (focusHeading && number === routeNumber) focusScreenHeading(page.id);
  };
  if (drawing && typeof drawing.then === 'function') {
    drawing.then(settle, (err) => console.error(page.entry + ' failed:', err));
  } else {
    settle();
  }
}

// The page's container with a message in place of the screen that could not be loaded; the
// header and the other screens go on working.
function showLoadFailure(page) {
  showPageContainer(page.id);
  const container = document.getElementById(page.id);
  if (!container) return;
  const message = document.createElement('div');
  message.className = 'no-decks screen-load-error';
  message.setAttribute('role', 'alert');
  message.textContent = __('frame.screen_load_failed');
  // The page's own content stays beneath, for a later load that succeeds.
  const earlier = container.querySelector('.screen-load-error');
  if (earlier) earlier.remove();
  container.prepend(message);
}

function takeScreen(page, screen) {
  if (typeof screen[page.entry] !== 'function') throw new Error(page.screen + ' has no ' + page.entry);
  screenEntries[page.id] = screen[page.entry];
  return screen[page.entry];
}

async function loadScreen(page) {
  return takeScreen(page, await importScreen(page.screen));
}

// A screen module the page imported itself (the start screen), so that its first route does not
// wait for a load.
export function preloadScreen(name, screen) {
  takeScreen(PAGES.find((page) => page.screen === name), screen);
}

// Starts a screen's entry operation without waiting for its drawing to finish, after loading
// its module the first time.
function enterScreen(id, focusHeading = false) {
  const page = PAGES.find((candidate) => candidate.id === id);
  const number = ++routeNumber;
  const loaded = screenEntries[id];
  if (typeof loaded === 'function') {
    runEntry(page, loaded, focusHeading, number);
    return;
  }
  loadScreen(page).then(
    (show) => { if (number === routeNumber) runEntry(page, show, focusHeading, number); },
    (err) => {
      console.error('screen ' + page.screen + ' could not be loaded:', err);
      if (number === routeNumber) showLoadFailure(page);
    },
  );
}

export function handleRoute() {
  if (isRouting) return;
  isRouting = true;
  try {
    // A result belongs to the screen it was shown on.
    hideToast();
    beforeRoute();
    const path = (currentFragment() || 'decks').split('?')[0];
    enterScreen(Object.hasOwn(ROUTES, path) ? ROUTES[path] : 'page-decks', hasRouted);
    hasRouted = true;
  } catch (err) {
    console.error('handleRoute failed:', err);
  } finally {
    isRouting = false;
  }
}

// Redraws the visible screen (after a language change), without going through the route.
export function redrawCurrentPage() {
  for (const page of PAGES) {
    const container = document.getElementById(page.id);
    if (!container || container.classList.contains('hidden')) continue;
    enterScreen(page.id);
    return;
  }
}
