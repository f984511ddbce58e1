// The result of an action, shown where the learner is looking: a short message fixed to the
// bottom of the window, whatever part of a long page is on view. A success is a polite status;
// a failure is an alert in the error colour and stays a little longer. One message at a time:
// a new one replaces the one on view.

const TOAST_REGION_ID = 'toast-region';
const TOAST_MS = 5000;
const TOAST_ERROR_MS = 10000;

let hideTimer = null;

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
  return region;
}

export function hideToast() {
  clearTimeout(hideTimer);
  hideTimer = null;
  const region = document.getElementById(TOAST_REGION_ID);
  if (!region) return;
  for (const part of region.children) part.textContent = '';
}

// Shows text (an empty text hides the message on view); error: true for a failure.
export function showToast(text, { error = false } = {}) {
  const region = toastRegion();
  hideToast();
  if (!text) return;
  const part = region.querySelector(error ? '.toast-error' : '.toast:not(.toast-error)');
  part.textContent = text;
  hideTimer = setTimeout(hideToast, error ? TOAST_ERROR_MS : TOAST_MS);
}
