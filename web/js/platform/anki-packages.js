// Packages of the other trainer, picked in the desktop's own file dialog and read by the host
// (the page names no path). Only the desktop app reads them: a plain browser has no reader.
import { callHost, canCallHost, refusalReason } from './host.js';

export function canReadAnkiPackages() {
  return canCallHost();
}

// The package's decks, note types and notes as the host read them, or null when the learner
// cancelled the dialog. A package the host refuses fails with an Error whose message is the
// host's reason.
export async function pickAnkiPackage(title) {
  let reply;
  try {
    reply = await callHost('open_anki_package', { title });
  } catch (refusal) {
    throw new Error(refusalReason(refusal, 'anki package'));
  }
  if (reply === null || reply === undefined) return null;
  return typeof reply === 'string' ? JSON.parse(reply) : reply;
}

// Copies recordings (media names) of the package picked last into the own deck's media folder.
// Resolves with { stored: { name: file name in the folder }, failed: { name: reason } }; fails
// with the host's reason when nothing could be copied.
export async function importAnkiRecordings(deckId, names) {
  let reply;
  try {
    reply = await callHost('import_anki_recordings', { deck: deckId, names: names.join('\n') });
  } catch (refusal) {
    throw new Error(refusalReason(refusal, 'anki recordings'));
  }
  const answer = typeof reply === 'string' ? JSON.parse(reply) : reply;
  const stored = {};
  for (const [name, path] of Object.entries(answer && answer.stored ? answer.stored : {})) {
    stored[name] = String(path).split('/').pop();
  }
  return { stored, failed: answer && answer.failed ? answer.failed : {} };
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
    throw new Error(refusalReason(refusal, 'deck media'));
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
    throw new Error(refusalReason(refusal, 'deck media'));
  }
}
