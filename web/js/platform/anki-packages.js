// Packages of the other trainer, picked in the desktop's own file dialog and read by the host
// (the page names no path). Only the desktop app reads them: a plain browser has no reader.
import { isDesktopHost } from './store.js';

export function canReadAnkiPackages() {
  return isDesktopHost();
}

// The package's decks, note types and notes as the host read them, or null when the learner
// cancelled the dialog. A package the host refuses fails with an Error whose message is the
// host's reason.
export async function pickAnkiPackage(title) {
  let reply;
  try {
    reply = await window.CommandBridge.invoke('open_anki_package', { title });
  } catch (refusal) {
    throw new Error(String(refusal).replace(/^anki package: /, ''));
  }
  if (reply === null || reply === undefined) return null;
  return typeof reply === 'string' ? JSON.parse(reply) : reply;
}
