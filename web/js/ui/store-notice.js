// The notice, once, after a start that found a change of several documents (a restore, a reset)
// cut short by a crash: the host has finished or undone it before the page read anything, and
// the learner learns which. A banner above the page, like the update banner, until closed.
import { __ } from '../platform/i18n.js';
import { takeStoreRecoveryNotice } from '../platform/documents.js';
import { element } from './element.js';

// The kinds the learner started; a checkpoint finished or undone loses nothing and is not said.
const TOLD_KINDS = Object.freeze(['restore', 'reset']);

// The text for a notice from the host, or null when there is nothing to tell.
export function storeRecoveryText(notice) {
  if (!notice) return null;
  if (notice.outcome === 'damaged') return __('store.recovery.damaged').replace('{name}', () => String(notice.detail || ''));
  if (notice.outcome === 'failed') return __('store.recovery.failed').replace('{reason}', () => String(notice.detail || ''));
  if (!TOLD_KINDS.includes(notice.kind)) return null;
  if (notice.outcome !== 'completed' && notice.outcome !== 'undone') return null;
  return __('store.recovery.' + notice.kind + '_' + notice.outcome);
}

// The notice on view, kept so that a change of language can say it again in the new one.
let shownNotice = null;

export async function showStoreRecoveryNotice() {
  const notice = await takeStoreRecoveryNotice();
  const text = storeRecoveryText(notice);
  if (text === null) return;
  shownNotice = notice;
  const banner = element('div', 'update-banner store-notice');
  banner.id = 'store-notice';
  banner.setAttribute('role', 'alert');
  banner.dataset.kind = String(notice.kind);
  banner.dataset.outcome = notice.outcome;
  const inner = element('div', 'update-banner-inner');
  const close = element('button', 'update-close', '\u00d7');
  close.type = 'button';
  close.setAttribute('aria-label', __('common.close'));
  close.addEventListener('click', () => {
    banner.remove();
    shownNotice = null;
  });
  inner.append(element('span', 'update-text', text), close);
  banner.append(inner);
  const page = document.querySelector('main > .page:not(.hidden)');
  if (page) page.before(banner);
  else document.querySelector('main')?.prepend(banner);
}

// Says the notice on view again in the language now chosen.
export function relabelStoreNotice() {
  const banner = document.getElementById('store-notice');
  if (!banner || !shownNotice) return;
  banner.querySelector('.update-text').textContent = storeRecoveryText(shownNotice);
  banner.querySelector('.update-close').setAttribute('aria-label', __('common.close'));
}
