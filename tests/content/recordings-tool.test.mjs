// The recordings tool's own rules: which words of a card text are spoken from the phoneme list,
// and that the list only names words the recorded decks use.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { synthesisInput, readPronunciations, recordedTexts, VOICE, SPEED, PITCH } from '../../tools/recordings/make_recordings.mjs';

const SAMPLE = new Map([['em', '&~j'], ['vou', "v'o"], ['comboio', "k,o~b'OjU"], ['é', "'E"]]);

test('listed words are replaced whole, in any case, and everything else is kept', () => {
  const cases = [
    ['Vou apanhar o comboio.', "[[v'o]] apanhar o [[k,o~b'OjU]]."],
    // "em" inside "embora", "Bem" or "tem" is not the word "em".
    ['Tenho de ir embora em breve, bem?', 'Tenho de ir embora [[&~j]] breve, bem?'],
    ['É perto daqui?', "[['E]] perto daqui?"],
    ['Chamo-me Pedro.', 'Chamo-me Pedro.'],
    ['COMBOIO!', "[[k,o~b'OjU]]!"],
  ];
  for (const [text, expected] of cases) assert.equal(synthesisInput(text, SAMPLE), expected, text);
});

// A misspelt entry would silently never apply.
test('every word of the committed phoneme list occurs in a recorded card text', () => {
  const used = new Set(recordedTexts().flatMap((text) => text.toLowerCase().match(/\p{L}+/gu)));
  const unused = [...readPronunciations().keys()].filter((word) => !used.has(word));
  assert.deepEqual(unused, []);
});

// The app speaks own cards itself; they must sound like the shipped recordings.
test('the app speaks with the voice, speed and pitch of the recordings', () => {
  const header = fs.readFileSync(new URL('../../host/core/speech.hpp', import.meta.url), 'utf8');
  const constant = (name) => header.match(new RegExp(`${name} = "?([^";]+)"?;`))?.[1];
  assert.deepEqual(
    { voice: constant('kSpeechVoice'), speed: constant('kSpeechWordsPerMinute'), pitch: constant('kSpeechPitch') },
    { voice: VOICE, speed: String(SPEED), pitch: String(PITCH) },
  );
});
