// Composes the page and starts it. The vendor scripts, config.js and the modules not yet turned
// into imports run as classic scripts before this one; modules run after them.
import { closeDialog, isDialogOpen, showConfirm, showDialog } from './ui/dialog.js';
import { bindFrameControls, redrawInLanguage, refreshHeader } from './ui/header.js';
import { configureRouter, handleRoute, navigate, screenEntries, showPageContainer } from './ui/router.js';
import { openLegalUrl } from './platform/links.js';

// Optional modules may fail on their own without keeping the screen from showing.
function runOptional(name) {
  const operation = window[name];
  if (typeof operation !== 'function') return;
  try {
    const result = operation();
    if (result && typeof result.catch === 'function') result.catch((err) => console.error(name + ' failed:', err));
  } catch (err) {
    console.error(name + ' failed:', err);
  }
}

function onPageKeydown(event) {
  // While a dialog is open the screen beneath takes no shortcuts.
  if (isDialogOpen()) return;
  if (typeof handleKeyboardShortcut === 'function') handleKeyboardShortcut(event);
}

function startApp() {
  initTheme();
  initLang();
  runOptional('initStreak');
  handleRoute();
  runOptional('checkForUpdate');
}

// The page's one object of its own: what the scripts that are not modules yet call, and what
// tests may reach.
window.vocanto = Object.freeze({
  navigate,
  handleRoute,
  showPageContainer,
  screenEntries,
  showConfirm,
  showDialog,
  closeDialog,
  redrawInLanguage,
  openLegalUrl,
});

configureRouter({
  onBeforeRoute: refreshHeader,
  // Each screen is a module of its own under screens/, parsed only when first shown.
  loadScreen: (name) => import(`./screens/${name}.js`),
});
window.addEventListener('hashchange', handleRoute);
document.addEventListener('keydown', onPageKeydown);
bindFrameControls();
window.addEventListener('load', startApp);
