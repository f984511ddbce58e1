// The one modal dialog of the page: while it is open the frame beneath is inert, focus stays
// inside it, and when it closes focus goes back to where it was.

// The open dialog: { overlay, onClose, returnFocus, closeOnEscape }, or null.
import { __ } from '../platform/i18n.js';

let openDialog = null;

function setFrameInert(inert) {
  const frame = document.querySelector('.app');
  if (frame) frame.inert = inert;
}

export function isDialogOpen() {
  return openDialog !== null;
}

function onDialogKeydown(event) {
  if (event.key === 'Escape' && openDialog && openDialog.closeOnEscape) closeDialog(undefined);
}

// Shows `overlay` (already built, its dialog inside it) above the frame and focuses `focusTarget`.
// `onClose` is called once with the reason the dialog was closed for; an earlier dialog that is
// still open is closed first, as if cancelled. Focus goes back to `returnFocus`, by default the
// element that had it.
export function showDialog(overlay, { focusTarget, onClose = () => {}, returnFocus, closeOnEscape = false } = {}) {
  if (openDialog) closeDialog(undefined);
  openDialog = { overlay, onClose, returnFocus: returnFocus || document.activeElement, closeOnEscape };
  if (closeOnEscape) document.addEventListener('keydown', onDialogKeydown);
  document.body.append(overlay);
  setFrameInert(true);
  if (focusTarget) focusTarget.focus();
}

export function closeDialog(reason) {
  const dialog = openDialog;
  if (!dialog) return;
  openDialog = null;
  document.removeEventListener('keydown', onDialogKeydown);
  dialog.overlay.remove();
  setFrameInert(false);
  const back = dialog.returnFocus;
  if (back && back !== document.body && back.isConnected && typeof back.focus === 'function') back.focus();
  dialog.onClose(reason);
}

function confirmButton(id, variant, text) {
  const button = document.createElement('button');
  button.type = 'button';
  button.id = id;
  button.className = 'confirm-btn ' + variant + ' ' + id;
  button.textContent = text;
  return button;
}

// Asks a yes/no question; resolves true for confirm, false for cancel or the backdrop.
export function showConfirm(message) {
  const overlay = document.createElement('div');
  overlay.className = 'confirm-overlay';
  const popup = document.createElement('div');
  popup.className = 'confirm-popup';
  popup.setAttribute('role', 'alertdialog');
  popup.setAttribute('aria-modal', 'true');
  const text = document.createElement('div');
  text.className = 'confirm-message';
  text.id = 'confirm-message';
  text.textContent = String(message);
  popup.setAttribute('aria-labelledby', text.id);
  const buttons = document.createElement('div');
  buttons.className = 'confirm-buttons';
  const cancel = confirmButton('confirm-cancel', 'confirm-no', __('common.cancel'));
  const ok = confirmButton('confirm-ok', 'confirm-yes', __('common.confirm'));
  buttons.append(cancel, ok);
  popup.append(text, buttons);
  overlay.append(popup);

  overlay.addEventListener('click', (event) => {
    const target = event.target;
    if (!(target instanceof Element)) return;
    if (target.closest('#confirm-ok')) closeDialog(true);
    else if (target.closest('#confirm-cancel') || target === overlay) closeDialog(false);
  });
  return new Promise((resolve) => {
    showDialog(overlay, { focusTarget: cancel, onClose: (answer) => resolve(answer === true) });
  });
}
