// Files the learner picks: in the desktop app the host's own file dialogs (the page never names a
// path), in a plain browser a file input and a download. Both give the same results: the picked
// file's text (a word list's marked and with its file's name, as readPickedWordList reads it) or
// null when cancelled, the saved file's name or null when cancelled; a file that cannot be used
// fails with an Error whose message the screen shows.

import { PICKED_WORD_LIST_MARK } from '../rules/word-list-formats.js';
import { __ } from './i18n.js';
import { callHost, canCallHost, systemErrorNumber } from './host.js';

const PICKED_FILE_MAX_BYTES = 20 * 1024 * 1024;

// The text of a picked file's bytes, or { error } with "too_large", "utf16" or "not_text" (not
// UTF-8, or holding NUL bytes as binary files and UTF-16 text do). A UTF-8 byte-order mark stays;
// the readers drop it.
export function decodePickedBytes(bytes) {
  if (bytes.length > PICKED_FILE_MAX_BYTES) return { error: 'too_large' };
  const bom16 = bytes.length >= 2 && ((bytes[0] === 0xff && bytes[1] === 0xfe) || (bytes[0] === 0xfe && bytes[1] === 0xff));
  if (bom16) return { error: 'utf16' };
  if (bytes.indexOf(0) >= 0) return { error: 'not_text' };
  try {
    return { text: new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes) };
  } catch (error) {
    return { error: 'not_text' };
  }
}

// The system errors a file command can meet, by the number the host gives in "(os error N)" (a
// number, unlike the system's own words, does not change with the desktop's language), and the
// key of the text the learner reads for each.
const SYSTEM_ERROR_KEYS = new Map([
  [1, 'files.error.permission'],  // EPERM
  [2, 'files.error.not_found'],  // ENOENT
  [5, 'files.error.io'],  // EIO
  [13, 'files.error.permission'],  // EACCES
  [20, 'files.error.not_found'],  // ENOTDIR: a folder on the way is gone or is a file
  [21, 'files.error.not_regular'],  // EISDIR
  [27, 'files.error.too_large'],  // EFBIG
  [28, 'files.error.disk_full'],  // ENOSPC
  [30, 'files.error.read_only'],  // EROFS
  [36, 'files.error.name_too_long'],  // ENAMETOOLONG
  [40, 'files.error.link_loop'],  // ELOOP
  [122, 'files.error.disk_full'],  // EDQUOT
]);

// The host's own reasons and the browser's codes, which say all there is to say.
const REASON_KEYS = [
  [/larger than 20 MiB|^too_large$/, 'files.error.too_large'],
  [/not UTF-8|^not_text$|^utf16$/, 'files.error.not_text'],
  [/another file dialog is open/, 'files.error.busy'],
  [/no file dialog is available/, 'files.error.no_dialog'],
  [/not a regular file/, 'files.error.not_regular'],
];

// What a failed file command means for the learner: the key of its text, and the system's own
// detail to show beside it (null when the text says it all). A failure the app does not know
// keeps its whole reason, shown inside the general text.
export function pickedFileErrorKey(error) {
  const text = String(error && error.message !== undefined ? error.message : error);
  const reason = text.replace(/^(open|save) file: /, '');
  for (const [pattern, key] of REASON_KEYS) if (pattern.test(reason)) return { key, detail: null };
  const code = systemErrorNumber(reason);
  const key = code !== null ? SYSTEM_ERROR_KEYS.get(code) : undefined;
  if (key) return { key, detail: reason };
  return { key: 'files.error.unreadable', detail: reason };
}

// The interface text for a failure of either runtime, in the learner's language; a system error
// keeps the system's words in brackets behind it, for whoever looks into the cause.
export function pickedFileErrorText(error) {
  const { key, detail } = pickedFileErrorKey(error);
  if (key === 'files.error.unreadable') return __(key).replace('{reason}', () => detail);
  if (detail === null) return __(key);
  return __('files.error.with_detail').replace('{message}', () => __(key)).replace('{detail}', () => detail);
}

// Resolves with the text of a file the learner picks, or null when the dialog is cancelled.
// kind: "table" (CSV, TSV: the text marked and with the file's name, as the desktop host hands a
// word list over) or "backup" (JSON: the text as it stands).
export async function pickTextFile(title, kind) {
  if (canCallHost()) {
    const text = await callHost('open_text_file', { title, kind }).catch((error) => {
      throw new Error(String(error));
    });
    return typeof text === 'string' ? text : null;
  }
  const file = await chooseBrowserFile(kind === 'table' ? '.csv,.tsv,.txt,text/csv,text/tab-separated-values' : '.json,application/json');
  if (!file) return null;
  if (file.size > PICKED_FILE_MAX_BYTES) throw new Error('too_large');
  const decoded = decodePickedBytes(new Uint8Array(await file.arrayBuffer()));
  if (decoded.error) throw new Error(decoded.error);
  if (kind !== 'table') return decoded.text;
  return PICKED_WORD_LIST_MARK + JSON.stringify({ name: file.name, text: decoded.text });
}

// Resolves with the name the text was saved under, or null when the dialog is cancelled.
export async function saveTextFile(title, kind, suggestedName, text) {
  if (canCallHost()) {
    const name = await callHost('save_text_file', {
      title, kind, suggested_name: suggestedName, contents: text,
    }).catch((error) => {
      throw new Error(String(error));
    });
    return typeof name === 'string' ? name : null;
  }
  const type = kind === 'table' ? 'text/csv;charset=utf-8' : 'application/json;charset=utf-8';
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = suggestedName;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
  return suggestedName;
}

// The browser's file input; resolves with the chosen File or null. A cancelled input fires
// "cancel" where browsers support it; otherwise it simply never resolves, which holds nothing.
function chooseBrowserFile(accept) {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = accept;
    input.hidden = true;
    input.addEventListener('change', () => {
      resolve(input.files && input.files[0] ? input.files[0] : null);
      input.remove();
    });
    input.addEventListener('cancel', () => {
      resolve(null);
      input.remove();
    });
    document.body.append(input);
    input.click();
  });
}