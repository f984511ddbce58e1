// The choices of the word-list import preview: the encoding of a file that was not UTF-8, how the
// list is read (field and row separator, whether the first row is a header) with what looks wrong
// about the reading, and what each column holds. Each control changes the import's state and asks
// the preview to read the list again (reread) or only to draw it again (redraw), naming the
// control that keeps the focus.
import { __ } from '../platform/i18n.js';
import { COLUMN_CHOICES, chooseColumn } from '../rules/word-list-columns.js';
import { ENCODING_NAMES, OFFERED_ENCODINGS, decodeText } from '../rules/word-list-formats.js';
import { element } from '../ui/element.js';

// The field separators the learner can name ('' lets the reading find it), and the row separators.
const FIELD_SEPARATOR_KEYS = Object.freeze([
  ['\t', 'transfer.separator.tab'], [',', 'transfer.separator.comma'], [';', 'transfer.separator.semicolon'],
  ['|', 'transfer.separator.pipe'],
]);
const ROW_SEPARATOR_KEYS = Object.freeze([['', 'transfer.row_separator.line'], [';', 'transfer.separator.semicolon']]);
const DIAGNOSIS_KEYS = Object.freeze({
  quote_never_closed: 'transfer.diagnosis.quote',
  looks_tab_separated: 'transfer.diagnosis.looks_tab',
  looks_comma_separated: 'transfer.diagnosis.looks_comma',
  looks_semicolon_separated: 'transfer.diagnosis.looks_semicolon',
  looks_pipe_separated: 'transfer.diagnosis.looks_pipe',
  one_column: 'transfer.diagnosis.one_column',
  rows_look_semicolon_separated: 'transfer.diagnosis.rows_semicolon',
  empty: 'transfer.diagnosis.empty',
});
// Columns offered a choice; the ones after them stay as the header or the guess made them.
const CHOICE_COLUMNS = 20;
// What a column's label quotes of its header name or first cell.
const SAMPLE_CHARS = 40;

export function transferFill(key, values) {
  let text = __(key);
  for (const [name, value] of Object.entries(values || {})) text = text.split('{' + name + '}').join(String(value));
  return text;
}

function select(id, className, options, value) {
  const node = element('select', 'cards-input ' + className);
  node.id = id;
  for (const [optionValue, text] of options) {
    const option = element('option', '', text);
    option.value = optionValue;
    node.append(option);
  }
  node.value = value;
  return node;
}

function labelled(text, control) {
  const label = element('label', 'transfer-order-column');
  label.append(element('span', '', text), control);
  return label;
}

// A file that was not UTF-8: which encoding it was read in, and a choice of the others.
export function buildEncodingPicker(state, { reread }) {
  const { encoding, guessed, notice } = state.source;
  const box = element('div', 'cards-field transfer-encoding');
  const note = element('p', 'transfer-encoding-note',
    transferFill(notice ? 'transfer.encoding.not_utf8' : 'transfer.encoding.read', { encoding: ENCODING_NAMES[encoding] }));
  note.id = 'transfer-encoding-note';
  const label = element('label', 'cards-label', __('transfer.encoding.label'));
  label.htmlFor = 'transfer-encoding';
  // UTF-16, read from its byte-order mark, stays among the choices to go back to.
  const choices = OFFERED_ENCODINGS.includes(guessed) ? OFFERED_ENCODINGS : [guessed, ...OFFERED_ENCODINGS];
  const picker = select('transfer-encoding', 'transfer-encoding-select', choices.map((choice) => [choice, ENCODING_NAMES[choice]]), encoding);
  picker.setAttribute('aria-describedby', note.id);
  picker.addEventListener('change', () => {
    state.text = decodeText(state.source.bytes, picker.value).text;
    state.source = { ...state.source, encoding: picker.value, notice: null };
    reread(picker.id);
  });
  box.append(note, label, picker);
  return box;
}

// The separator's name as the automatic choice shows what it found.
function separatorName(separator) {
  const known = FIELD_SEPARATOR_KEYS.find(([value]) => value === separator);
  return known ? __(known[1]) : `“${separator}”`;
}

// How the list is read: the separators, the header switch, and why the reading looks wrong.
export function buildReadingChoices(state, { reread }) {
  const { list, options } = state;
  const box = element('fieldset', 'transfer-order transfer-reading');
  box.append(element('legend', 'cards-label', __('transfer.reading')));

  const diagnosisKey = DIAGNOSIS_KEYS[list.diagnosis];
  const diagnosis = diagnosisKey ? element('p', 'transfer-diagnosis', transferFill(diagnosisKey, { line: list.diagnosisLine })) : null;
  if (diagnosis) diagnosis.id = 'transfer-diagnosis';

  const auto = transferFill('transfer.separator.auto', { separator: separatorName(list.fieldSeparator) });
  const fields = select('transfer-field-separator', 'transfer-separator-select',
    [['', auto], ...FIELD_SEPARATOR_KEYS.map(([value, key]) => [value, __(key)])], options.fieldSeparator || '');
  const rows = select('transfer-row-separator', 'transfer-separator-select',
    ROW_SEPARATOR_KEYS.map(([value, key]) => [value, __(key)]), options.rowSeparator || '');
  for (const [control, option] of [[fields, 'fieldSeparator'], [rows, 'rowSeparator']]) {
    if (diagnosis) control.setAttribute('aria-describedby', diagnosis.id);
    control.addEventListener('change', () => {
      options[option] = control.value || undefined;
      reread(control.id);
    });
  }

  const header = element('label', 'transfer-header-switch');
  const check = element('input');
  check.type = 'checkbox';
  check.id = 'transfer-header';
  check.checked = list.hasHeader;
  check.addEventListener('change', () => {
    options.firstRowIsHeader = check.checked;
    reread(check.id);
  });
  header.append(check, element('span', '', __('transfer.has_header')));

  box.append(labelled(__('transfer.field_separator'), fields), labelled(__('transfer.row_separator'), rows), header);
  if (diagnosis) box.append(diagnosis);
  return box;
}

function sampleOf(text) {
  // Only the start of a cell is shown, so only the start is looked at.
  const chars = Array.from(String(text ?? '').slice(0, 4 * SAMPLE_CHARS).replace(/\s+/g, ' ').trim());
  return chars.length > SAMPLE_CHARS ? chars.slice(0, SAMPLE_CHARS).join('') + '…' : chars.join('');
}

// What each column holds: the Portuguese, a meaning in one language, or nothing. A column's label
// quotes its header name, or its first cell when there is no header.
export function buildColumnChoices(state, { redraw }) {
  const { list } = state;
  const box = element('fieldset', 'transfer-order transfer-columns');
  box.append(element('legend', 'cards-label', __('transfer.columns')));
  const names = COLUMN_CHOICES.map((choice) => [choice, __(choice ? 'transfer.lang.' + choice : 'transfer.column_ignore')]);
  const first = list.headerRow || list.rows[0] || [];
  for (let column = 0; column < Math.min(list.columns, CHOICE_COLUMNS); column++) {
    const picker = select('transfer-column-' + (column + 1), 'transfer-order-select', names, state.choices[column] || '');
    picker.addEventListener('change', () => {
      state.choices = chooseColumn(state.choices, column, picker.value);
      state.picked = [...(state.picked || []), [column, picker.value]];
      redraw(picker.id);
    });
    const label = element('label', 'transfer-order-column');
    const sample = sampleOf(first[column]);
    label.append(element('span', '', transferFill('transfer.column', { number: column + 1 })));
    if (sample) label.append(element('span', 'transfer-column-sample', sample));
    label.append(picker);
    // A column whose language its text did not make clear says so until the learner chooses.
    if ((state.unsure || []).includes(column) && !state.choices[column]) {
      const note = element('span', 'transfer-column-unsure', __('transfer.lang_unsure'));
      note.id = picker.id + '-unsure';
      picker.setAttribute('aria-describedby', note.id);
      label.append(note);
    }
    box.append(label);
  }
  return box;
}
