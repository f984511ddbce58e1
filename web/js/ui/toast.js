// The result of an action, shown where the learner is looking: a short message fixed to the
// bottom of the window, whatever part of a long page is on view. A success is a polite status;
// a failure is an alert in the error colour and stays a little longer. One message at a time:
// a new one replaces the one on view. The message never lies over what it is about: when the
// bottom of the window holds the focused control or an element the caller names, it shows at the
// top instead.

const TOAST_REGION_ID = 'toast-region';
const TOAST_MS = 5000;
const TOAST_ERROR_MS = 10000;

let hideTimer = null;
// The elements the message on view is about, besides the focused control.
let aboutElements = [];

function overlaps(a, b) {
  return a.width > 0 && a.height > 0 && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

function placeRegion(region) {
  region.classList.remove('toast-top');
  if (![...region.children].some((part) => part.textContent)) return;
  const box = region.getBoundingClientRect();
  // The focused control stands for its row: a list's entry, a table's row, a deck.
  const active = document.activeElement;
  // The message's own button (an Undo) is no content beneath it.
  const focused = active && active !== document.body && !region.contains(active) ? [active.closest('li, tr, .deck-card') || active] : [];
  const covered = [...aboutElements, ...focused].some((element) => element.isConnected && overlaps(element.getBoundingClientRect(), box));
  region.classList.toggle('toast-top', covered);
}

// The region lives outside the page frame (which a dialog makes inert), so a result shown as a
// dialog closes is still seen. Its two live parts exist before the first message, so that
// assistive technology announces each message as it arrives.
function toastRegion() {
  let region = document.getElementById(TOAST_REGION_ID);
  if (region) return region;
  region = document.createElement('div');
  region.id = TOAST_REGION_ID;
  region.className = 'toast-region';
  const status = document.createElement('div');
  status.className = 'toast';
  status.setAttribute('role', 'status');
  const alert = document.createElement('div');
  alert.className = 'toast toast-error';
  alert.setAttribute('role', 'alert');
  region.append(status, alert);
  document.body.append(region);
  // The focus and the page move while a message is on view.
  document.addEventListener('focusin', () => placeRegion(region));
  window.addEventListener('scroll', () => placeRegion(region), { passive: true });
  return region;
}

export function hideToast() {
  clearTimeout(hideTimer);
  hideTimer = null;
  const region = document.getElementById(TOAST_REGION_ID);
  if (!region) return;
  for (const part of region.children) part.textContent = '';
  aboutElements = [];
  region.classList.remove('toast-top', 'toast-with-action');
}

// The button of a message that can be taken back: it does so once, and the message goes.
function actionButton({ label, run }) {
  const control = document.createElement('button');
  control.type = 'button';
  control.className = 'toast-action';
  control.textContent = label;
  control.addEventListener('click', () => {
    hideToast();
    run();
  });
  // Enter and Space press the button, and do not reach the page's own keys (a flip card's).
  control.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') event.stopPropagation();
  });
  return control;
}

// Shows text (an empty text hides the message on view); error: true for a failure; about: the
// elements the message is about, which it must not cover; action: { label, run } for a button
// beside the text (an Undo), which stays a little longer so that it can be reached.
export function showToast(text, { error = false, about = [], action = null } = {}) {
  const region = toastRegion();
  hideToast();
  if (!text) return;
  const part = region.querySelector(error ? '.toast-error' : '.toast:not(.toast-error)');
  part.textContent = text;
  if (action) {
    part.append(' ', actionButton(action));
    region.classList.add('toast-with-action');
  }
  aboutElements = about.filter(Boolean);
  placeRegion(region);
  hideTimer = setTimeout(hideToast, error || action ? TOAST_ERROR_MS : TOAST_MS);
}
