// Files the learner picks: in the desktop app the host's own file dialogs (the page never names a
// path), in a plain browser a file input and a download. Both give the same results: the picked
// file's text or null when cancelled, the saved file's name or null when cancelled; a file that
// cannot be used fails with an Error whose message the screen shows.

import { __ } from './i18n.js';
import { getRuntime } from './store.js';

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

// The interface text for a failure of either runtime: the host's error texts carry a fixed prefix
// and the reason, the browser's a code.
export function pickedFileErrorText(error) {
  const text = String(error && error.message !== undefined ? error.message : error);
  if (/larger than 20 MiB|^too_large$/.test(text)) return __('files.error.too_large');
  if (/not UTF-8|^not_text$|^utf16$/.test(text)) return __('files.error.not_text');
  if (/another file dialog is open/.test(text)) return __('files.error.busy');
  return __('files.error.unreadable').replace('{reason}', () => text.replace(/^(open|save) file: /, ''));
}

// Resolves with the text of a file the learner picks, or null when the dialog is cancelled.
// kind: "table" (CSV, TSV) or "backup" (JSON).
export async function pickTextFile(title, kind) {
  if (getRuntime() === 'desktop') {
    const text = await window.CommandBridge.invoke('open_text_file', { title, kind }).catch((error) => {
      throw new Error(String(error));
    });
    return typeof text === 'string' ? text : null;
  }
  const file = await chooseBrowserFile(kind === 'table' ? '.csv,.tsv,.txt,text/csv,text/tab-separated-values' : '.json,application/json');
  if (!file) return null;
  if (file.size > PICKED_FILE_MAX_BYTES) throw new Error('too_large');
  const decoded = decodePickedBytes(new Uint8Array(await file.arrayBuffer()));
  if (decoded.error) throw new Error(decoded.error);
  return decoded.text;
}

// Resolves with the name the text was saved under, or null when the dialog is cancelled.
export async function saveTextFile(title, kind, suggestedName, text) {
  if (getRuntime() === 'desktop') {
    const name = await window.CommandBridge.invoke('save_text_file', {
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