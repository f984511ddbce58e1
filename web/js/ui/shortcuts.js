// The page-wide keys: the screen that has them (the trainer's flip cards) hands its handler in
// when its module loads; while a dialog is open the screen beneath takes no keys.
import { isDialogOpen } from './dialog.js';

let shortcutHandler = null;

export function setShortcutHandler(handler) {
  shortcutHandler = handler;
}

export function onPageKeydown(event) {
  if (isDialogOpen() || !shortcutHandler) return;
  shortcutHandler(event);
}
