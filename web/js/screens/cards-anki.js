// The own-decks screen's import of a package of the other trainer: the learner picks the file in
// the desktop's dialog, chooses for each note type which field is the Portuguese, which fields
// are meanings in which language and which one holds the recordings, which decks to take (each
// sub-deck a deck of its own, or all merged into one), whether to keep the recordings and whether
// to take the review history along; the import makes new own decks. The rules are those of
// rules/anki-import.js and rules/anki-progress.js; the cards screen hands in what happens when
// the preview ends.
import { importAnkiRecordings, pickAnkiPackage } from '../platform/anki-packages.js';
import { __ } from '../platform/i18n.js';
import { importReviewHistory } from '../platform/learner-data.js';
import { changeOwnDecks, loadShippedDeckIds } from '../platform/own-decks-store.js';
import { pickedFileErrorKey, pickedFileErrorText } from '../platform/picked-files.js';
import { ankiImportCards, ankiImportPlan, cardRecordingName, countCardsWithRecordings, presentRecordings } from '../rules/anki-import.js';
import { ankiReviewHistory } from '../rules/anki-progress.js';
import { MEANING_LANGS, makeOwnDeckId, newOwnDeckDocument, nextOwnDeckSort, ownCardDocument, readOwnDecks, validateOwnDeckTitle } from '../rules/own-decks.js';
import { isPlainObject } from '../rules/plain-data.js';
import { reviewLogLine } from '../rules/review-log.js';
import { button, element } from '../ui/element.js';
import { cardPreviewTable } from './cards-transfer.js';

// A translated text with its {name} placeholders filled in.
function ankiText(key, values = {}) {
  return __(key).replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
}

// The learner's words for each code the host gives a refusal or a recording left out.
const FAILURE_KEYS = Object.freeze({
  not_package: 'anki.refusal.not_package',
  no_collection: 'anki.refusal.no_collection',
  damaged: 'anki.refusal.damaged',
  too_large: 'anki.refusal.too_large',
  zip_bomb: 'anki.refusal.zip_bomb',
  too_many: 'anki.refusal.too_many',
  too_much_text: 'anki.refusal.too_much_text',
  too_slow: 'anki.refusal.too_slow',
  out_of_memory: 'anki.refusal.out_of_memory',
  disk_full: 'files.error.disk_full',
  busy: 'files.error.busy',
  no_dialog: 'files.error.no_dialog',
});

// Why a package or its recordings could not be used, in the learner's language. A system error
// is told by its number, with the system's words beside it where they say more (a full disk needs
// none); a reason without a code (a host that gives none) is shown as it is.
function ankiFailureText(failure) {
  const code = failure && failure.code;
  let reason = failure;
  if (failure && failure.message !== undefined) reason = failure.message;
  else if (failure && failure.reason !== undefined) reason = failure.reason;
  reason = String(reason);
  if (code && FAILURE_KEYS[code]) return __(FAILURE_KEYS[code]);
  const system = { message: reason, code: failure && failure.system };
  const known = pickedFileErrorKey(system);
  if (known.key === 'files.error.disk_full') return __(known.key);
  if (known.key !== 'files.error.unreadable') return pickedFileErrorText(system);
  return code ? ankiText('anki.refusal.other', { detail: reason }) : reason;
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
    status.textContent = ankiText('anki.error', { reason: ankiFailureText(failure) });
    start.disabled = false;
    return;
  }
  start.disabled = false;
  if (!pkg) return;
  const plan = ankiImportPlan(pkg);
  if (!plan.decks.length || !plan.noteTypes.length) {
    const unread = hostSkippedNotes(pkg);
    status.textContent = [__('anki.no_notes'), unread ? ankiText('anki.skip.host', { count: unread }) : ''].filter(Boolean).join(' ');
    return;
  }
  const firstTitle = plan.decks[0].title.split(' › ')[0];
  const recordings = presentRecordings(pkg);
  const reviews = Array.isArray(pkg.reviews) ? pkg.reviews.length : 0;
  const state = {
    pkg, plan, cardsScreen, recordings, reviews,
    shippedIds: loadShippedDeckIds(),
    choices: {
      noteTypes: Object.fromEntries(plan.noteTypes.map((type) => [type.id, {
        portugueseField: type.portugueseField, meanings: { ...type.meanings }, audioField: type.audioField,
      }])),
      decks: plan.decks.map((deck) => deck.id),
      merge: plan.decks.length > 1 && plan.decks.every((deck) => deck.title.split(' › ')[0] === firstTitle),
      title: firstTitle,
      // Recordings are what the learner came for; the other trainer's history is asked for.
      keepRecordings: recordings.size > 0,
      keepProgress: false,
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
  const extras = buildExtrasChoice(state, result);
  if (extras) screen.append(extras);

  const cards = result.groups.reduce((sum, group) => sum + group.cards.length, 0);
  const reasons = { ...result.skipped };
  if (hostSkippedNotes(state.pkg)) reasons.host = hostSkippedNotes(state.pkg);
  const summary = element('p', 'transfer-summary', summaryText(cards, result.groups.length, reasons));
  summary.id = 'anki-summary';
  summary.setAttribute('aria-live', 'polite');
  screen.append(summary);
  const why = buildSkippedReasons(reasons);
  if (why) screen.append(why);
  screen.append(buildFirstCards(result));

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

// Notes the host left out before the page saw them (a field over its limit, an unknown type).
function hostSkippedNotes(pkg) {
  return Number.isInteger(pkg.skippedNotes) && pkg.skippedNotes > 0 ? pkg.skippedNotes : 0;
}

// "12 cards in 2 decks; 1 note skipped.", each part in its singular where it is one.
function summaryText(cards, decks, reasons) {
  const skipped = Object.values(reasons).reduce((sum, count) => sum + count, 0);
  let cardsPart;
  if (decks === 1) cardsPart = cards === 1 ? __('anki.summary_card_one') : ankiText('anki.summary_cards_one_deck', { cards });
  else cardsPart = ankiText('anki.summary_cards', { cards, decks });
  const skippedPart = skipped === 1 ? __('anki.summary_skipped_one') : ankiText('anki.summary_skipped', { skipped });
  return ankiText('anki.summary', { cards: cardsPart, skipped: skippedPart });
}

// Order in which the reasons for skipped notes are listed.
const SKIP_REASONS = Object.freeze(['host', 'pictures', 'empty', 'no_field', 'no_meaning', 'too_long', 'duplicate']);

// Why notes were skipped, one line per reason with its count; none when nothing was.
function buildSkippedReasons(reasons) {
  const shown = SKIP_REASONS.filter((reason) => reasons[reason] > 0);
  if (!shown.length) return null;
  const list = element('ul', 'transfer-skipped-list anki-skipped');
  list.id = 'anki-skipped';
  for (const reason of shown) list.append(element('li', '', ankiText('anki.skip.' + reason, { count: reasons[reason] })));
  return list;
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

  if (state.recordings.size) box.append(buildAudioFieldChoice(type, choice, redraw));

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

// The field whose [sound:…] is the card's recording when the Portuguese field has none.
function buildAudioFieldChoice(type, choice, redraw) {
  const label = element('label', 'transfer-order-column');
  label.append(element('span', '', __('anki.audio_field')));
  const select = element('select', 'cards-input transfer-order-select');
  select.id = `anki-audio-${type.id}`;
  const none = element('option', '', __('anki.field_none'));
  none.value = '-1';
  select.append(none);
  type.fields.forEach((name, index) => {
    const option = element('option', '', name);
    option.value = String(index);
    select.append(option);
  });
  select.value = String(Number.isInteger(choice.audioField) ? choice.audioField : -1);
  select.addEventListener('change', () => {
    choice.audioField = Number(select.value);
    redraw(select.id);
  });
  label.append(select);
  return label;
}

function switchControl(id, text, checked, onChange) {
  const label = element('label', 'anki-deck anki-switch');
  const input = element('input');
  input.type = 'checkbox';
  input.id = id;
  input.checked = checked;
  input.addEventListener('change', () => onChange(input.checked));
  label.append(input, element('span', '', text));
  return label;
}

// Whether the recordings and the review history come along; only what the package holds is offered.
function buildExtrasChoice(state, result) {
  const { choices } = state;
  const withRecordings = countCardsWithRecordings(result, state.recordings);
  if (!state.recordings.size && !state.reviews) return null;
  const box = element('fieldset', 'transfer-order anki-extras');
  box.append(element('legend', 'cards-label', __('anki.extras')));
  if (state.recordings.size) {
    box.append(switchControl('anki-recordings', ankiText(withRecordings === 1 ? 'anki.keep_recordings_one' : 'anki.keep_recordings', { count: withRecordings }), choices.keepRecordings,
      (checked) => { choices.keepRecordings = checked; showAnkiPreview(state, 'anki-recordings'); }));
  }
  if (state.reviews) {
    box.append(switchControl('anki-progress', ankiText(state.reviews === 1 ? 'anki.keep_progress_one' : 'anki.keep_progress', { count: state.reviews }), choices.keepProgress,
      (checked) => { choices.keepProgress = checked; showAnkiPreview(state, 'anki-progress'); }));
  }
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
    const ids = await changeOwnDecks((decks) => {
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
    const notes = [ankiText(ids.length === 1 ? 'anki.imported_one' : 'anki.imported', { cards, decks: ids.length })];
    // The decks stand on their own: a card whose recording or history did not come along is
    // studied and spoken like any own card.
    if (state.choices.keepRecordings) notes.push(...await keepRecordings(state, result, ids));
    if (state.choices.keepProgress) notes.push(await keepProgress(state, result, ids));
    state.cardsScreen.imported(ids.length === 1 ? ids[0] : '', notes.filter(Boolean).join(' '));
  } catch (failure) {
    console.error('the Anki import failed:', failure);
    const known = pickedFileErrorKey(failure);
    error.textContent = known.key === 'files.error.unreadable' ? __('page.cards.error_save')
      : ankiText('anki.save_failed', { reason: ankiFailureText(failure) });
    confirm.disabled = false;
  }
}

// Copies each new deck's recordings into its media folder, then names them on its cards. Returns
// the sentences to add to the result's message.
async function keepRecordings(state, result, ids) {
  let failed = 0;
  let diskFull = false;
  try {
    for (const [index, group] of result.groups.entries()) {
      const wanted = new Map();
      for (const card of group.cards) {
        const name = cardRecordingName(card, state.recordings);
        if (name !== null) wanted.set(card.key, name);
      }
      if (!wanted.size) continue;
      const copied = await importAnkiRecordings(ids[index], [...new Set(wanted.values())]);
      failed += Object.keys(copied.failed).length;
      diskFull = diskFull || Object.values(copied.failed).some((failure) => failure.code === 'disk_full');
      await changeOwnDecks((decks) => {
        const items = isPlainObject(decks[ids[index]]) && isPlainObject(decks[ids[index]].items) ? decks[ids[index]].items : null;
        if (!items) return;
        for (const [key, name] of wanted) {
          if (!Object.hasOwn(items, key) || !isPlainObject(items[key]) || !Object.hasOwn(copied.stored, name)) continue;
          const { lvl, next, ...meanings } = items[key];
          items[key] = { ...ownCardDocument(meanings, copied.stored[name]), lvl, next };
        }
      });
    }
  } catch (failure) {
    console.error('the recordings of the Anki package could not be kept:', failure);
    return [ankiText('anki.recordings_error', { reason: ankiFailureText(failure) })];
  }
  if (!failed) return [];
  return [ankiText('anki.recordings_missing', { count: failed }), diskFull ? __('files.error.disk_full') : ''];
}

// The package's answers as review-log entries of the new decks, and the progress they reached.
async function keepProgress(state, result, ids) {
  const cards = result.groups.flatMap((group, index) => group.cards.map((card) => ({ deck: ids[index], key: card.key, note: card.note })));
  const history = ankiReviewHistory(state.pkg.reviews, cards);
  try {
    const set = await importReviewHistory(history.entries.map(reviewLogLine), history.progress);
    return ankiText('anki.progress_imported', { answers: history.entries.length, cards: set });
  } catch (failure) {
    console.error('the review history of the Anki package could not be saved:', failure);
    return __('anki.progress_error');
  }
}
