// Packages of the other trainer, picked in the desktop's own file dialog and read by the host
// (the page names no path). Only the desktop app reads them: a plain browser has no reader.
import { failureCode } from './commands.js';
import { callHost, canCallHost, refusalReason } from './host.js';

export function canReadAnkiPackages() {
  return canCallHost();
}

// The host leads each reason of its Anki commands with a stable code ("damaged: the collection
// is not a database"): { code, reason }, the code null for a reason that names none.
export function readAnkiReason(text) {
  const found = /^([a-z_]+): ([\s\S]*)$/.exec(String(text));
  return found ? { code: found[1], reason: found[2] } : { code: null, reason: String(text) };
}

// An Error whose message is the host's reason, whose code says what failed, and whose `system` is
// the host's failure code (the kind of a system error behind it).
function refusalError(refusal, prefix) {
  const { code, reason } = readAnkiReason(String(refusal).replace(prefix, ''));
  return Object.assign(new Error(reason), { code, system: failureCode(refusal) });
}

// The package's decks, note types and notes as the host read them, or null when the learner
// cancelled the dialog. A package the host refuses fails with an Error whose message is the
// host's reason and whose code is the refusal's (null when it names none).
export async function pickAnkiPackage(title) {
  let reply;
  try {
    reply = await callHost('open_anki_package', { title });
  } catch (refusal) {
    throw refusalError(refusal, /^anki package: /);
  }
  if (reply === null || reply === undefined) return null;
  return typeof reply === 'string' ? JSON.parse(reply) : reply;
}

// Copies recordings (media names) of the package picked last into the own deck's media folder.
// Resolves with { stored: { name: file name in the folder }, failed: { name: { code, reason } } };
// fails as pickAnkiPackage does when nothing could be copied.
export async function importAnkiRecordings(deckId, names) {
  let reply;
  try {
    reply = await callHost('import_anki_recordings', { deck: deckId, names: names.join('\n') });
  } catch (refusal) {
    throw refusalError(refusal, /^anki recordings: /);
  }
  const answer = typeof reply === 'string' ? JSON.parse(reply) : reply;
  const stored = {};
  for (const [name, path] of Object.entries(answer && answer.stored ? answer.stored : {})) {
    stored[name] = String(path).split('/').pop();
  }
  const failed = {};
  for (const [name, reason] of Object.entries(answer && answer.failed ? answer.failed : {})) failed[name] = readAnkiReason(reason);
  return { stored, failed };
}

// Removes a deleted own deck's recordings; a deck without any, or a plain browser, has none. A
// failure leaves only files nothing refers to, so it is logged, not shown.
export async function removeOwnDeckRecordings(deckId) {
  if (!canCallHost()) return;
  try {
    await callHost('remove_deck_media', { deck: deckId });
  } catch (failure) {
    console.error('removing the deck\'s recordings failed:', failure);
  }
}

// The recordings a backup carries for an own deck: { file name: bytes in base64 } of the named
// files that are in its folder (one that is gone is left out, and its card is spoken). A plain
// browser has none.
export async function readOwnDeckRecordings(deckId, names) {
  if (!canCallHost()) return {};
  let reply;
  try {
    reply = await callHost('read_deck_media', { deck: deckId, names: names.join('\n') });
  } catch (refusal) {
    throw Object.assign(new Error(refusalReason(refusal, 'deck media')), { code: failureCode(refusal) });
  }
  return typeof reply === 'string' ? JSON.parse(reply) : {};
}

// Puts an own deck's recordings back from a backup ({ file name: base64 }): its folder then holds
// exactly these. Fails with the host's reason; a plain browser keeps none and plays none.
export async function restoreOwnDeckRecordings(deckId, files) {
  if (!canCallHost()) return;
  try {
    await callHost('restore_deck_media', { deck: deckId, files });
  } catch (refusal) {
    throw Object.assign(new Error(refusalReason(refusal, 'deck media')), { code: failureCode(refusal) });
  }
}
