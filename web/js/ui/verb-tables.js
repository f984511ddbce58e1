// Verb hints: forms of the irregular verbs in a card's Portuguese text are marked, and a mark
// opens the verb's conjugation table.

import { readContentJSON } from '../platform/content.js';
import { __, getLang } from '../platform/i18n.js';
import { bindKeyboardActivation } from './audio-player.js';
import { closeDialog, showDialog } from './dialog.js';

const VERBS_PATH = 'data/verbs.json';

// Tenses shown in the conjugation table, in order, with their fixed captions.
const VERB_TENSES = Object.freeze([
  { key: 'present', caption: 'Presente' },
  { key: 'preterito', caption: 'Pretérito Perfeito' },
]);

// Persons in table order with their fixed labels; the same in every interface language.
const VERB_PERSONS = Object.freeze([
  { key: 'eu', label: 'eu' },
  { key: 'tu', label: 'tu' },
  { key: 'ele_ela_voce', label: 'ele/ela/você' },
  { key: 'nos', label: 'nós' },
  { key: 'voces_eles_elas', label: 'vocês/eles/elas' },
]);

const VERB_POPUP_CLOSE_TEXT = '×';

// Characters that start a new piece of a text and are left out of its lookup text.
const VERB_PIECE_BREAKS = /[.,!?;:]/g;

// The verb table's verbs in file order, and form text -> verb positions. Both stay null until
// the first drawing of a flip card asks for them; a failed load leaves them empty for the run.
export let verbData = null;
export let verbLookup = null;
let verbsLoading = null;

function verbLookupText(text) {
  return String(text).replace(VERB_PIECE_BREAKS, '').toLowerCase().normalize('NFC');
}

// Every form of a verb: the infinitive, then each tense's forms in document order.
function verbForms(verb) {
  const forms = [verb.infinitiv];
  for (const tense of ['present', 'preterito']) {
    const table = verb[tense];
    if (table && typeof table === 'object') forms.push(...Object.values(table));
  }
  return forms.filter((form) => typeof form === 'string' && form !== '');
}

function buildVerbLookup(verbs) {
  const lookup = new Map();
  verbs.forEach((verb, position) => {
    for (const form of verbForms(verb)) {
      const text = String(form).toLowerCase().normalize('NFC');
      if (!lookup.has(text)) lookup.set(text, []);
      lookup.get(text).push(position);
    }
  });
  return lookup;
}

export async function loadVerbs() {
  if (verbLookup) return;
  if (!verbsLoading) {
    verbsLoading = (async () => {
      try {
        const table = await readContentJSON(VERBS_PATH);
        const verbs = table && Array.isArray(table.irregular_verbs) ? table.irregular_verbs : null;
        if (!verbs) throw new Error('no irregular_verbs list');
        const lookup = buildVerbLookup(verbs);
        verbData = verbs;
        verbLookup = lookup;
      } catch (error) {
        // No marks for the rest of the run; the card simply shows plain text.
        verbData = [];
        verbLookup = new Map();
      }
    })();
  }
  await verbsLoading;
}

// The text cut into pieces: runs of white space stand alone, and the text between them is cut
// before each full stop, comma, exclamation mark, question mark, semicolon and colon. Each piece
// carries the position of the first verb that has it as a form, or null.
export function verbPieces(text) {
  const pieces = [];
  for (const run of String(text).split(/(\s+)/)) {
    if (run === '') continue;
    if (/^\s+$/.test(run)) {
      pieces.push({ text: run, verb: null });
      continue;
    }
    for (const piece of run.split(/(?=[.,!?;:])/)) {
      const lookupText = verbLookupText(piece);
      const positions = lookupText && verbLookup ? verbLookup.get(lookupText) : undefined;
      pieces.push({ text: piece, verb: positions && positions.length ? positions[0] : null });
    }
  }
  return pieces;
}

// The text as DOM nodes, with each verb form wrapped in a mark that opens its table.
export function highlightVerbs(text) {
  const fragment = document.createDocumentFragment();
  for (const piece of verbPieces(text)) {
    if (piece.verb === null) {
      fragment.append(document.createTextNode(piece.text));
      continue;
    }
    const mark = document.createElement('span');
    mark.className = 'verb-highlight';
    mark.textContent = piece.text;
    mark.dataset.verb = String(piece.verb);
    mark.setAttribute('role', 'button');
    mark.setAttribute('tabindex', '0');
    mark.setAttribute('aria-haspopup', 'dialog');
    const open = (event) => showVerbPopup(piece.verb, event);
    mark.addEventListener('click', open);
    bindKeyboardActivation(mark, open);
    fragment.append(mark);
  }
  return fragment;
}

function verbTranslation(verb) {
  const translations = (verb && verb.translations) || {};
  const lang = getLang();
  return translations[lang] || translations.en || '';
}

function buildTenseTable(verb, tense) {
  const forms = verb[tense.key];
  if (!forms || typeof forms !== 'object') return null;
  const table = document.createElement('table');
  table.className = 'vp-table';
  const caption = document.createElement('caption');
  caption.textContent = tense.caption;
  table.append(caption);
  const body = document.createElement('tbody');
  for (const person of VERB_PERSONS) {
    const form = forms[person.key];
    if (typeof form !== 'string' || form === '') continue;
    const row = document.createElement('tr');
    const label = document.createElement('td');
    label.className = 'vp-person';
    label.textContent = person.label;
    const cell = document.createElement('td');
    cell.className = 'vp-form';
    cell.textContent = form;
    row.append(label, cell);
    body.append(row);
  }
  table.append(body);
  return table;
}

function showVerbPopup(position, event) {
  if (event) {
    event.stopPropagation();
    event.preventDefault();
  }
  closeVerbPopup();
  const verb = verbData && verbData[position];
  if (!verb) return;

  const overlay = document.createElement('div');
  overlay.className = 'verb-popup-overlay';
  overlay.addEventListener('click', (clickEvent) => {
    if (clickEvent.target === overlay) closeVerbPopup(clickEvent);
  });
  const popup = document.createElement('div');
  popup.className = 'verb-popup';
  popup.setAttribute('role', 'dialog');
  popup.setAttribute('aria-modal', 'true');
  popup.setAttribute('aria-labelledby', 'vp-infin');
  // Activations inside the box stay inside it.
  popup.addEventListener('click', (clickEvent) => clickEvent.stopPropagation());

  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'vp-close';
  close.textContent = VERB_POPUP_CLOSE_TEXT;
  close.setAttribute('aria-label', __('common.close'));
  close.addEventListener('click', closeVerbPopup);

  const header = document.createElement('div');
  header.className = 'vp-header';
  const infinitive = document.createElement('div');
  infinitive.className = 'vp-infin';
  infinitive.id = 'vp-infin';
  infinitive.textContent = verb.infinitiv || '';
  const translation = document.createElement('div');
  translation.className = 'vp-trans';
  translation.textContent = verbTranslation(verb);
  header.append(infinitive, translation);

  popup.append(close, header);
  for (const tense of VERB_TENSES) {
    const table = buildTenseTable(verb, tense);
    if (table) popup.append(table);
  }
  overlay.append(popup);
  // A modal dialog: nothing beneath the table takes focus or clicks while it is open, and closed
  // it gives focus back to the card, so the page's keys work on it again.
  const card = document.querySelector('#trainer-content .flashcard');
  showDialog(overlay, { focusTarget: close, returnFocus: card });
}

export function closeVerbPopup(event) {
  if (event) event.stopPropagation();
  if (isVerbPopupOpen()) closeDialog();
}

function isVerbPopupOpen() {
  return document.querySelector('.verb-popup-overlay') !== null;
}