// Files the learner picks: in the desktop app the host's own file dialogs (the page never names a
// path), in a plain browser a file input and a download. Both give the same results: the picked
// file's text (a word list read from its bytes, with its file's name) or null when cancelled, the
// saved file's name or null when cancelled; a file that cannot be used
// fails with an Error whose message the screen shows and whose code (one of the host's failure
// codes) says what happened.

import { readPickedWordList, readWordListFile } from '../rules/word-list-formats.js';
import { SYSTEM_FAILURE_CODES, failureCode } from './commands.js';
import { __ } from './i18n.js';
import { callHost, canCallHost } from './host.js';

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

// What a failed file command means for the learner, by the failure's code: the key of its text.
// A system error keeps the system's own words beside it (its code, unlike those words, does not
// change with the desktop's language); the host's own reasons and the browser's say all there is
// to say.
const FAILURE_KEYS = new Map([
  ['permission', 'files.error.permission'],
  ['not_found', 'files.error.not_found'],
  ['not_folder', 'files.error.not_found'],  // a folder on the way is gone or is a file
  ['io', 'files.error.io'],
  ['is_folder', 'files.error.not_regular'],
  ['file_too_large', 'files.error.too_large'],
  ['disk_full', 'files.error.disk_full'],
  ['read_only', 'files.error.read_only'],
  ['name_too_long', 'files.error.name_too_long'],
  ['link_loop', 'files.error.link_loop'],
  ['not_regular', 'files.error.not_regular'],
  ['too_large', 'files.error.too_large'],
  ['not_text', 'files.error.not_text'],
  ['busy', 'files.error.busy'],
  ['no_dialog', 'files.error.no_dialog'],
]);

// A failure of the browser's own reading, with the code of the host's failure that means the same.
function browserFailure(reason) {
  return Object.assign(new Error(reason), { code: reason === 'utf16' ? 'not_text' : reason });
}

// The key of a failed file command's text, and the system's own detail to show beside it (null
// when the text says it all). A failure the app does not know keeps its whole reason, shown
// inside the general text.
export function pickedFileErrorKey(error) {
  const text = String(error && error.message !== undefined ? error.message : error);
  const reason = text.replace(/^(open|save) file: /, '');
  const code = failureCode(error);
  const key = FAILURE_KEYS.get(code);
  if (!key) return { key: 'files.error.unreadable', detail: reason };
  return { key, detail: SYSTEM_FAILURE_CODES.includes(code) ? reason : null };
}

// The interface text for a failure of either runtime, in the learner's language; a system error
// keeps the system's words in brackets behind it, for whoever looks into the cause.
export function pickedFileErrorText(error) {
  const { key, detail } = pickedFileErrorKey(error);
  if (key === 'files.error.unreadable') return __(key).replace('{reason}', () => detail);
  if (detail === null) return __(key);
  return __('files.error.with_detail').replace('{message}', () => __(key)).replace('{detail}', () => detail);
}

async function openWithHost(title, kind) {
  const text = await callHost('open_text_file', { title, kind }).catch((error) => {
    throw Object.assign(new Error(String(error)), { code: failureCode(error) });
  });
  return typeof text === 'string' ? text : null;
}

async function browserFileBytes(accept) {
  const file = await chooseBrowserFile(accept);
  if (!file) return null;
  if (file.size > PICKED_FILE_MAX_BYTES) throw browserFailure('too_large');
  return { name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) };
}

// Resolves with the text of a backup the learner picks (JSON, as it stands), or null when the
// dialog is cancelled.
export async function pickTextFile(title) {
  if (canCallHost()) return openWithHost(title, 'backup');
  const file = await browserFileBytes('.json,application/json');
  if (!file) return null;
  const decoded = decodePickedBytes(file.bytes);
  if (decoded.error) throw browserFailure(decoded.error);
  return decoded.text;
}

// Resolves with a word list the learner picks (CSV, TSV, text) as readPickedWordList gives it,
// or null when the dialog is cancelled. Either runtime hands the file's bytes to the same
// reader, so that UTF-16 or Windows-1252 reads alike in both.
export async function pickWordList(title) {
  if (canCallHost()) {
    const reply = await openWithHost(title, 'table');
    return reply === null ? null : readPickedWordList(reply);
  }
  const file = await browserFileBytes('.csv,.tsv,.txt,text/csv,text/tab-separated-values');
  return file ? readWordListFile(file.bytes, file.name) : null;
}

// Resolves with the name the text was saved under, or null when the dialog is cancelled.
export async function saveTextFile(title, kind, suggestedName, text) {
  if (canCallHost()) {
    const name = await callHost('save_text_file', {
      title, kind, suggested_name: suggestedName, contents: text,
    }).catch((error) => {
      throw Object.assign(new Error(String(error)), { code: failureCode(error) });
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