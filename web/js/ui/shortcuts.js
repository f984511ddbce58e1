// The page-wide keys: the screen that has them (the trainer's flip cards) hands its handler in
// when its module loads; while a dialog is open the screen beneath takes no keys.
import { isDialogOpen } from './dialog.js';

let shortcutHandler = null;

export function setShortcutHandler(handler) {
  shortcutHandler = handler;
}

// Outside text fields, Space and Arrow Down never do their default (scrolling the page) on any
// screen: they are the flip cards' keys, and the page behaves the same before and after the
// trainer has loaded.
function isTextField(element) {
  if (!element) return false;
  const tag = element.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || element.isContentEditable;
}

export function onPageKeydown(event) {
  if (isDialogOpen()) return;
  const key = event.key;
  if ((key === ' ' || key === 'Spacebar' || key === 'ArrowDown') && !isTextField(document.activeElement)) event.preventDefault();
  if (shortcutHandler) shortcutHandler(event);
}
