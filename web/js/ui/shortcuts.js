// The page-wide keys: Alt+Left for the way back, and those of the screen that has them (the
// trainer's flip cards), which hands its handler in when its module loads; while a dialog is open
// the screen beneath takes no keys.
import { isDialogOpen } from './dialog.js';

let shortcutHandler = null;

export function setShortcutHandler(handler) {
  shortcutHandler = handler;
}

// The visible screen's way back: the arrow of its header, or a button that leads back.
function visibleBackAction() {
  for (const candidate of document.querySelectorAll('.back-btn, .back-action')) {
    if (!candidate.disabled && candidate.getClientRects().length) return candidate;
  }
  return null;
}

// Alt+Left goes back as the screen's own back button does, where it has one.
function goBack(event) {
  if (event.defaultPrevented || event.key !== 'ArrowLeft' || !event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return false;
  const back = visibleBackAction();
  if (!back) return false;
  event.preventDefault();
  back.click();
  return true;
}

export function onPageKeydown(event) {
  if (isDialogOpen()) return;
  if (goBack(event) || !shortcutHandler) return;
  shortcutHandler(event);
}
