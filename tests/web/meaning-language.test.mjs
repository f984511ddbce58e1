// The language of a word list's column of meanings, told from its text: real short lists of the
// kind learners keep, and the cases where the choice is left to the learner. Also that the
// vendored identifier is exactly what the installed packages make.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { francAll } from '../../web/js/vendor/franc-min.js';
import { guessTextLanguage } from '../../web/js/rules/meaning-language.js';
import { LICENCE_NAME, OUTPUT_NAME, VENDOR_DIR, buildLicence, buildVendoredFranc } from '../../tools/vendor_franc.mjs';

describe('the language of a column', () => {
  const cases = [
    ['German nouns with their articles', ['der Hund', 'die Katze', 'das Haus', 'guten Morgen', 'danke schön', 'das Brot', 'die Milch'], 'de'],
    ['German phrases', ['Guten Tag', 'Entschuldigung', 'Wie geht es dir?', 'Ich verstehe nicht', 'die Rechnung, bitte', 'Wo ist der Bahnhof?'], 'de'],
    ['English nouns', ['the dog', 'the cat', 'the house', 'good morning', 'thank you', 'the bread', 'the milk'], 'en'],
    ['English phrases', ['Good afternoon', 'Excuse me', 'How are you?', 'I do not understand', 'The bill, please', 'Where is the station?'], 'en'],
    ['French nouns', ['le chien', 'le chat', 'la maison', 'bonjour', 'merci beaucoup', 'le pain', 'le lait'], 'fr'],
    ['Italian nouns', ['il cane', 'il gatto', 'la casa', 'buongiorno', 'grazie mille', 'il pane', 'il latte'], 'it'],
    ['Italian phrases', ['Buon pomeriggio', 'Mi scusi', 'Come stai?', 'Non capisco', 'Il conto, per favore', "Dov'è la stazione?"], 'it'],
    ['Portuguese', ['o cão', 'o gato', 'a casa', 'bom dia', 'muito obrigado', 'o pão', 'o leite'], 'pt'],
    ['sound references do not count as text', ['der Hund [sound:hund.mp3]', 'die Katze [sound:katze.mp3]', 'das Haus', 'guten Morgen', 'danke schön', 'das Brot', 'die Milch'], 'de'],
  ];
  for (const [name, cells, expected] of cases) {
    test(`${name}: ${expected}`, () => assert.deepEqual(guessTextLanguage(francAll, cells), { lang: expected, reason: null }));
  }

  const leftToTheLearner = [
    ['four short German words are too little text', ['danke', 'bitte', 'ja', 'nein'], 'too_short'],
    ['numbers hold no letters', ['1', '2', '3', '40', '500', '6000'], 'too_short'],
    ['only sound references', ['[sound:a_long_file_name.mp3]', '[sound:another_long_name.mp3]'], 'too_short'],
    ['five bare English nouns read as another language', ['dog', 'cat', 'house', 'table', 'chair'], 'other_language'],
    ['Spanish is none of the four', ['el perro', 'el gato', 'la casa', 'buenos días', 'muchas gracias', 'el pan', 'la leche'], 'other_language'],
    ['French and Italian mixed', ['le chien', 'il gatto', 'la maison', 'la casa', 'le pain', 'il pane'], 'unclear'],
  ];
  for (const [name, cells, reason] of leftToTheLearner) {
    test(`${name}: left to the learner (${reason})`, () => assert.deepEqual(guessTextLanguage(francAll, cells), { lang: null, reason }));
  }
});

describe('the vendored identifier', () => {
  test('is exactly what tools/vendor_franc.mjs makes of the installed packages, with their licence', () => {
    assert.equal(fs.readFileSync(path.join(VENDOR_DIR, OUTPUT_NAME), 'utf8'), buildVendoredFranc(),
      'web/js/vendor/franc-min.js differs from the packages: run node tools/vendor_franc.mjs');
    const licence = fs.readFileSync(path.join(VENDOR_DIR, LICENCE_NAME), 'utf8');
    assert.equal(licence, buildLicence());
    assert.match(licence, /MIT License[\s\S]*Titus Wormer[\s\S]*Permission is hereby granted/);
  });
});
