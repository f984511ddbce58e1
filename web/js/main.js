// Composes the page and starts it. config.js runs as a classic script before this module (the
// vendored libraries are loaded when first needed, by platform/vendor-scripts.js); every other
// part is a module imported from here or, for the screens other than the deck list, loaded by the
// router when first shown.
import { initLang, __, getLang, setLang } from './platform/i18n.js';
import { openLegalUrl } from './platform/links.js';
import { loadStreak } from './platform/device-records.js';
import { checkpointStore, finishRecordsChange } from './platform/documents.js';
import { canCallHost } from './platform/host.js';
import { checkForUpdate, whenUpdateAvailable } from './platform/updater.js';
import * as decksScreen from './screens/decks.js';
import { closeDialog, showConfirm, showDialog } from './ui/dialog.js';
import { bindFrameControls, redrawInLanguage, refreshHeader } from './ui/header.js';
import { configureRouter, currentFragment, handleRoute, navigate, preloadScreen, redrawCurrentPage, screenEntries, showPageContainer } from './ui/router.js';
import { onPageKeydown, setShortcutHandler } from './ui/shortcuts.js';
import { showStoreRecoveryNotice } from './ui/store-notice.js';
import { initStreak, renderStreak } from './ui/streak.js';
import { initTheme } from './ui/theme.js';
import { showUpdateBanner } from './ui/update-banner.js';

// Parts that may fail on their own without keeping the screen from showing.
function runOptional(name, operation) {
  try {
    const result = operation();
    if (result && typeof result.catch === 'function') result.catch((err) => console.error(name + ' failed:', err));
  } catch (err) {
    console.error(name + ' failed:', err);
  }
}

// Sync runs only in the desktop host and only once a folder was chosen; its module comes after
// the start. Changes from other devices never reach a study session on screen: they wait for the
// next change of screen, when every route looks at the folder again.
let syncModule = null;
const routePath = () => (currentFragment() || 'decks').split('?')[0];
// The screens that show merged changes at once; the others show them when next entered.
const REDRAWN_AFTER_SYNC = Object.freeze(['decks', 'stats', 'history']);

function startSync() {
  if (!canCallHost()) return null;
  return import('./platform/sync.js').then((sync) => {
    syncModule = sync;
    sync.configureSync({
      mayApply: () => routePath() !== 'trainer',
      afterApply: () => {
        renderStreak(loadStreak());
        if (REDRAWN_AFTER_SYNC.includes(routePath())) redrawCurrentPage();
      },
    });
    return sync.startSync();
  });
}

function beforeRoute() {
  refreshHeader();
  if (syncModule) syncModule.syncNow();
}

function startApp() {
  initTheme();
  initLang();
  runOptional('initStreak', initStreak);
  handleRoute();
  runOptional('showStoreRecoveryNotice', showStoreRecoveryNotice);
  // Rarely (after a crash right after a restore or reset) this device's records are set only now.
  runOptional('finishRecordsChange', async () => {
    if (!(await finishRecordsChange())) return;
    initTheme();
    initLang();
    initStreak();
    redrawInLanguage();
  });
  runOptional('checkForUpdate', checkForUpdate);
  runOptional('startSync', startSync);
}

// The page's one object of its own: what tests may reach, and what the desktop host asks of the
// page before it closes the window (checkpointStore: the journal's changes written into the
// documents).
window.vocanto = Object.freeze({
  checkpointStore,
  navigate,
  handleRoute,
  showPageContainer,
  screenEntries,
  showConfirm,
  showDialog,
  closeDialog,
  redrawInLanguage,
  openLegalUrl,
  setShortcutHandler,
  __,
  getLang,
  setLang,
});

configureRouter({
  onBeforeRoute: beforeRoute,
  // Each screen is a module of its own under screens/, parsed only when first shown.
  loadScreen: (name) => import(`./screens/${name}.js`),
});
// The deck list is the start screen: it comes with the page instead of after it.
preloadScreen('decks', decksScreen);
whenUpdateAvailable(showUpdateBanner);
window.addEventListener('hashchange', handleRoute);
document.addEventListener('keydown', onPageKeydown);
bindFrameControls();
window.addEventListener('load', startApp);
// The learner's documents are written whole when the page goes away or out of sight; the host
// also asks for it before it closes the window.
window.addEventListener('pagehide', () => checkpointStore());
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'hidden') checkpointStore();
});
