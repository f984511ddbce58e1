// Import and export on the cards screen: the buttons beside a deck's tools and on the list of own
// decks, and the preview the learner confirms before anything is stored. The rules are in
// rules/deck-transfer.js; this module reads the store, calls them and draws. The cards screen
// hands in what happens when a preview ends (cancelled, imported) and the texts of its title errors.
import { __ } from '../platform/i18n.js';
import { findOwnDeck, loadShippedDeckIds } from '../platform/own-decks-store.js';
import { pickTextFile, pickedFileErrorText, saveTextFile } from '../platform/picked-files.js';
import { updateUserDecks } from '../platform/store.js';
import { TRANSFER_LANGS, applyImport, buildImportPreview, columnsFromHeader, columnsFromOrder, exportDeckCsv, exportFileName, parseTable } from '../rules/deck-transfer.js';
import { makeOwnDeckId, newOwnDeckDocument, nextOwnDeckSort, readOwnDecks, validateOwnDeckTitle } from '../rules/own-decks.js';
import { isPlainObject } from '../rules/plain-data.js';
import { decodeText, ENCODING_NAMES, OFFERED_ENCODINGS, readPickedWordList } from '../rules/word-list-formats.js';
import { PAPA_PARSE_SCRIPT, loadVendorScript } from '../platform/vendor-scripts.js';
import { button, element } from '../ui/element.js';
import { showToast } from '../ui/toast.js';

// Word lists are read and written with Papa Parse.
await loadVendorScript(...PAPA_PARSE_SCRIPT);

const TRANSFER_ORDER_COLUMNS = 4;  // meaning columns a file without a header can map
const SKIP_REASON_KEYS = Object.freeze({
  empty: 'transfer.skip.empty',
  too_long: 'transfer.skip.too_long',
  duplicate: 'transfer.skip.duplicate',
  no_meaning: 'transfer.skip.no_meaning',
});
const TABLE_ERROR_KEYS = Object.freeze({
  empty: 'transfer.error.empty',
  unbalanced_quote: 'transfer.error.unbalanced_quote',
  no_portuguese_column: 'transfer.error.no_portuguese_column',
});


function transferFill(key, values) {
  let text = __(key);
  for (const [name, value] of Object.entries(values || {})) text = text.split('{' + name + '}').join(String(value));
  return text;
}

// The result also goes to a toast, since the status line may be out of view below the list.
function setTransferStatus(text, { error = false } = {}) {
  const status = document.getElementById('cards-status');
  if (status) status.textContent = text || '';
  showToast(text, { error });
}

// --- Controls on the cards screen -----------------------------------------------------------------

// The deck screen's import and export buttons. deck: as readOwnDecks gives it; cardsScreen: what
// the cards screen does when a preview ends.
export function buildTransferControls(deck, title, cardsScreen) {
  const importButton = button('session-btn transfer-import', __('transfer.import_btn'), () => startImport(deck.id, title, cardsScreen));
  importButton.id = 'transfer-import';
  const exportButton = button('session-btn transfer-export', __('transfer.export_btn'), () => exportDeck(deck, title));
  exportButton.id = 'transfer-export';
  return [importButton, exportButton];
}

// The list screen's button: a word list into a new deck.
export function buildImportNewDeckControl(cardsScreen) {
  const importButton = button('session-btn transfer-import-new', __('transfer.import_new_btn'), () => startImport(null, '', cardsScreen));
  importButton.id = 'transfer-import-new';
  const wrap = element('div', 'transfer-new');
  wrap.append(importButton);
  return wrap;
}

async function exportDeck(deck, title) {
  setTransferStatus('');
  try {
    const name = await saveTextFile(__('transfer.export_dialog'), 'table', exportFileName(title), exportDeckCsv(deck.cards));
    if (name) setTransferStatus(transferFill('transfer.exported', { name }));
  } catch (error) {
    console.error('exportDeck failed:', error);
    setTransferStatus(pickedFileErrorText(error), { error: true });
  }
}

// --- The import -----------------------------------------------------------------------------------

// deckId: the own deck to import into, or null for a new one.
async function startImport(deckId, title, cardsScreen) {
  setTransferStatus('');
  let picked;
  try {
    const reply = await pickTextFile(__('transfer.import_dialog'), 'table');
    if (reply === null) return;
    picked = readPickedWordList(reply);
  } catch (error) {
    console.error('startImport failed:', error);
    setTransferStatus(pickedFileErrorText(error), { error: true });
    return;
  }
  if (picked.error) {
    setTransferStatus(__('transfer.not_text'));
    return;
  }
  const table = parseTable(picked.text);
  if (table.error) {
    setTransferStatus(transferFill(TABLE_ERROR_KEYS[table.error], { line: table.line }), { error: true });
    return;
  }
  const deck = deckId ? await findOwnDeck(deckId) : null;
  if (deckId && !deck) {
    setTransferStatus(__('page.cards.deck_missing'), { error: true });
    return;
  }
  const state = {
    cardsScreen,
    // A new deck's id must differ from the shipped decks': their list is read while the learner
    // looks at the preview.
    shippedIds: deckId ? Promise.resolve([]) : loadShippedDeckIds(),
    deckId,
    title,
    // The file's bytes, kept when it was not UTF-8 so that it can be read again in another encoding.
    source: picked.bytes ? { bytes: picked.bytes, guessed: picked.encoding, encoding: picked.encoding, notice: picked.notice } : null,
    existing: deck ? deck.cards : {},
  };
  useTable(state, table);
  showImportPreview(state);
}

// The table the preview shows, with its header or a column order for a file without one.
function useTable(state, table) {
  state.table = table;
  state.header = table.error ? null : columnsFromHeader(table.rows[0]);
  const columns = table.error ? 0 : table.rows[0].length - 1;
  state.order = TRANSFER_LANGS.slice(0, Math.min(TRANSFER_ORDER_COLUMNS, Math.max(0, columns)));
}

function importPreviewOf(state) {
  if (state.table.error) return { error: state.table.error, line: state.table.line };
  const columns = state.header || columnsFromOrder(state.order);
  return buildImportPreview(state.table, columns, Boolean(state.header), state.existing);
}

// The same bytes read in the encoding the learner chose; the preview is drawn anew.
function readAgainAs(state, encoding) {
  const decoded = decodeText(state.source.bytes, encoding);
  state.source = { ...state.source, encoding, notice: null };
  useTable(state, parseTable(decoded.text));
  showImportPreview(state);
}

function showImportPreview(state) {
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
  if (state.source) screen.append(buildEncodingPicker(state));
  if (!state.header && !state.table.error) screen.append(buildOrderPicker(state));

  const error = element('div', 'cards-error');
  error.id = 'transfer-error';
  error.setAttribute('role', 'alert');
  if (preview.error) {
    error.textContent = transferFill(TABLE_ERROR_KEYS[preview.error], { line: preview.line });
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
  heading.focus();
}

// A file that was not UTF-8: which encoding it was read in, and a choice of the others.
function buildEncodingPicker(state) {
  const { encoding, guessed, notice } = state.source;
  const box = element('div', 'cards-field transfer-encoding');
  const note = element('p', 'transfer-encoding-note',
    transferFill(notice ? 'transfer.encoding.not_utf8' : 'transfer.encoding.read', { encoding: ENCODING_NAMES[encoding] }));
  note.id = 'transfer-encoding-note';
  const label = element('label', 'cards-label', __('transfer.encoding.label'));
  label.htmlFor = 'transfer-encoding';
  const select = element('select', 'cards-input transfer-encoding-select');
  select.id = 'transfer-encoding';
  select.setAttribute('aria-describedby', note.id);
  // UTF-16, read from its byte-order mark, stays among the choices to go back to.
  const choices = OFFERED_ENCODINGS.includes(guessed) ? OFFERED_ENCODINGS : [guessed, ...OFFERED_ENCODINGS];
  for (const choice of choices) {
    const option = element('option', '', ENCODING_NAMES[choice]);
    option.value = choice;
    select.append(option);
  }
  select.value = encoding;
  select.addEventListener('change', () => {
    readAgainAs(state, select.value);
    const again = document.getElementById(select.id);
    if (again) again.focus();
  });
  box.append(note, label, select);
  return box;
}

// A file without a header: a language (or none) for each column after the Portuguese one.
function buildOrderPicker(state) {
  const box = element('fieldset', 'transfer-order');
  box.append(element('legend', 'cards-label', __('transfer.no_header')));
  const columns = Math.min(TRANSFER_ORDER_COLUMNS, state.table.rows[0].length - 1);
  for (let i = 0; i < columns; i++) {
    const label = element('label', 'transfer-order-column');
    label.append(element('span', '', transferFill('transfer.column', { number: i + 2 })));
    const select = element('select', 'cards-input transfer-order-select');
    select.id = 'transfer-column-' + (i + 2);
    select.append(element('option', '', __('transfer.column_ignore')));
    select.lastChild.value = '';
    for (const lang of TRANSFER_LANGS) {
      const option = element('option', '', __('transfer.lang.' + lang));
      option.value = lang;
      select.append(option);
    }
    select.value = state.order[i] || '';
    select.addEventListener('change', () => {
      state.order[i] = select.value;
      showImportPreview(state);
      const again = document.getElementById(select.id);
      if (again) again.focus();
    });
    label.append(select);
    box.append(label);
  }
  return box;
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
  const columns = state.header || columnsFromOrder(state.order);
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
    const deckId = await updateUserDecks((decks) => importIntoDecks(decks, state.deckId, title, preview.cards, shipped));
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
