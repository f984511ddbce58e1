// The screen where the learner manages own decks. Route "cards" lists them and creates new
// ones; "cards?deck=<id>" shows one deck: study, rename and delete it, add, edit and delete its
// cards, and filter them as the learner types. The rules live in rules/own-decks.js; every change is
// one verb of platform/own-decks-store.js, and the screen is then drawn again from what was stored.
import { canReadAnkiPackages } from '../platform/anki-packages.js';
import { __, getLang } from '../platform/i18n.js';
import { createOwnDeck, deleteOwnCard, deleteOwnDeck, loadOwnDecks, renameOwnDeck, saveOwnCard } from '../platform/own-decks-store.js';
import { MEANING_LANGS, filterOwnCards, ownCardSearchIndex, ownDeckTitle, ownSearchText, validateOwnCard, validateOwnDeckTitle } from '../rules/own-decks.js';
import { button, element, isolatedText, isolatedTitle } from '../ui/element.js';
import { showConfirm } from '../ui/dialog.js';
import { navigate, showPageContainer } from '../ui/router.js';
import { buildAnkiImportControl } from './cards-anki.js';
import { showToast } from '../ui/toast.js';
import { buildImportNewDeckControl, buildTransferControls } from './cards-transfer.js';

const CARDS_PAGE_ID = 'page-cards';
const CARDS_CONTAINER_ID = 'cards-content';
// Rows drawn at a time: a deck of thousands of cards opens and filters without drawing them all.
const CARD_ROWS_PER_STEP = 100;
const CARD_ERROR_KEYS = Object.freeze({
  empty: 'page.cards.error_empty',
  too_long: 'page.cards.error_too_long',
  duplicate: 'page.cards.error_duplicate',
  no_meaning: 'page.cards.error_no_meaning',
  save: 'page.cards.error_save',
});
const TITLE_ERROR_KEYS = Object.freeze({
  empty: 'page.cards.error_title_empty',
  too_long: 'page.cards.error_title_too_long',
  save: 'page.cards.error_save',
});

// Each drawing takes a number; only the latest one puts its content on screen.
let cardsDrawing = 0;
// The deck on screen: { deck, all, index, matches (card texts), shown, list, count, more }, or null.
let cardsDeckView = null;
// What the next drawing of a deck restores after a change: { deckId, query, shown, scrollY, focus,
// status }.
let cardsRestore = null;
// Numbers the edit forms so that their fields have ids of their own.
let cardEditForms = 0;

// --- Small builders ------------------------------------------------------------------------------

// A translated text with its {name} placeholders filled in.
function cardsText(key, values = {}) {
  let text = __(key);
  for (const [name, value] of Object.entries(values)) text = text.split('{' + name + '}').join(String(value));
  return text;
}

function cardCountText(count) {
  return count === 1 ? __('page.cards.card_count_one') : cardsText('page.cards.card_count', { count });
}

// A labelled text field; the label names it for assistive technology.
function cardsField(id, labelKey, value, lang) {
  const wrap = element('div', 'cards-field');
  const label = element('label', 'cards-label', __(labelKey));
  label.htmlFor = id;
  const input = element('input', 'cards-input');
  input.type = 'text';
  input.id = id;
  input.autocomplete = 'off';
  input.value = value || '';
  if (lang) input.lang = lang;
  wrap.append(label, input);
  return { wrap, input };
}

// The line under a form that says what is wrong; the field at fault points to it.
function cardsErrorLine(id) {
  const line = element('div', 'cards-error');
  line.id = id;
  line.setAttribute('role', 'alert');
  return line;
}

function showFieldError(input, line, text) {
  for (const other of line.closest('form').querySelectorAll('[aria-invalid]')) other.removeAttribute('aria-invalid');
  line.textContent = text;
  input.setAttribute('aria-invalid', 'true');
  input.setAttribute('aria-describedby', line.id);
  input.focus();
}

function clearFieldErrors(form, line) {
  line.textContent = '';
  for (const input of form.querySelectorAll('[aria-invalid]')) input.removeAttribute('aria-invalid');
}

function cardsRouteDeck() {
  const fragment = window.location.hash.replace(/^#/, '');
  const queryStart = fragment.indexOf('?');
  return new URLSearchParams(queryStart >= 0 ? fragment.slice(queryStart + 1) : '').get('deck') || '';
}

function goToCardsRoute(path) {
  navigate(path);
}

function cardsContainer() {
  return document.getElementById(CARDS_CONTAINER_ID);
}

// The result of an action: in a toast, seen wherever the page is scrolled (the line below the
// list may be far out of view), and kept on the line until the next result.
function setCardsStatus(text, { error = false } = {}) {
  const status = document.getElementById('cards-status');
  if (status) status.textContent = text || '';
  showToast(text, { error, about: [status] });
}

// --- Entry ---------------------------------------------------------------------------------------

export async function showCards() {
  showPageContainer(CARDS_PAGE_ID);
  const container = cardsContainer();
  if (!container) return;
  const drawing = ++cardsDrawing;
  cardsDeckView = null;
  container.replaceChildren(element('div', 'no-decks', __('page.cards.loading')));
  const deckId = cardsRouteDeck();
  const own = await loadOwnDecks();
  if (drawing !== cardsDrawing) return;
  const restore = cardsRestore;
  cardsRestore = null;
  if (!deckId) {
    container.replaceChildren(buildOwnDeckList(own));
    finishCardsDrawing(restore);
    return;
  }
  const deck = own.decks.find((each) => each.id === deckId);
  container.replaceChildren(deck ? buildOwnDeckScreen(deck, restore && restore.deckId === deckId ? restore : null) : buildMissingDeck());
  finishCardsDrawing(restore);
}

// The page goes back to where the learner was (the drawing in between had emptied it), and the
// focus moves without a jump unless its target is out of view.
function finishCardsDrawing(restore) {
  if (!restore) return;
  if (typeof restore.scrollY === 'number') window.scrollTo(0, restore.scrollY);
  if (restore.status) setCardsStatus(restore.status);
  const target = restore.focus && restore.focus();
  if (!target) return;
  target.focus({ preventScroll: true });
  const box = target.getBoundingClientRect();
  if (box.top < 0 || box.bottom > window.innerHeight) target.scrollIntoView({ block: 'nearest' });
}

// The next drawing shows status and gives the focus to what focus() finds then.
function redrawCards(restore) {
  cardsRestore = restore;
  return showCards();
}

// What the import's preview, drawn in this screen's container, asks of the screen when it ends.
const afterTransfer = Object.freeze({
  titleErrorText: (code) => __(TITLE_ERROR_KEYS[code]),
  // Back to the deck (or the list) the import started from, with a status line.
  cancelled(deckId, status) {
    return redrawCards({ deckId, status, query: '', shown: CARD_ROWS_PER_STEP });
  },
  // On to the deck that received the cards, with a status line.
  imported(deckId, status) {
    cardsRestore = { deckId, status, query: '', shown: CARD_ROWS_PER_STEP };
    if (cardsRouteDeck() !== deckId) navigate('cards?deck=' + deckId);
    else showCards();
  },
});

// Header with the way back and the screen's title.
function buildCardsHeader(title, backPath) {
  const header = element('div', 'cards-header');
  const back = button('back-btn', '\u2039', () => goToCardsRoute(backPath));
  back.setAttribute('aria-label', __('common.back'));
  back.title = __('common.back');
  const heading = element('h1', 'cards-title');
  heading.append(isolatedTitle('', title));
  header.append(back, heading);
  return header;
}

// The last result, below the list; the toast announces it, so this line is not a live region.
function buildStatusLine() {
  const status = element('div', 'cards-status');
  status.id = 'cards-status';
  return status;
}

function cardsScreen(...parts) {
  const screen = element('div', 'cards-screen');
  screen.append(...parts, buildStatusLine());
  return screen;
}

function buildMissingDeck() {
  return cardsScreen(buildCardsHeader(__('page.cards.title'), 'cards'), element('p', 'cards-empty', __('page.cards.deck_missing')));
}

// --- The list of own decks -------------------------------------------------------------------------

function buildOwnDeckList(own) {
  const parts = [buildCardsHeader(__('page.cards.title'), '')];
  if (own.unreadable || own.rejected.length) {
    const notice = element('div', 'deck-list-notice', __('page.decks.own_unreadable'));
    notice.setAttribute('role', 'status');
    parts.push(notice);
  }
  parts.push(buildCreateDeckForm());
  parts.push(buildImportNewDeckControl(afterTransfer));
  if (canReadAnkiPackages()) parts.push(buildAnkiImportControl(afterTransfer));
  if (!own.decks.length) {
    parts.push(element('p', 'cards-empty', __('page.cards.no_decks')));
  } else {
    const list = element('ul', 'own-deck-list');
    const lang = getLang();
    for (const deck of own.decks) list.append(buildOwnDeckRow(deck, lang));
    parts.push(list);
  }
  return cardsScreen(...parts);
}

function buildOwnDeckRow(deck, lang) {
  const row = element('li', 'own-deck-row');
  const open = button('own-deck-open', '', () => goToCardsRoute('cards?deck=' + deck.id));
  open.append(
    isolatedTitle('own-deck-name', ownDeckTitle(deck, lang)),
    element('span', 'own-deck-count', cardCountText(Object.keys(deck.cards).length)),
  );
  const study = buildStudyButton('session-btn own-deck-study', deck, 'own-deck-hint-' + deck.id);
  study.button.setAttribute('aria-label', __('page.cards.study') + ': ' + isolatedText(ownDeckTitle(deck, lang)));
  row.append(open);
  if (study.hint) row.append(study.hint);
  row.append(study.button);
  return row;
}

// "Study", or for a deck without cards the same button switched off with the hint to add cards
// (a session of no cards would only say "0 cards available").
function buildStudyButton(className, deck, hintId) {
  const study = button(className, __('page.cards.study'), () => goToCardsRoute('trainer?deck=' + deck.id));
  if (Object.keys(deck.cards).length) return { button: study, hint: null };
  study.disabled = true;
  const hint = element('span', 'cards-hint', __('page.cards.study_empty_hint'));
  hint.id = hintId;
  study.setAttribute('aria-describedby', hint.id);
  return { button: study, hint };
}

// The one form for a deck's title: creating a deck and renaming one differ only in their field,
// their button and what is done with a valid title.
function buildDeckTitleForm({ className, fieldId, labelKey, value, buttonKey, save }) {
  const form = element('form', 'cards-form ' + className);
  form.noValidate = true;
  const { wrap, input } = cardsField(fieldId, labelKey, value);
  const submit = element('button', 'session-btn cards-submit', __(buttonKey));
  submit.type = 'submit';
  const row = element('div', 'cards-inline');
  row.append(wrap, submit);
  const error = cardsErrorLine(fieldId + '-error');
  form.append(row, error);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    submitDeckTitle(form, input, error, save);
  });
  return form;
}

async function submitDeckTitle(form, input, error, save) {
  clearFieldErrors(form, error);
  const checked = validateOwnDeckTitle(input.value);
  if (checked.error) {
    showFieldError(input, error, __(TITLE_ERROR_KEYS[checked.error]));
    return;
  }
  try {
    await save(checked.title);
  } catch (failure) {
    console.error('saving a deck title failed:', failure);
    showFieldError(input, error, __(TITLE_ERROR_KEYS.save));
  }
}

function buildCreateDeckForm() {
  return buildDeckTitleForm({
    className: 'cards-create', fieldId: 'cards-new-title', labelKey: 'page.cards.new_deck_label', value: '',
    buttonKey: 'page.cards.create_deck', save: createDeckAndOpen,
  });
}

async function createDeckAndOpen(title) {
  const id = await createOwnDeck(title);
  cardsRestore = { deckId: id, focus: () => document.getElementById('card-new-text') };
  goToCardsRoute('cards?deck=' + id);
}

// --- One deck ------------------------------------------------------------------------------------

// The deck's screen. restore: the search and focus to bring back after a change, or null.
function buildOwnDeckScreen(deck, restore) {
  const lang = getLang();
  const title = ownDeckTitle(deck, lang);
  // The main action and the destructive one share the first row, far apart; the word-list
  // actions have a row of their own, so that no button is left alone on a row in any language.
  const toolbar = element('div', 'cards-toolbar');
  toolbar.id = 'cards-toolbar';
  const study = buildStudyButton('session-btn cards-study', deck, 'cards-study-hint');
  const remove = button('session-btn cards-danger cards-delete-deck', __('page.cards.delete_deck'), () => confirmDeleteDeck(deck, title));
  toolbar.append(study.button, remove);
  const transferBar = element('div', 'cards-toolbar cards-transfer-bar');
  transferBar.append(...buildTransferControls(deck, title, afterTransfer));

  const view = {
    deck,
    // Every card text in order; the search index is built at the first search, not at every
    // opening, and the rows are drawn from the texts that match.
    all: Object.keys(deck.cards),
    index: null,
    matches: [],
    shown: 0,
    list: element('ul', 'own-card-list'),
    count: element('p', 'cards-count'),
    more: button('session-btn cards-more', __('page.cards.show_more'), () => showMoreCardRows()),
  };
  view.list.id = 'own-card-list';
  view.count.id = 'cards-count';
  view.count.setAttribute('aria-live', 'polite');
  cardsDeckView = view;

  const search = buildSearchField(restore ? restore.query : '');
  filterCardRows(search.input.value, restore && restore.shown > 0 ? restore.shown : CARD_ROWS_PER_STEP);
  return cardsScreen(
    buildCardsHeader(title, 'cards'),
    toolbar,
    ...(study.hint ? [study.hint] : []),
    transferBar,
    buildRenameForm(deck, title),
    buildNewCardForm(deck),
    search.wrap,
    view.count,
    view.list,
    view.more,
  );
}

function buildRenameForm(deck, title) {
  return buildDeckTitleForm({
    className: 'cards-rename', fieldId: 'cards-deck-title', labelKey: 'page.cards.deck_title_label', value: title,
    buttonKey: 'page.cards.rename', save: (newTitle) => renameDeckAndRedraw(deck, newTitle),
  });
}

async function renameDeckAndRedraw(deck, title) {
  await renameOwnDeck(deck.id, title);
  await redrawCards(keepDeckView({ status: __('page.cards.renamed'), focus: () => document.getElementById('cards-deck-title') }));
}

// The deck's open sessions and its recordings go with it; the progress of its cards stays with
// their texts.
async function confirmDeleteDeck(deck, title) {
  const confirmed = await showConfirm(cardsText('page.cards.delete_deck_confirm', { title: isolatedText(title) }));
  if (!confirmed) return;
  try {
    await deleteOwnDeck(deck.id);
    cardsRestore = { focus: () => document.getElementById('cards-new-title') };
    goToCardsRoute('cards');
  } catch (failure) {
    console.error('deleteOwnDeck failed:', failure);
    setCardsStatus(__('page.cards.error_save'), { error: true });
  }
}

// What to bring back of the deck on screen after a change.
function keepDeckView(extra) {
  const view = cardsDeckView;
  const search = document.getElementById('cards-search');
  return Object.assign({
    deckId: view ? view.deck.id : '',
    query: search ? search.value : '',
    shown: view ? Math.max(view.shown, CARD_ROWS_PER_STEP) : CARD_ROWS_PER_STEP,
    scrollY: window.scrollY,
  }, extra);
}

// --- Card forms ----------------------------------------------------------------------------------

// The Portuguese text, one meaning per interface language and the error line, with ids led by
// prefix. read() gives the draft; showError(code) marks the field at fault.
function buildCardFields(prefix, card) {
  const text = cardsField(prefix + '-text', 'page.cards.pt_label', card ? card.key : '', 'pt-PT');
  text.input.classList.add('cards-input-pt');
  const meanings = {};
  const meaningRow = element('div', 'cards-meanings');
  for (const lang of MEANING_LANGS) {
    const field = cardsField(prefix + '-' + lang, 'page.cards.meaning_' + lang, card ? card.meanings[lang] : '', lang);
    meanings[lang] = field.input;
    meaningRow.append(field.wrap);
  }
  const error = cardsErrorLine(prefix + '-error');
  return {
    nodes: [text.wrap, meaningRow, error],
    text: text.input,
    read() {
      const values = {};
      for (const lang of MEANING_LANGS) values[lang] = meanings[lang].value;
      return { text: text.input.value, meanings: values };
    },
    clear(form) {
      clearFieldErrors(form, error);
    },
    showError(code) {
      const input = code === 'no_meaning' ? meanings[MEANING_LANGS[0]] : text.input;
      showFieldError(input, error, __(CARD_ERROR_KEYS[code] || CARD_ERROR_KEYS.save));
    },
  };
}

function buildNewCardForm(deck) {
  const form = element('form', 'cards-form card-form card-new');
  form.noValidate = true;
  const set = element('fieldset', 'cards-fieldset');
  set.append(element('legend', 'cards-legend', __('page.cards.new_card')));
  const fields = buildCardFields('card-new', null);
  const submit = element('button', 'session-btn cards-submit', __('page.cards.add_card'));
  submit.type = 'submit';
  set.append(...fields.nodes, submit);
  form.append(set);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    fields.clear(form);
    storeCard(deck, null, fields, {
      status: __('page.cards.card_added'),
      focus: () => document.getElementById('card-new-text'),
    });
  });
  return form;
}

// Stores the card (new when oldKey is null); an edited text takes its progress along, and its
// place in the personal list.
async function storeCard(deck, oldKey, fields, after) {
  const others = Object.keys(deck.cards).filter((key) => key !== oldKey);
  const checked = validateOwnCard(fields.read(), others);
  if (checked.error) {
    fields.showError(checked.error);
    return;
  }
  try {
    const key = await saveOwnCard(deck.id, oldKey, fields.read());
    await redrawCards(keepDeckView(typeof after === 'function' ? after(key) : after));
  } catch (failure) {
    if (failure && failure.cardError) {
      fields.showError(failure.cardError);
      return;
    }
    console.error('saveOwnCard failed:', failure);
    fields.showError('save');
  }
}

// The page stays where it was; the focus goes to the same button of the next row, or of the
// previous one when the last was deleted.
async function confirmDeleteCard(deck, key) {
  const confirmed = await showConfirm(cardsText('page.cards.delete_card_confirm', { text: key }));
  if (!confirmed) return;
  const neighbour = neighbourOfShownCard(key);
  try {
    await deleteOwnCard(deck.id, key);
    const focus = () => (neighbour && buttonOfCard(neighbour, '.own-card-delete')) || document.getElementById('cards-search');
    await redrawCards(keepDeckView({ status: __('page.cards.card_deleted'), focus }));
  } catch (failure) {
    console.error('deleteOwnCard failed:', failure);
    setCardsStatus(__('page.cards.error_save'), { error: true });
  }
}

// --- Card rows and the search ----------------------------------------------------------------------

function buildSearchField(query) {
  const wrap = element('div', 'cards-field cards-search');
  const label = element('label', 'cards-label', __('page.cards.search_label'));
  label.htmlFor = 'cards-search';
  const input = element('input', 'cards-input');
  input.type = 'search';
  input.id = 'cards-search';
  input.autocomplete = 'off';
  input.setAttribute('aria-controls', 'own-card-list');
  input.value = query || '';
  input.addEventListener('input', () => filterCardRows(input.value, CARD_ROWS_PER_STEP));
  wrap.append(label, input);
  return { wrap, input };
}

// Draws the first `shown` cards that match the query.
function filterCardRows(query, shown) {
  const view = cardsDeckView;
  if (!view) return;
  if (ownSearchText(query) && !view.index) view.index = ownCardSearchIndex(view.deck.cards);
  view.matches = ownSearchText(query) ? filterOwnCards(view.index, query).map((entry) => entry.key) : view.all;
  view.shown = 0;
  view.list.replaceChildren();
  appendCardRows(view, shown);
}

function showMoreCardRows() {
  const view = cardsDeckView;
  if (!view) return;
  const firstNew = view.shown;
  appendCardRows(view, CARD_ROWS_PER_STEP);
  // The button may be gone now; the first new row takes the focus so reading goes on there.
  const row = view.list.children[firstNew];
  const target = row && row.querySelector('button');
  if (view.more.classList.contains('hidden') && target) target.focus();
}

function appendCardRows(view, count) {
  const end = Math.min(view.matches.length, view.shown + count);
  const lang = getLang();
  const rows = document.createDocumentFragment();
  for (let i = view.shown; i < end; i++) rows.append(buildCardRow(view.deck, view.matches[i], lang));
  view.list.append(rows);
  view.shown = end;
  updateCardCount(view);
}

function updateCardCount(view) {
  const total = view.all.length;
  let text;
  if (!total) text = __('page.cards.no_cards');
  else if (!view.matches.length) text = __('page.cards.no_match');
  // Without a search that leaves cards out, the count is the deck's: "8 cards", "1 card".
  else if (view.matches.length === total) text = cardCountText(total);
  else text = cardsText('page.cards.shown_count', { shown: view.matches.length, total });
  view.count.textContent = text;
  view.more.classList.toggle('hidden', view.shown >= view.matches.length);
}

function buildCardRow(deck, key, lang) {
  const entry = { key, card: deck.cards[key] };
  const row = element('li', 'own-card-row');
  row.ownCardKey = entry.key;
  const texts = element('div', 'own-card-texts');
  const text = element('div', 'own-card-pt', entry.key);
  text.lang = 'pt-PT';
  const meanings = element('div', 'own-card-meanings');
  for (const each of MEANING_LANGS) {
    if (!entry.card[each]) continue;
    const meaning = element('span', 'own-card-meaning');
    const code = element('span', 'own-card-lang', each.toUpperCase());
    code.setAttribute('aria-hidden', 'true');
    const words = element('span', '', entry.card[each]);
    words.lang = each;
    meaning.append(code, words);
    meanings.append(meaning);
  }
  texts.append(text, meanings);
  const actions = element('div', 'own-card-actions');
  const edit = button('icon-btn own-card-edit', __('page.cards.edit'), () => openCardEditor(deck, entry, row));
  edit.setAttribute('aria-label', __('page.cards.edit') + ': ' + entry.key);
  const remove = button('icon-btn own-card-delete', __('page.cards.delete_card'), () => confirmDeleteCard(deck, entry.key));
  remove.setAttribute('aria-label', __('page.cards.delete_card') + ': ' + entry.key);
  actions.append(edit, remove);
  row.append(texts, actions);
  return row;
}

// The row turns into a form holding the card; Cancel or Escape brings the row back.
function openCardEditor(deck, entry, row) {
  const prefix = 'card-edit-' + ++cardEditForms;
  const form = element('form', 'cards-form card-form card-edit');
  form.noValidate = true;
  const fields = buildCardFields(prefix, { key: entry.key, meanings: entry.card });
  const buttons = element('div', 'cards-inline cards-edit-buttons');
  const save = element('button', 'session-btn cards-submit', __('page.cards.save'));
  save.type = 'submit';
  const originalChildren = Array.from(row.childNodes);
  const close = () => {
    row.replaceChildren(...originalChildren);
    const edit = row.querySelector('.own-card-edit');
    if (edit) edit.focus();
  };
  const cancel = button('session-btn cards-cancel', __('common.cancel'), close);
  buttons.append(save, cancel);
  form.append(...fields.nodes, buttons);
  form.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      close();
    }
  });
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    fields.clear(form);
    storeCard(deck, entry.key, fields, (newKey) => ({
      status: __('page.cards.card_saved'),
      focus: () => editButtonOfCard(newKey),
    }));
  });
  row.replaceChildren(form);
  fields.text.focus();
}

function editButtonOfCard(key) {
  return buttonOfCard(key, '.own-card-edit') || document.getElementById('cards-search');
}

function buttonOfCard(key, selector) {
  const list = document.getElementById('own-card-list');
  if (!list) return null;
  for (const row of list.children) {
    if (row.ownCardKey === key) return row.querySelector(selector);
  }
  return null;
}

// The card shown after this one among the rows on screen, else the one before, else null.
function neighbourOfShownCard(key) {
  const view = cardsDeckView;
  if (!view) return null;
  const shown = view.matches.slice(0, view.shown);
  const place = shown.indexOf(key);
  if (place < 0) return null;
  return shown[place + 1] ?? shown[place - 1] ?? null;
}
