// Shared reading of the shipped content for the content check.
import fs from 'node:fs';
import path from 'node:path';
import { WEB_ROOT } from '../support/static-server.mjs';
import { loadModules } from '../support/load-scripts.mjs';

export { WEB_ROOT };
export const FLASHCARDS = path.join(WEB_ROOT, 'data/flashcards');
export const AUDIO = path.join(WEB_ROOT, 'data/audio');
export const SOUNDS = path.join(WEB_ROOT, 'sounds');
export const FONTS = path.join(WEB_ROOT, 'fonts');
export const LANGUAGES = ['de', 'en', 'fr', 'it'];

// The decks whose card texts have recordings.
export const RECORDED_DECKS = ['smalltalk', 'eu_pt_check', 'a1'];

export function readJSON(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

// A deck document by id, or null when it does not exist (the check then fails on it by name).
export function readDeck(id) {
  const file = path.join(FLASHCARDS, `${id}.json`);
  return fs.existsSync(file) ? readJSON(file) : null;
}

// The front end's naming rule for recordings, run from its own source.
export async function frontEndAudioName() {
  return (await loadModules(['js/vendor/md5.min.js', 'js/platform/content.js'])).run('generateCleanFileName');
}

// [deck id, card text, card] for every card of the given decks that exist.
export function cardsOf(ids) {
  const cards = [];
  for (const id of ids) {
    const deck = readDeck(id);
    if (!deck) continue;
    for (const [text, card] of Object.entries(deck.items ?? {})) cards.push([id, text, card]);
  }
  return cards;
}
