// Import and export on the cards screen: the buttons beside a deck's tools and on the list of own
// decks, the box a list is pasted into, and the preview the learner confirms before anything is
// stored. The rules are in rules/deck-transfer.js, rules/word-list-formats.js and
// rules/word-list-columns.js; the preview's choices in cards-transfer-choices.js. This module
// reads the store, calls them and draws. The cards screen hands in what happens when a preview
// ends (cancelled, imported) and the texts of its title errors.
import { __ } from '../platform/i18n.js';
import { changeOwnDecks, findOwnDeck, loadShippedDeckIds } from '../platform/own-decks-store.js';
import { pickWordList, pickedFileErrorText, saveTextFile } from '../platform/picked-files.js';
import { TRANSFER_LANGS, applyImport, buildImportPreview, deckTitleFromFileName, exportDeckCsv, exportFileName } from '../rules/deck-transfer.js';
import { makeOwnDeckId, newOwnDeckDocument, nextOwnDeckSort, readOwnDecks, validateOwnDeckTitle } from '../rules/own-decks.js';
import { isPlainObject } from '../rules/plain-data.js';
import { chooseColumn, columnsFromChoices, guessColumns } from '../rules/word-list-columns.js';
import { readWordList } from '../rules/word-list-formats.js';
import { loadLanguageIdentifier, loadPapaParse } from '../platform/vendor-scripts.js';
import { button, element } from '../ui/element.js';
import { showToast } from '../ui/toast.js';
import { buildColumnChoices, buildEncodingPicker, buildReadingChoices, transferFill } from './cards-transfer-choices.js';

// Word lists are read and written with Papa Parse; the language of a column is told by franc-min.
const [Papa, francAll] = await Promise.all([loadPapaParse(), loadLanguageIdentifier()]);

const SKIP_REASON_KEYS = Object.freeze({
  empty: 'transfer.skip.empty',
  too_long: 'transfer.skip.too_long',
  duplicate: 'transfer.skip.duplicate',
  no_meaning: 'transfer.skip.no_meaning',
});

// The result also goes to a toast, since the status line may be out of view below the list.
function setTransferStatus(text, { error = false } = {}) {
  const status = document.getElementById('cards-status');
  if (status) status.textContent = text || '';
  showToast(text, { error, about: [status] });
}

// --- Controls on the cards screen -----------------------------------------------------------------

// The deck screen's import, paste and export buttons. deck: as readOwnDecks gives it; cardsScreen:
// what the cards screen does when a preview ends.
export function buildTransferControls(deck, title, cardsScreen) {
  const importButton = button('session-btn transfer-import', __('transfer.import_btn'), () => startImport(deck.id, title, cardsScreen));
  importButton.id = 'transfer-import';
  const pasteButton = button('session-btn transfer-import transfer-paste', __('transfer.paste_btn'), () => showPasteBox(deck.id, cardsScreen));
  pasteButton.id = 'transfer-paste';
  const exportButton = button('session-btn transfer-export', __('transfer.export_btn'), () => exportDeck(deck, title));
  exportButton.id = 'transfer-export';
  return [importButton, pasteButton, exportButton];
}

// The list screen's buttons: a word list into a new deck, from a file or pasted.
export function buildImportNewDeckControl(cardsScreen) {
  const importButton = button('session-btn transfer-import-new', __('transfer.import_new_btn'), () => startImport(null, '', cardsScreen));
  importButton.id = 'transfer-import-new';
  const pasteButton = button('session-btn transfer-import-new transfer-paste', __('transfer.paste_new_btn'), () => showPasteBox(null, cardsScreen));
  pasteButton.id = 'transfer-paste-new';
  const wrap = element('div', 'transfer-new');
  wrap.append(importButton, pasteButton);
  return wrap;
}

async function exportDeck(deck, title) {
  setTransferStatus('');
  try {
    const name = await saveTextFile(__('transfer.export_dialog'), 'table', exportFileName(title), exportDeckCsv(Papa, deck.cards));
    if (name) setTransferStatus(transferFill('transfer.exported', { name }));
  } catch (error) {
    console.error('exportDeck failed:', error);
    setTransferStatus(pickedFileErrorText(error), { error: true });
  }
}

// --- The import -----------------------------------------------------------------------------------

// deckId: the own deck to import into, or null for a new one, which is named after the file.
async function startImport(deckId, title, cardsScreen) {
  setTransferStatus('');
  let picked;
  try {
    picked = await pickWordList(__('transfer.import_dialog'));
    if (picked === null) return;
  } catch (error) {
    console.error('startImport failed:', error);
    setTransferStatus(pickedFileErrorText(error), { error: true });
    return;
  }
  if (picked.error) {
    setTransferStatus(__('transfer.not_text'));
    return;
  }
  const source = picked.bytes ? { bytes: picked.bytes, guessed: picked.encoding, encoding: picked.encoding, notice: picked.notice } : null;
  const state = importState(cardsScreen, deckId, deckId ? title : deckTitleFromFileName(picked.name) || '', picked.text, source);
  if (state.list.diagnosis === 'empty') {
    setTransferStatus(__('transfer.error.empty'), { error: true });
    return;
  }
  await showImportPreviewOf(state);
}

// The import's state: where the cards go, the list's text (and its bytes when it was not UTF-8,
// so that it can be read again in another encoding), how it is read and what its columns hold.
function importState(cardsScreen, deckId, title, text, source) {
  const state = {
    cardsScreen,
    // A new deck's id must differ from the shipped decks': their list is read while the learner
    // looks at the preview.
    shippedIds: deckId ? Promise.resolve([]) : loadShippedDeckIds(),
    deckId,
    title,
    text,
    source,
    // The learner's choices of how to read the list; unset ones are found by the reading.
    options: { fieldSeparator: undefined, rowSeparator: undefined, firstRowIsHeader: undefined },
    existing: {},
  };
  readList(state);
  return state;
}

// Reads the list again as the options say; its columns start from the reading's guess.
function readList(state) {
  state.list = readWordList(Papa, state.text, state.options);
  const guess = guessColumns(state.list, francAll);
  // What the learner chose for a column stays chosen when the list is read again another way.
  state.choices = (state.picked || []).reduce((choices, [column, choice]) => (column < state.list.columns ? chooseColumn(choices, column, choice) : choices), guess.choices);
  // The columns whose language the learner is asked to choose.
  state.unsure = guess.unsure.map(({ column }) => column);
}

// The preview, once the deck the cards go into is found.
async function showImportPreviewOf(state) {
  const deck = state.deckId ? await findOwnDeck(state.deckId) : null;
  if (state.deckId && !deck) {
    setTransferStatus(__('page.cards.deck_missing'), { error: true });
    return;
  }
  state.existing = deck ? deck.cards : {};
  showImportPreview(state);
}

// --- Pasting a list -------------------------------------------------------------------------------

// A box to paste a list into, for tools that export text to copy rather than a file; its preview
// is the same as a file's. deckId: the own deck to import into, or null for a new one.
function showPasteBox(deckId, cardsScreen) {
  const container = document.getElementById('cards-content');
  if (!container) return;
  setTransferStatus('');
  const screen = element('div', 'cards-screen transfer-paste-box');
  screen.id = 'transfer-paste-box';
  const heading = element('h1', 'cards-title', __('transfer.paste_title'));
  heading.tabIndex = -1;
  const header = element('div', 'cards-header');
  header.append(heading);

  const field = element('div', 'cards-field');
  const label = element('label', 'cards-label', __('transfer.paste_label'));
  label.htmlFor = 'transfer-paste-text';
  const hint = element('p', 'cards-hint', __('transfer.paste_hint'));
  hint.id = 'transfer-paste-hint';
  const area = element('textarea', 'cards-input transfer-paste-text');
  area.id = 'transfer-paste-text';
  area.rows = 12;
  area.spellcheck = false;
  area.setAttribute('aria-describedby', hint.id);
  field.append(label, hint, area);

  const error = element('div', 'cards-error');
  error.id = 'transfer-paste-error';
  error.setAttribute('role', 'alert');
  area.addEventListener('input', () => {
    error.textContent = '';
    area.removeAttribute('aria-invalid');
  });
  const actions = element('div', 'transfer-actions');
  const preview = button('session-btn transfer-confirm', __('transfer.paste_preview'), () => {
    const state = importState(cardsScreen, deckId, '', area.value, null);
    if (state.list.diagnosis === 'empty') {
      error.textContent = __('transfer.paste_empty');
      area.setAttribute('aria-invalid', 'true');
      area.focus();
      return;
    }
    showImportPreviewOf(state).catch((failure) => console.error('showImportPreviewOf failed:', failure));
  });
  preview.id = 'transfer-paste-preview';
  const cancel = button('session-btn transfer-cancel', __('common.cancel'), () => cardsScreen.cancelled(deckId || '', __('transfer.cancelled')));
  cancel.id = 'transfer-paste-cancel';
  actions.append(preview, cancel);
  screen.append(header, field, error, actions);
  container.replaceChildren(screen);
  area.focus();
}

// --- The preview ----------------------------------------------------------------------------------

function importPreviewOf(state) {
  return buildImportPreview(state.list, columnsFromChoices(state.choices), state.existing);
}

// Draws the preview; focusId names the control that keeps the focus when a choice redrew it.
function showImportPreview(state, focusId) {
  const container = document.getElementById('cards-content');
  if (!container) return;
  const preview = importPreviewOf(state);
  const screen = element('div', 'cards-screen transfer-preview');
  screen.id = 'transfer-preview';
  const heading = element('h1', 'cards-title', __('transfer.preview_title'));
  heading.tabIndex = -1;
  const header = element('div', 'cards-header');
  header.append(heading);
  screen.append(header);

  let titleInput = null;
  if (!state.deckId) {
    const field = element('div', 'cards-field');
    const label = element('label', 'cards-label', __('page.cards.new_deck_label'));
    label.htmlFor = 'transfer-deck-title';
    titleInput = element('input', 'cards-input');
    titleInput.id = 'transfer-deck-title';
    titleInput.type = 'text';
    titleInput.autocomplete = 'off';
    titleInput.value = state.title || __('transfer.default_title');
    titleInput.addEventListener('input', () => { state.title = titleInput.value; });
    field.append(label, titleInput);
    screen.append(field);
  }
  const again = {
    reread: (id) => {
      readList(state);
      showImportPreview(state, id);
    },
    redraw: (id) => showImportPreview(state, id),
  };
  if (state.source) screen.append(buildEncodingPicker(state, again));
  screen.append(buildReadingChoices(state, again), buildColumnChoices(state, again));

  const error = element('div', 'cards-error');
  error.id = 'transfer-error';
  error.setAttribute('role', 'alert');
  if (preview.error) {
    error.textContent = __('transfer.error.no_portuguese_column');
  } else {
    screen.append(buildPreviewSummary(preview), buildPreviewTable(preview, state), buildSkippedList(preview));
  }

  const actions = element('div', 'transfer-actions');
  const count = preview.error ? 0 : preview.cards.length;
  const confirmText = count === 1 ? __('transfer.confirm_btn_one') : transferFill('transfer.confirm_btn', { count });
  const confirm = button('session-btn transfer-confirm', confirmText,
    () => confirmImport(state, preview, titleInput, error));
  confirm.id = 'transfer-confirm';
  confirm.disabled = count === 0;
  const cancel = button('session-btn transfer-cancel', __('common.cancel'), () => cancelImport(state));
  cancel.id = 'transfer-cancel';
  actions.append(confirm, cancel);
  screen.append(error, actions);
  container.replaceChildren(screen);
  const focused = focusId ? document.getElementById(focusId) : null;
  (focused || heading).focus();
}

function buildPreviewSummary(preview) {
  const summary = element('p', 'transfer-summary', transferFill('transfer.summary', {
    new: preview.newCount, updated: preview.updateCount, skipped: preview.skipped.length,
  }));
  summary.id = 'transfer-summary';
  summary.setAttribute('aria-live', 'polite');
  return summary;
}

// The first cards as they will be stored: the Portuguese text and the meanings read.
function buildPreviewTable(preview, state) {
  const columns = columnsFromChoices(state.choices);
  const langs = TRANSFER_LANGS.filter((lang) => lang in columns);
  const rows = preview.firstRows.map((card) => ({ lead: String(card.line), leadClass: 'transfer-line', card }));
  return cardPreviewTable('transfer-table', __('transfer.line'), langs, rows);
}

// A preview's table of cards, one row each: a leading cell (the file's line, the deck), the
// Portuguese text and the meanings in langs. Shared with the import of packages.
export function cardPreviewTable(id, leadHeading, langs, rows) {
  const table = element('table', 'transfer-table');
  table.id = id;
  table.append(element('caption', 'transfer-caption', __('transfer.first_rows')));
  const head = element('tr');
  for (const text of [leadHeading, __('transfer.lang.pt'), ...langs.map((lang) => __('transfer.lang.' + lang))]) {
    const cell = element('th', '', text);
    cell.scope = 'col';
    head.append(cell);
  }
  const body = element('tbody');
  for (const { lead, leadClass = '', card } of rows) {
    const row = element('tr');
    row.append(element('td', leadClass, lead));
    const key = element('td', '', card.key);
    key.lang = 'pt-PT';
    row.append(key);
    for (const lang of langs) {
      const cell = element('td', '', card.meanings[lang] || '');
      cell.lang = lang;
      row.append(cell);
    }
    body.append(row);
  }
  const thead = element('thead');
  thead.append(head);
  table.append(thead, body);
  return table;
}

function buildSkippedList(preview) {
  const wrap = element('div', 'transfer-skipped');
  if (!preview.skipped.length) return wrap;
  wrap.append(element('h2', 'transfer-skipped-title', __('transfer.skipped_title')));
  const list = element('ul', 'transfer-skipped-list');
  list.id = 'transfer-skipped';
  for (const skip of preview.skipped) {
    const reason = transferFill(SKIP_REASON_KEYS[skip.reason], { line: skip.firstLine });
    const text = skip.text ? ' – ' + skip.text : '';
    list.append(element('li', '', transferFill('transfer.skip_line', { line: skip.line }) + ' ' + reason + text));
  }
  wrap.append(list);
  return wrap;
}

function cancelImport(state) {
  state.cardsScreen.cancelled(state.deckId || '', __('transfer.cancelled'));
}

// Stores the previewed cards in one change of the own decks document.
async function confirmImport(state, preview, titleInput, error) {
  let title = null;
  if (!state.deckId) {
    const checked = validateOwnDeckTitle(titleInput ? titleInput.value : '');
    if (checked.error) {
      error.textContent = state.cardsScreen.titleErrorText(checked.error);
      if (titleInput) titleInput.focus();
      return;
    }
    title = checked.title;
  }
  const confirm = document.getElementById('transfer-confirm');
  if (confirm) confirm.disabled = true;
  try {
    const shipped = await state.shippedIds;
    const deckId = await changeOwnDecks((decks) => importIntoDecks(decks, state.deckId, title, preview.cards, shipped));
    const status = transferFill('transfer.imported', { new: preview.newCount, updated: preview.updateCount });
    state.cardsScreen.imported(deckId, status);
  } catch (failure) {
    console.error('confirmImport failed:', failure);
    error.textContent = __('page.cards.error_save');
    if (confirm) confirm.disabled = false;
  }
}

// Edits the own decks document in place: the cards into deckId, or into a new deck of that title.
// Returns the deck's id.
function importIntoDecks(decks, deckId, title, cards, shippedIds) {
  let id = deckId;
  if (!id) {
    const existing = readOwnDecks(decks, shippedIds).decks;
    id = makeOwnDeckId(Object.keys(decks).concat(shippedIds), Math.random);
    decks[id] = newOwnDeckDocument(title, nextOwnDeckSort(existing));
  }
  const deck = decks[id];
  if (!isPlainObject(deck)) throw new Error('the deck is gone');
  deck.items = applyImport(isPlainObject(deck.items) ? deck.items : {}, cards);
  return id;
}
