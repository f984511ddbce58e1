// A package of the other trainer as the host reads it, turned into the preview's offer and into
// own-deck cards: the guessed fields, sub-decks apart or merged, the text of HTML fields, the
// recordings a card keeps, and the notes that cannot become cards.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { ankiImportCards, ankiImportPlan, cardRecordingName, countCardsWithRecordings, presentRecordings } from '../../web/js/rules/anki-import.js';
import { fieldToText } from '../../web/js/rules/word-list-formats.js';

const PACKAGE = {
  decks: [
    { id: 1, path: ['Default'] },
    { id: 10, path: ['Português'] },
    { id: 11, path: ['Português', 'Verbos'] },
  ],
  noteTypes: [
    { id: 100, name: 'Basic', fields: ['Front', 'Back'] },
    { id: 200, name: 'Vocab', fields: ['Rank', 'Portuguese', 'English', 'Deutsch', 'Audio'] },
    { id: 300, name: 'Unused', fields: ['A', 'B'] },
  ],
  notes: [
    { id: 1, noteType: 100, fields: ['<b>obrigado</b>', 'thank you'], decks: [10] },
    { id: 2, noteType: 100, fields: ['bom&nbsp;dia', 'good<br>morning'], decks: [10] },
    { id: 3, noteType: 100, fields: ['obrigado', 'thanks again'], decks: [10] },
    { id: 4, noteType: 100, fields: ['', 'nothing to learn'], decks: [10] },
    { id: 5, noteType: 200, fields: ['1', 'ser', 'to be', 'sein', '[sound:ser.mp3]'], decks: [11] },
    { id: 6, noteType: 200, fields: ['2', 'ter [sound:ter-2.mp3]', 'to have', '', '[sound:ter.mp3]'], decks: [11] },
    { id: 7, noteType: 200, fields: ['3', 'ir', '', '', ''], decks: [11] },
    { id: 8, noteType: 999, fields: ['orphan', 'note'], decks: [10] },
  ],
};

describe('the preview', () => {
  const plan = ankiImportPlan(PACKAGE);

  test('decks with notes only, by title, with their note counts', () => {
    assert.deepEqual(plan.decks, [
      { id: 10, title: 'Português', notes: 4 },
      { id: 11, title: 'Português › Verbos', notes: 3 },
    ]);
  });

  const guesses = [
    // [note type, Portuguese field, meanings, audio field]
    ['Basic', 0, { 1: 'en' }, null],
    ['Vocab', 1, { 2: 'en', 3: 'de' }, 4],
  ];
  for (const [name, portugueseField, meanings, audioField] of guesses) {
    test(`${name}: the fields guessed from their names and content`, () => {
      const type = plan.noteTypes.find((candidate) => candidate.name === name);
      assert.deepEqual({ portugueseField: type.portugueseField, meanings: type.meanings, audioField: type.audioField },
        { portugueseField, meanings, audioField });
    });
  }

  test('a note type without notes and notes of an unknown type are left out', () => {
    assert.deepEqual(plan.noteTypes.map((type) => [type.name, type.notes]), [['Basic', 4], ['Vocab', 3]]);
  });

  test('a rank column is not taken for the Portuguese', () => {
    const ranked = ankiImportPlan({
      decks: [{ id: 1, path: ['Frequency'] }],
      noteTypes: [{ id: 5, name: 'Freq', fields: ['Field 1', 'Field 2', 'Field 3'] }],
      notes: ['casa', 'tempo', 'coisa', 'dia'].map((word, i) => ({ noteType: 5, fields: [String(i + 1), word, 'meaning ' + i], decks: [1] })),
    });
    assert.equal(ranked.noteTypes[0].portugueseField, 1);
  });
});

// A type's recordings field is found by its content, or by its name when few of its notes have a
// recording but the package holds theirs.
describe('the recordings field of a note type', () => {
  const notes = (sounds) => sounds.map((sound, i) => ({ id: i + 1, noteType: 1, fields: ['palavra ' + i, 'word ' + i, sound], decks: [1] }));
  const media = [{ name: 'casa.mp3', present: true, size: 5 }, { name: 'gone.mp3', present: false, size: 5 }];
  const few = ['[sound:casa.mp3]', '', '', '', ''];
  const cases = [
    // [name, third field's name, its contents, media, expected audio field]
    ['named "Audio", one note in five with a recording', 'Audio', few, media, 2],
    ['named "Áudio"', 'Áudio', few, media, 2],
    ['named "Ton"', 'Ton', few, media, 2],
    ['named "Son"', 'Son', few, media, 2],
    ['named "Suono"', 'Suono', few, media, 2],
    ['named "Sound file"', 'Sound file', few, media, 2],
    ['named "Pronunciation (PT)"', 'Pronunciation (PT)', few, media, 2],
    ['a name that only begins like one', 'Sonstiges', few, media, null],
    ['named so, but the package holds none of its recordings', 'Audio', ['[sound:gone.mp3]', '', '', '', ''], media, null],
    ['named so, without any [sound:…]', 'Audio', ['', '', '', '', ''], media, null],
    ['any name, most notes with a recording', 'Extra', ['[sound:casa.mp3]', '[sound:a.mp3]', '[sound:b.mp3]', '', ''], media, 2],
  ];
  for (const [label, fieldName, sounds, packageMedia, audioField] of cases) {
    test(label, () => {
      const plan = ankiImportPlan({
        decks: [{ id: 1, path: ['Deck'] }],
        noteTypes: [{ id: 1, name: 'Vocab', fields: ['Portuguese', 'English', fieldName] }],
        notes: notes(sounds),
        media: packageMedia,
      });
      assert.equal(plan.noteTypes[0].audioField, audioField);
    });
  }
});

// A cloze type keeps its sentence in one field: that is the Portuguese, read with its answers.
describe('a cloze note type', () => {
  const pkg = {
    decks: [{ id: 1, path: ['Frases'] }],
    noteTypes: [{ id: 9, name: 'Cloze', fields: ['Text', 'Back Extra'] }],
    notes: [
      { id: 1, noteType: 9, fields: ['Eu {{c1::falo}} português com a minha {{c2::família::who}} todos os dias.', 'falar: to speak'], decks: [1] },
      { id: 2, noteType: 9, fields: ['Ontem {{c1::fomos}} ao mercado comprar fruta e pão.', 'ir: to go'], decks: [1] },
      { id: 3, noteType: 9, fields: ['Ela {{c1::tem}} dois irmãos.', 'ter: to have'], decks: [1] },
    ],
  };
  const plan = ankiImportPlan(pkg);

  test('its text field is the Portuguese and the other field the meaning', () => {
    assert.deepEqual({ portugueseField: plan.noteTypes[0].portugueseField, meanings: plan.noteTypes[0].meanings },
      { portugueseField: 0, meanings: { 1: 'en' } });
  });

  test('its cards read as the learner reads them, the answers in place', () => {
    const { groups } = ankiImportCards(pkg, plan, { noteTypes: { 9: plan.noteTypes[0] }, decks: [1], merge: false });
    assert.deepEqual(groups[0].cards.map((card) => [card.key, card.meanings.en]), [
      ['Eu falo português com a minha família todos os dias.', 'falar: to speak'],
      ['Ontem fomos ao mercado comprar fruta e pão.', 'ir: to go'],
      ['Ela tem dois irmãos.', 'ter: to have'],
    ]);
  });
});

describe('the cards of an import', () => {
  const plan = ankiImportPlan(PACKAGE);
  const defaults = Object.fromEntries(plan.noteTypes.map((type) => [type.id, type]));

  test('sub-decks apart: one deck each, fields as plain text, duplicates and empty notes skipped', () => {
    const { groups, skipped } = ankiImportCards(PACKAGE, plan, { noteTypes: defaults, decks: [10, 11], merge: false });
    assert.deepEqual(groups.map((group) => group.title), ['Português', 'Português › Verbos']);
    assert.deepEqual(groups[0].cards, [
      { key: 'obrigado', meanings: { en: 'thank you' }, sounds: [], note: 1 },
      { key: 'bom dia', meanings: { en: 'good\nmorning' }, sounds: [], note: 2 },
    ]);
    assert.deepEqual(groups[1].cards, [
      { key: 'ser', meanings: { en: 'to be', de: 'sein' }, sounds: ['ser.mp3'], note: 5 },
      { key: 'ter', meanings: { en: 'to have' }, sounds: ['ter-2.mp3', 'ter.mp3'], note: 6 },
    ]);
    assert.deepEqual(skipped, { duplicate: 1, empty: 1, no_meaning: 1 });
  });

  test('a card keeps the first of its sounds that the package holds as a recording', () => {
    const pkg = { ...PACKAGE, media: [
      { name: 'ter-2.mp3', present: false, size: 10 },
      { name: 'ter.mp3', present: true, size: 10 },
      { name: 'ser.mp3', present: true, size: 10 },
      { name: 'ser.jpg', present: true, size: 10 },
      { name: 42, present: true },
    ] };
    const present = presentRecordings(pkg);
    assert.deepEqual([...present].sort(), ['ser.mp3', 'ter.mp3']);
    const result = ankiImportCards(pkg, plan, { noteTypes: defaults, decks: [10, 11], merge: false });
    assert.deepEqual(result.groups[1].cards.map((card) => cardRecordingName(card, present)), ['ser.mp3', 'ter.mp3']);
    assert.equal(cardRecordingName({ sounds: ['ser.jpg'] }, present), null);
    assert.equal(countCardsWithRecordings(result, present), 2);
    assert.equal(presentRecordings({}).size, 0);
  });

  test('merged: one deck of the given title; a text in two sub-decks is one card', () => {
    const pkg = { ...PACKAGE, notes: [...PACKAGE.notes, { noteType: 100, fields: ['ser', 'to be (again)'], decks: [10] }] };
    const { groups, skipped } = ankiImportCards(pkg, plan, { noteTypes: defaults, decks: [10, 11], merge: true, title: 'Anki' });
    assert.deepEqual(groups.map((group) => [group.title, group.cards.map((card) => card.key)]),
      [['Anki', ['obrigado', 'bom dia', 'ser', 'ter']]]);
    assert.equal(skipped.duplicate, 2);
  });

  test('only the chosen decks; a note type without a Portuguese field gives no cards', () => {
    const choices = { noteTypes: { ...defaults, 200: { portugueseField: -1, meanings: {} } }, decks: [11], merge: false };
    const { groups, skipped } = ankiImportCards(PACKAGE, plan, choices);
    assert.deepEqual(groups, []);
    assert.deepEqual(skipped, { no_field: 3 });
  });

  test('a meaning mapped onto the Portuguese field itself or to no language is ignored', () => {
    const choices = { noteTypes: { 100: { portugueseField: 0, meanings: { 0: 'de', 1: 'xx' } } }, decks: [10], merge: false };
    const { groups, skipped } = ankiImportCards(PACKAGE, plan, choices);
    assert.deepEqual(groups, []);
    assert.equal(skipped.no_meaning, 3);
  });

  test('hostile texts stay text and prototype names are cards like others', () => {
    const pkg = {
      decks: [{ id: 1, path: ['<img src=x onerror=alert(1)>'] }],
      noteTypes: [{ id: 2, name: 'Basic', fields: ['Front', 'Back'] }],
      notes: [
        { noteType: 2, fields: ['__proto__', 'a prototype'], decks: [1] },
        { noteType: 2, fields: ['<script>alert(1)</script>olá', '&lt;b&gt;'], decks: [1] },
      ],
    };
    const hostilePlan = ankiImportPlan(pkg);
    assert.equal(hostilePlan.decks[0].title, '<img src=x onerror=alert(1)>');
    const { groups } = ankiImportCards(pkg, hostilePlan, { noteTypes: { 2: hostilePlan.noteTypes[0] }, decks: [1], merge: false });
    assert.deepEqual(groups[0].cards.map((card) => [card.key, card.meanings.en]), [['__proto__', 'a prototype'], ['olá', '<b>']]);
  });
});

// Fields hold what the other trainer's editor writes: text with blocks, breaks and tables. Their
// words stay apart where a page would show them apart, and inline markup joins nothing.
describe('the text of a field with markup', () => {
  const cases = [
    ['a block that begins after text', 'el cabello<div>el pelo</div>', 'el cabello\nel pelo'],
    ['text after a block', '<div>el cabello</div>el pelo', 'el cabello\nel pelo'],
    ['blocks one after another', '<div>um</div><div>dois</div>', 'um\ndois'],
    ['paragraphs', 'antes<p>um</p><p>dois</p>depois', 'antes\num\ndois\ndepois'],
    ['a line break', 'um<br>dois<br/>três', 'um\ndois\ntrês'],
    ['a line break that ends its block adds no line', '<div>um<br></div><div>dois<br /></div>', 'um\ndois'],
    ['list items', 'cores:<ul><li>azul</li><li>verde</li></ul>', 'cores:\nazul\nverde'],
    ['table rows and cells', '<table><tr><td>casa</td><td>house</td></tr><tr><th>gato</th><td>cat</td></tr></table>',
      'casa house\ngato cat'],
    ['nested blocks', '<div><div>um</div><div><p>dois</p><blockquote>três</blockquote></div></div>', 'um\ndois\ntrês'],
    ['a heading', '<h2>Título</h2>texto', 'Título\ntexto'],
    ['inline tags join nothing', '<b>ca</b><i>s</i><span style="color: red">a</span> <a href="#">azul</a><font color=red>!</font>',
      'casa azul!'],
    ['more inline tags', 'o <u>ga</u><sub>t</sub><sup>o</sup> <strong>e</strong><em>m</em> <code>x</code>', 'o gato em x'],
  ];
  for (const [name, field, text] of cases) {
    test(name, () => assert.equal(fieldToText(field).text, text));
  }
});
