// Spelling of the decks: every card text against the European Portuguese dictionary and every
// translation against its language's dictionary, with a short committed list of proper names
// and forms the dictionaries lack (allowlist.txt).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { cardsOf } from './content.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const DECKS = ['smalltalk', 'eu_pt_check', 'a1', 'test', 'compras', 'love', 'user_custom'];
const DICTIONARIES = [
  ['pt', 'pt_PT'],
  ['de', 'de_DE'],
  ['en', 'en_US'],
  ['fr', 'fr'],
  ['it', 'it_IT'],
];

const hunspellMissing = spawnSync('hunspell', ['-v'], { encoding: 'utf8' }).error?.code === 'ENOENT';

function allowlist() {
  return new Set(fs.readFileSync(path.join(HERE, 'allowlist.txt'), 'utf8')
    .split('\n').map((line) => line.trim()).filter((line) => line && !line.startsWith('#')));
}

// Words of a text: runs of letters, joined by inner hyphens or apostrophes ("Chamo-me", "l'amore").
function words(text) {
  return text.match(/\p{L}+(?:[-'’]\p{L}+)*/gu) ?? [];
}

// The words hunspell does not know, each once.
function misspelled(dictionary, list) {
  const result = spawnSync('hunspell', ['-d', dictionary, '-i', 'utf-8', '-l'], {
    input: list.join('\n') + '\n', encoding: 'utf8',
  });
  if (result.status !== 0) throw new Error(`hunspell -d ${dictionary}: ${result.stderr || result.error}`);
  return new Set(result.stdout.split('\n').filter(Boolean));
}

// A French or Italian elided article or preposition ("d'Oriente") is fine when the word after it is.
function allowed(word, allow) {
  if (allow.has(word)) return true;
  const elided = word.match(/^\p{L}{1,3}['’](.+)$/u);
  return Boolean(elided && allow.has(elided[1]));
}

describe('spelling', { skip: hunspellMissing && 'hunspell is not installed (tools/setup.sh installs it)' }, () => {
  const cards = cardsOf(DECKS);
  const allow = hunspellMissing ? new Set() : allowlist();

  for (const [lang, dictionary] of DICTIONARIES) {
    const what = lang === 'pt' ? 'card texts' : `${lang} translations`;
    test(`${what} (${dictionary})`, () => {
      const usesOf = new Map(); // word -> the first text it stands in
      for (const [id, text, card] of cards) {
        const source = lang === 'pt' ? text : card[lang];
        if (typeof source !== 'string') continue;
        for (const word of words(source)) if (!usesOf.has(word)) usesOf.set(word, `${id}: ${source}`);
      }
      const unknown = [...misspelled(dictionary, [...usesOf.keys()])]
        .filter((word) => !allowed(word, allow))
        .map((word) => `${word}  (${usesOf.get(word) ?? 'unknown source'})`);
      assert.deepEqual(unknown, []);
    });
  }
});
