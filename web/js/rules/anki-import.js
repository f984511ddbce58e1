// Packages of the other trainer turned into own decks: what the preview offers (the decks with
// their notes, each note type with its fields and a guessed use for each), and the cards an
// import makes from the learner's choices. The package comes as the host reads it: decks with
// their name paths, note types with their field names, notes with their note type, fields and
// decks.
import { MEANING_LANGS, validateOwnCard } from './own-decks.js';
import { isPlainObject } from './plain-data.js';
import { fieldToText, guessNoteFields } from './word-list-formats.js';

// A sub-deck's title: its name path, as the other trainer shows it.
export const ANKI_DECK_PATH_SEPARATOR = ' › ';

// Notes of a type looked at to guess its fields.
const GUESS_SAMPLE_NOTES = 50;

const arrayOf = (value) => (Array.isArray(value) ? value : []);

// The package's notes that can be imported: those whose note type the package describes.
function usableNotes(pkg) {
  const types = new Map(arrayOf(pkg.noteTypes).filter(isPlainObject).map((type) => [type.id, type]));
  return arrayOf(pkg.notes).filter((note) => isPlainObject(note) && types.has(note.noteType) && Array.isArray(note.fields));
}

// Words that name a field of recordings, compared in lower case without accents: in English and
// in the interface languages, and in Portuguese.
const RECORDING_FIELD_WORDS = new Set([
  'audio', 'sound', 'sounds', 'recording', 'recordings', 'pronunciation', 'voice',
  'ton', 'tonaufnahme', 'aufnahme', 'aussprache', 'son', 'enregistrement', 'prononciation',
  'suono', 'registrazione', 'pronuncia', 'som', 'gravacao',
]);

function isRecordingFieldName(name) {
  const words = String(name).toLowerCase().normalize('NFD').replace(/\p{M}/gu, '').split(/[^\p{L}]+/u);
  return words.some((word) => RECORDING_FIELD_WORDS.has(word));
}

// The first field named like a recordings field in which at least one note names a recording
// the package holds, or null: a type whose few recordings are in such a field keeps them.
function namedRecordingField(fields, notes, recordings) {
  const index = fields.findIndex((name, i) => isRecordingFieldName(name) &&
    notes.some((note) => fieldToText(note.fields[i] ?? '').sounds.some((sound) => recordings.has(sound))));
  return index >= 0 ? index : null;
}

const CLOZE_MARK = /\{\{c\d+::/;

// The field that holds a cloze type's sentence (most notes mark a deletion in it), or null.
function clozeTextField(fields, sample) {
  const index = fields.findIndex((name, i) =>
    sample.filter((values) => CLOZE_MARK.test(String(values[i] ?? ''))).length * 2 > sample.length);
  return index >= 0 ? index : null;
}

export function ankiDeckTitle(deck) {
  return arrayOf(deck.path).map(String).join(ANKI_DECK_PATH_SEPARATOR);
}

// What the preview shows: { decks: [{ id, title, notes }], noteTypes: [{ id, name, fields, notes,
// portugueseField, meanings: { fieldIndex: lang }, audioField }] }, each only where it has notes.
// A field is a meaning by default when its name names a language; "Back" (or another meaning
// field without a language) is taken as English.
export function ankiImportPlan(pkg) {
  const notes = usableNotes(pkg);
  const recordings = presentRecordings(pkg);
  const deckNotes = new Map();
  for (const note of notes) {
    for (const deckId of arrayOf(note.decks)) deckNotes.set(deckId, (deckNotes.get(deckId) || 0) + 1);
  }
  const decks = arrayOf(pkg.decks)
    .filter((deck) => isPlainObject(deck) && deckNotes.has(deck.id))
    .map((deck) => ({ id: deck.id, title: ankiDeckTitle(deck), notes: deckNotes.get(deck.id) }))
    .sort((a, b) => a.title.localeCompare(b.title));
  const noteTypes = [];
  for (const type of arrayOf(pkg.noteTypes)) {
    if (!isPlainObject(type)) continue;
    const ofType = notes.filter((note) => note.noteType === type.id);
    if (!ofType.length) continue;
    const fields = arrayOf(type.fields).map(String);
    const sample = ofType.slice(0, GUESS_SAMPLE_NOTES).map((note) => note.fields);
    const guess = guessNoteFields(fields, sample);
    const clozeField = clozeTextField(fields, sample);
    if (clozeField !== null) guess.portugueseField = clozeField;
    if (guess.audioField === null) guess.audioField = namedRecordingField(fields, ofType, recordings);
    const meanings = {};
    guess.roles.forEach((role, index) => {
      if (index === guess.portugueseField) return;
      if (MEANING_LANGS.includes(role)) meanings[index] = role;
      else if (role === 'meaning' && !Object.values(meanings).includes('en')) meanings[index] = 'en';
    });
    // Without a named meaning, the first other field with text is taken as English.
    if (!Object.keys(meanings).length) {
      const other = fields.findIndex((name, index) => index !== guess.portugueseField && index !== guess.audioField);
      if (other >= 0) meanings[other] = 'en';
    }
    noteTypes.push({
      id: type.id, name: String(type.name ?? ''), fields, notes: ofType.length,
      portugueseField: guess.portugueseField, meanings, audioField: guess.audioField,
    });
  }
  return { decks, noteTypes };
}

// The cards of an import. choices: { noteTypes: { [id]: { portugueseField, meanings: { index:
// lang }, audioField } }, decks: [deck ids], merge: bool, title: the merged deck's title }. A note in several
// chosen decks goes to the first of them. Returns { groups: [{ title, cards: [{ key, meanings,
// sounds }] }], skipped: { reason: count } } with the reasons of the own card rules ("empty",
// "too_long", "duplicate", "no_meaning"), "pictures" for a Portuguese field of only pictures and
// "no_field" for a note type left without a Portuguese field. Each card names the note it was made from.
export function ankiImportCards(pkg, plan, choices) {
  const chosen = arrayOf(choices.decks);
  const titles = new Map(plan.decks.map((deck) => [deck.id, deck.title]));
  const groups = new Map();
  const groupOf = (deckId) => {
    const key = choices.merge ? '' : deckId;
    if (!groups.has(key)) {
      const keys = new Set();
      // The own card rules look a text up among the deck's others with includes(): a set answers
      // at once where a list of a large package's texts would be searched for every note.
      groups.set(key, { title: choices.merge ? String(choices.title ?? '') : titles.get(deckId), cards: [], keys, taken: { includes: (text) => keys.has(text) } });
    }
    return groups.get(key);
  };
  if (choices.merge) groupOf(null);
  else for (const deckId of chosen) groupOf(deckId);
  const skipped = {};
  const skip = (reason) => { skipped[reason] = (skipped[reason] || 0) + 1; };
  for (const note of usableNotes(pkg)) {
    const deckId = chosen.find((id) => arrayOf(note.decks).includes(id));
    if (deckId === undefined) continue;
    const choice = isPlainObject(choices.noteTypes) ? choices.noteTypes[note.noteType] : null;
    if (!choice || !Number.isInteger(choice.portugueseField) || choice.portugueseField < 0) {
      skip('no_field');
      continue;
    }
    const portuguese = fieldToText(note.fields[choice.portugueseField] ?? '');
    const meanings = {};
    const sounds = [...portuguese.sounds];
    for (const [index, lang] of Object.entries(choice.meanings || {})) {
      if (!MEANING_LANGS.includes(lang) || Number(index) === choice.portugueseField) continue;
      const meaning = fieldToText(note.fields[Number(index)] ?? '');
      if (meaning.text && !meanings[lang]) meanings[lang] = meaning.text;
    }
    if (Number.isInteger(choice.audioField) && choice.audioField >= 0) {
      sounds.push(...fieldToText(note.fields[choice.audioField] ?? '').sounds);
    }
    const group = groupOf(deckId);
    const checked = validateOwnCard({ text: portuguese.text, meanings }, group.taken);
    if (checked.error) {
      // A field of only pictures is empty as text: the learner is told it held pictures.
      skip(checked.error === 'empty' && portuguese.images.length ? 'pictures' : checked.error);
      continue;
    }
    group.keys.add(checked.key);
    group.cards.push({ key: checked.key, meanings: checked.meanings, sounds: [...new Set(sounds)], note: note.id });
  }
  return {
    groups: [...groups.values()].filter((group) => group.cards.length).map(({ title, cards }) => ({ title, cards })),
    skipped,
  };
}

// The sound files the app plays; a package's pictures and videos are never taken along.
const RECORDING_EXTENSION = /\.(?:mp3|ogg|oga|opus|wav)$/i;

// The names of the recordings the package really holds.
export function presentRecordings(pkg) {
  return new Set(arrayOf(pkg.media)
    .filter((item) => isPlainObject(item) && item.present === true && typeof item.name === 'string')
    .map((item) => item.name)
    .filter((name) => RECORDING_EXTENSION.test(name)));
}

// A card's recording: the first of its sounds that is a recording the package holds, or null.
export function cardRecordingName(card, present) {
  return arrayOf(card.sounds).find((name) => present.has(name)) ?? null;
}

// How many of the import's cards come with a recording.
export function countCardsWithRecordings(result, present) {
  let count = 0;
  for (const group of result.groups) {
    for (const card of group.cards) if (cardRecordingName(card, present) !== null) count += 1;
  }
  return count;
}
