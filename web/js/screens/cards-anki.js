// The own-decks screen's import of a package of the other trainer: the learner picks the file in
// the desktop's dialog, chooses for each note type which field is the Portuguese and which
// fields are meanings in which language, and which decks to take (each sub-deck a deck of its
// own, or all merged into one); the import makes new own decks. The rules are those of
// rules/anki-import.js; the cards screen hands in what happens when the preview ends.
import { pickAnkiPackage } from '../platform/anki-packages.js';
import { __ } from '../platform/i18n.js';
import { loadShippedDeckIds } from '../platform/own-decks-store.js';
import { updateUserDecks } from '../platform/store.js';
import { ankiImportCards, ankiImportPlan } from '../rules/anki-import.js';
import { MEANING_LANGS, makeOwnDeckId, newOwnDeckDocument, nextOwnDeckSort, ownCardDocument, readOwnDecks, validateOwnDeckTitle } from '../rules/own-decks.js';
import { button, element } from '../ui/element.js';
import { cardPreviewTable } from './cards-transfer.js';

// A translated text with its {name} placeholders filled in.
function ankiText(key, values = {}) {
  return __(key).replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
}

// The button beside the word-list import of the own-decks list.
export function buildAnkiImportControl(cardsScreen) {
  const wrap = element('div', 'transfer-new anki-import');
  const status = element('p', 'cards-error anki-import-error');
  status.id = 'anki-import-error';
  status.setAttribute('role', 'alert');
  const start = button('session-btn anki-import-btn', __('anki.import_btn'), () => startAnkiImport(cardsScreen, start, status));
  start.id = 'anki-import';
  wrap.append(start, status);
  return wrap;
}

async function startAnkiImport(cardsScreen, start, status) {
  status.textContent = '';
  start.disabled = true;
  let pkg;
  try {
    pkg = await pickAnkiPackage(__('anki.dialog_title'));
  } catch (failure) {
    console.error('the Anki package could not be read:', failure);
    status.textContent = ankiText('anki.error', { reason: failure.message });
    start.disabled = false;
    return;
  }
  start.disabled = false;
  if (!pkg) return;
  const plan = ankiImportPlan(pkg);
  if (!plan.decks.length || !plan.noteTypes.length) {
    status.textContent = __('anki.no_notes');
    return;
  }
  const firstTitle = plan.decks[0].title.split(' › ')[0];
  const state = {
    pkg, plan, cardsScreen,
    shippedIds: loadShippedDeckIds(),
    choices: {
      noteTypes: Object.fromEntries(plan.noteTypes.map((type) => [type.id, {
        portugueseField: type.portugueseField, meanings: { ...type.meanings }, audioField: type.audioField,
      }])),
      decks: plan.decks.map((deck) => deck.id),
      merge: plan.decks.length > 1 && plan.decks.every((deck) => deck.title.split(' › ')[0] === firstTitle),
      title: firstTitle,
    },
  };
  showAnkiPreview(state);
}

function showAnkiPreview(state, focusId) {
  const container = document.getElementById('cards-content');
  if (!container) return;
  const result = ankiImportCards(state.pkg, state.plan, state.choices);
  const screen = element('div', 'cards-screen transfer-preview anki-preview');
  screen.id = 'anki-preview';
  const heading = element('h1', 'cards-title', __('anki.preview_title'));
  heading.tabIndex = -1;
  const header = element('div', 'cards-header');
  header.append(heading);
  screen.append(header);
  for (const type of state.plan.noteTypes) screen.append(buildNoteTypeChoice(state, type));
  screen.append(buildDeckChoice(state));

  const cards = result.groups.reduce((sum, group) => sum + group.cards.length, 0);
  const skipped = Object.values(result.skipped).reduce((sum, count) => sum + count, 0);
  const summaryKey = result.groups.length === 1 ? 'anki.summary_one' : 'anki.summary';
  const summary = element('p', 'transfer-summary', ankiText(summaryKey, { cards, decks: result.groups.length, skipped }));
  summary.id = 'anki-summary';
  summary.setAttribute('aria-live', 'polite');
  screen.append(summary, buildFirstCards(result));

  const error = element('div', 'cards-error');
  error.id = 'anki-error';
  error.setAttribute('role', 'alert');
  const actions = element('div', 'transfer-actions');
  const confirmText = cards === 1 ? __('transfer.confirm_btn_one') : ankiText('transfer.confirm_btn', { count: cards });
  const confirm = button('session-btn transfer-confirm', confirmText, () => confirmAnkiImport(state, result, confirm, error));
  confirm.id = 'anki-confirm';
  confirm.disabled = cards === 0;
  const cancel = button('session-btn transfer-cancel', __('common.cancel'),
    () => state.cardsScreen.cancelled('', __('transfer.cancelled')));
  cancel.id = 'anki-cancel';
  actions.append(confirm, cancel);
  screen.append(error, actions);
  container.replaceChildren(screen);
  const again = focusId ? document.getElementById(focusId) : null;
  (again || heading).focus();
}

function languageSelect(id, value, withNone) {
  const select = element('select', 'cards-input transfer-order-select');
  select.id = id;
  const none = element('option', '', withNone);
  none.value = '';
  select.append(none);
  for (const lang of MEANING_LANGS) {
    const option = element('option', '', __('transfer.lang.' + lang));
    option.value = lang;
    select.append(option);
  }
  select.value = value || '';
  return select;
}

// One note type: its Portuguese field and a language (or none) for each of its other fields.
function buildNoteTypeChoice(state, type) {
  const choice = state.choices.noteTypes[type.id];
  const box = element('fieldset', 'transfer-order anki-note-type');
  box.append(element('legend', 'cards-label', ankiText(type.notes === 1 ? 'anki.note_type_one' : 'anki.note_type', { name: type.name, count: type.notes })));
  const redraw = (id) => showAnkiPreview(state, id);

  const ptLabel = element('label', 'transfer-order-column');
  ptLabel.append(element('span', '', __('anki.portuguese_field')));
  const pt = element('select', 'cards-input transfer-order-select');
  pt.id = `anki-pt-${type.id}`;
  const none = element('option', '', __('anki.field_none'));
  none.value = '-1';
  pt.append(none);
  type.fields.forEach((name, index) => {
    const option = element('option', '', name);
    option.value = String(index);
    pt.append(option);
  });
  pt.value = String(choice.portugueseField ?? -1);
  pt.addEventListener('change', () => {
    choice.portugueseField = Number(pt.value);
    delete choice.meanings[choice.portugueseField];
    redraw(pt.id);
  });
  ptLabel.append(pt);
  box.append(ptLabel);

  type.fields.forEach((name, index) => {
    if (index === choice.portugueseField) return;
    const label = element('label', 'transfer-order-column');
    label.append(element('span', '', name));
    const select = languageSelect(`anki-field-${type.id}-${index}`, choice.meanings[index], __('transfer.column_ignore'));
    select.addEventListener('change', () => {
      if (select.value) choice.meanings[index] = select.value;
      else delete choice.meanings[index];
      redraw(select.id);
    });
    label.append(select);
    box.append(label);
  });
  return box;
}

// The decks to take, and whether they become one deck (of the title given) or one each.
function buildDeckChoice(state) {
  const { choices } = state;
  const box = element('fieldset', 'transfer-order anki-decks');
  box.append(element('legend', 'cards-label', __('anki.decks')));
  for (const deck of state.plan.decks) {
    const label = element('label', 'anki-deck');
    const check = element('input');
    check.type = 'checkbox';
    check.id = `anki-deck-${deck.id}`;
    check.checked = choices.decks.includes(deck.id);
    check.addEventListener('change', () => {
      choices.decks = state.plan.decks.map((d) => d.id)
        .filter((id) => (id === deck.id ? check.checked : choices.decks.includes(id)));
      showAnkiPreview(state, check.id);
    });
    label.append(check, element('span', '', `${deck.title} (${deck.notes})`));
    box.append(label);
  }
  const mergeLabel = element('label', 'anki-deck anki-merge');
  const merge = element('input');
  merge.type = 'checkbox';
  merge.id = 'anki-merge';
  merge.checked = choices.merge;
  merge.addEventListener('change', () => {
    choices.merge = merge.checked;
    showAnkiPreview(state, merge.id);
  });
  mergeLabel.append(merge, element('span', '', __('anki.merge')));
  box.append(mergeLabel);
  if (choices.merge) {
    const field = element('div', 'cards-field');
    const label = element('label', 'cards-label', __('page.cards.new_deck_label'));
    label.htmlFor = 'anki-title';
    const input = element('input', 'cards-input');
    input.id = 'anki-title';
    input.type = 'text';
    input.autocomplete = 'off';
    input.value = choices.title;
    input.addEventListener('input', () => { choices.title = input.value; });
    field.append(label, input);
    box.append(field);
  }
  return box;
}

// The first cards of each deck as they will be stored.
function buildFirstCards(result) {
  const rows = result.groups.flatMap((group) => group.cards.slice(0, 5).map((card) => ({ lead: group.title, card })));
  return cardPreviewTable('anki-table', __('anki.deck_column'), MEANING_LANGS, rows);
}

// Makes the new decks in one change of the own decks document; on to the first of them.
async function confirmAnkiImport(state, result, confirm, error) {
  let mergedTitle = null;
  if (state.choices.merge) {
    const checked = validateOwnDeckTitle(state.choices.title);
    if (checked.error) {
      error.textContent = state.cardsScreen.titleErrorText(checked.error);
      const input = document.getElementById('anki-title');
      if (input) input.focus();
      return;
    }
    mergedTitle = checked.title;
  }
  confirm.disabled = true;
  try {
    const shipped = await state.shippedIds;
    const ids = await updateUserDecks((decks) => {
      const made = [];
      let sort = nextOwnDeckSort(readOwnDecks(decks, shipped).decks);
      for (const group of result.groups) {
        const title = mergedTitle || validateOwnDeckTitle(group.title).title || __('anki.default_title');
        const id = makeOwnDeckId(Object.keys(decks).concat(shipped), Math.random);
        const deck = newOwnDeckDocument(title, sort++);
        // The texts are distinct within a group; every text, "__proto__" included, an own member.
        deck.items = Object.fromEntries(group.cards.map((card) => [card.key, ownCardDocument(card.meanings)]));
        decks[id] = deck;
        made.push(id);
      }
      return made;
    });
    const cards = result.groups.reduce((sum, group) => sum + group.cards.length, 0);
    const done = ankiText(ids.length === 1 ? 'anki.imported_one' : 'anki.imported', { cards, decks: ids.length });
    state.cardsScreen.imported(ids.length === 1 ? ids[0] : '', done);
  } catch (failure) {
    console.error('the Anki import failed:', failure);
    error.textContent = __('page.cards.error_save');
    confirm.disabled = false;
  }
}
