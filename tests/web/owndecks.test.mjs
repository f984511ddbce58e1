// The rules of own decks: ids, card checks, reading hand-edited documents, progress moves,
// sessions of a deleted deck, the meaning fallback and the search.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadModules } from '../support/load-scripts.mjs';

const ctx = await loadModules(['js/rules/own-decks.js', 'js/rules/app-data.js']);
const fn = (name) => ctx.run(name);
// Values from the VM context carry its own prototypes; compare them as plain JSON.
const plain = (value) => JSON.parse(JSON.stringify(value));
const SHIPPED = ['smalltalk', 'eu_pt_check', 'a1', 'test', 'compras', 'love', 'user_custom'];

describe('own deck ids', () => {
  for (const [id, accepted] of [
    ['own-k3v9q0x2ma', true],
    ['Verbos_2-B', true],
    ['a1', false], // a shipped deck
    ['user_custom', false],
    ['', false],
    ['own deck', false],
    ['own:10:flash', false], // would split a session key
    ['ação', false],
    ['../a1', false],
    ['__proto__', false],
    [42, false],
  ]) {
    test(`${JSON.stringify(id)} is ${accepted ? 'accepted' : 'refused'}`, () => {
      assert.equal(fn('isAcceptableOwnDeckId')(id, SHIPPED), accepted);
    });
  }

  test('made ids follow the documented pattern, are accepted and avoid taken ones', () => {
    const values = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.999, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5];
    const random = () => values.shift();
    const id = fn('makeOwnDeckId')(['own-aaaaaaaaaa'], random);
    assert.equal(id, 'own-9sssssssss');
    assert.match(id, /^own-[a-z0-9]{10}$/);
    assert.ok(fn('isAcceptableOwnDeckId')(id, SHIPPED));
  });
});

describe('checking a card the learner typed', () => {
  const validate = (text, meanings, others = []) => plain(fn('validateOwnCard')({ text, meanings }, others));
  const decomposed = 'Obrigado, avo\u0301'; // "ó" as o + combining acute

  for (const [name, text, meanings, others, expected] of [
    ['trimmed and stored in NFC', `  ${decomposed}\n`, { en: ' Thanks, grandma ' }, [],
      { key: 'Obrigado, avó', meanings: { en: 'Thanks, grandma' } }],
    ['meanings in de, en, fr, it order, empty ones left out', 'Sim', { it: 'Sì', de: 'Ja', fr: '  ' }, [],
      { key: 'Sim', meanings: { de: 'Ja', it: 'Sì' } }],
    ['empty text', '   ', { en: 'x' }, [], { error: 'empty' }],
    ['missing text', undefined, { en: 'x' }, [], { error: 'empty' }],
    ['duplicate once normalised', decomposed, { en: 'x' }, ['Obrigado, avó'], { error: 'duplicate' }],
    ['not a duplicate of a different case', 'sim', { en: 'yes' }, ['Sim'], { key: 'sim', meanings: { en: 'yes' } }],
    ['no meaning at all', 'Sim', { de: ' ', en: '' }, [], { error: 'no_meaning' }],
    ['500 characters is the most', 'á'.repeat(500), { en: 'x' }, [], { key: 'á'.repeat(500), meanings: { en: 'x' } }],
    ['501 characters is too long', 'a'.repeat(501), { en: 'x' }, [], { error: 'too_long' }],
    // Length counts characters, not UTF-16 units: 500 emoji are 1000 units.
    ['500 characters outside the BMP fit', '😀'.repeat(500), { en: 'x' }, [], { key: '😀'.repeat(500), meanings: { en: 'x' } }],
  ]) {
    test(name, () => assert.deepEqual(validate(text, meanings, others), expected));
  }

  // Characters that show nothing are blank at the ends, as spaces are; inside a text, and where
  // they finish the emoji before them, they stay.
  for (const [name, text, expected] of [
    ['zero-width spaces only', '\u200b\u200b', { error: 'empty' }],
    ['direction marks and isolates only', '\u200f\u200e\u2067\u2069\u061c', { error: 'empty' }],
    ['a word joiner, a byte-order mark and a Hangul filler', '\u2060\ufeff\u3164', { error: 'empty' }],
    ['a variation selector with nothing to select', ' \ufe0f\u200b', { error: 'empty' }],
    ['blanks around a word', '\u200b\u00a0Obrigado\u200d\u200f ', { key: 'Obrigado', meanings: { en: 'x' } }],
    ['a joiner inside a word stays', 'bem\u200dvindo', { key: 'bem\u200dvindo', meanings: { en: 'x' } }],
    ['an emoji keeps its selector', 'Amo \u2764\ufe0f\u200b', { key: 'Amo \u2764\ufe0f', meanings: { en: 'x' } }],
    ['a flag keeps its tags', '\u{1f3f4}\u{e0067}\u{e0062}\u{e0073}\u{e0063}\u{e0074}\u{e007f}',
      { key: '\u{1f3f4}\u{e0067}\u{e0062}\u{e0073}\u{e0063}\u{e0074}\u{e007f}', meanings: { en: 'x' } }],
  ]) {
    test(`invisible characters: ${name}`, () => assert.deepEqual(validate(text, { en: 'x' }), expected));
  }
  test('a meaning of only invisible characters is no meaning', () => {
    assert.deepEqual(validate('Sim', { en: '\u200b\u200e' }), { error: 'no_meaning' });
  });

  test('deck titles: trimmed, not empty, at most 500 characters', () => {
    const check = (text) => plain(fn('validateOwnDeckTitle')(text));
    assert.deepEqual(check('  Verbos  '), { title: 'Verbos' });
    assert.deepEqual(check(' \t'), { error: 'empty' });
    assert.deepEqual(check('x'.repeat(501)), { error: 'too_long' });
    assert.deepEqual(check('\u200b\u200f\u2066'), { error: 'empty' });
    assert.deepEqual(check('\u200f\u05e2\u05d1\u05e8\u05d9\u05ea\u200b'), { title: '\u05e2\u05d1\u05e8\u05d9\u05ea' });
  });

  test('lengths are counted in characters and stop past the limit', () => {
    const length = fn('ownTextLength');
    for (const [text, limit, expected] of [
      ['', undefined, 0],
      ['olá', undefined, 3],
      ['😀😀', undefined, 2],
      ['\ud83d', undefined, 1], // a lone surrogate is one character
      ['abcdef', 6, 6],
      ['abcdefg', 6, 7],
      ['😀'.repeat(10), 3, 4],
      ['x'.repeat(19 * 1024 * 1024), 500, 501],
    ]) {
      assert.equal(length(text, limit), expected, `${text.slice(0, 12)} up to ${limit}`);
    }
  });

  test('the start of a text, a character outside the BMP kept whole', () => {
    const start = fn('ownTextStart');
    assert.equal(start('abc', 5), 'abc');
    assert.equal(start('a😀bc', 2), 'a😀');
    assert.equal(start('😀😀😀', 2), '😀😀');
  });
});

describe('writing decks and cards', () => {
  test('a new deck is in the shipped format, titled in every language', () => {
    assert.deepEqual(plain(fn('newOwnDeckDocument')('Verbos', 3)), {
      _metadata: { titles: { de: 'Verbos', en: 'Verbos', fr: 'Verbos', it: 'Verbos' }, sort: 3 },
      items: {},
    });
  });

  test('a stored card has its meanings, then level and due time 0', () => {
    const card = fn('ownCardDocument')({ it: 'Sì', en: 'Yes' });
    assert.equal(JSON.stringify(card), '{"en":"Yes","it":"Sì","lvl":0,"next":0}');
  });

  test('a card brought with a recording names its file; a name that could leave the folder is dropped', () => {
    const make = fn('ownCardDocument');
    assert.equal(JSON.stringify(make({ en: 'Yes' }, 'sim-0a1b2c3d.ogg')), '{"en":"Yes","recording":"sim-0a1b2c3d.ogg","lvl":0,"next":0}');
    for (const name of ['../sim.mp3', 'a/b.mp3', 'sim.txt', '.mp3', '', 42, null]) {
      assert.equal(make({ en: 'Yes' }, name).recording, undefined, String(name));
    }
  });

  test('an edited card keeps its place; a new one goes last; unknown members stay', () => {
    const items = { A: { en: 'a' }, B: { en: 'b', extra: true }, C: { en: 'c' } };
    const put = fn('putOwnCard');
    assert.equal(JSON.stringify(put(items, 'B', 'B2', { en: 'b2' })), '{"A":{"en":"a"},"B2":{"en":"b2"},"C":{"en":"c"}}');
    assert.deepEqual(Object.keys(put(items, null, 'D', { en: 'd' })), ['A', 'B', 'C', 'D']);
    assert.deepEqual(plain(put(items, 'B', 'B', { en: 'new' })).B, { en: 'new' });
    assert.deepEqual(Object.keys(fn('removeOwnCard')(items, 'A')), ['B', 'C']);
    // A card text that names an object member stays a card.
    assert.deepEqual(Object.keys(put({}, null, '__proto__', { en: 'x' })), ['__proto__']);
  });

  test('the next sort value comes after every own deck', () => {
    assert.equal(fn('nextOwnDeckSort')([]), 0);
    assert.equal(fn('nextOwnDeckSort')([{ sort: 4 }, { sort: 1 }]), 5);
  });
});

describe('reading a stored document', () => {
  const read = (doc) => plain(fn('readOwnDecks')(doc, SHIPPED));

  test('good decks in document order with their cards; bad members named, not shown', () => {
    const doc = {
      'own-b': { _metadata: { titles: { en: 'B deck' }, sort: 2 }, items: { Sim: { de: 'Ja', en: 'Yes', recording: 'Sim-0a1b2c3d.mp3', lvl: 4, next: 9 }, Não: { fr: 'Non', recording: '../../app_data.json' } } },
      a1: { _metadata: { titles: { en: 'Mine' } }, items: {} }, // a shipped id
      'bad id!': { items: {} },
      'own-list': [],
      'own-items': { items: ['Sim'] },
      'own-a': { items: { Olá: { de: 42, en: { html: 1 }, it: 'Ciao' }, Nada: 'not a card', '': { en: 'empty key' } } },
      'own-bare': {},
    };
    assert.deepEqual(read(doc), {
      decks: [
        { id: 'own-b', titles: { en: 'B deck' }, sort: 2, cards: { Sim: { de: 'Ja', en: 'Yes' }, Não: { fr: 'Non' } }, recordings: { Sim: 'Sim-0a1b2c3d.mp3' } },
        { id: 'own-a', titles: {}, sort: 1, cards: { Olá: { it: 'Ciao' } }, recordings: {} },
        { id: 'own-bare', titles: {}, sort: 2, cards: {}, recordings: {} },
      ],
      rejected: ['a1', 'bad id!', 'own-list', 'own-items'],
    });
  });

  for (const [name, doc] of [['null', null], ['an array', [1]], ['a string', 'x']]) {
    test(`${name} holds no decks`, () => assert.deepEqual(read(doc), { decks: [], rejected: [] }));
  }

  test('markup in titles and cards stays text', () => {
    const markup = '<img src=x onerror="alert(1)">';
    const { decks } = read({ 'own-x': { _metadata: { titles: { de: markup } }, items: { [markup]: { de: markup } } } });
    assert.equal(fn('ownDeckTitle')(decks[0], 'fr'), markup);
    assert.deepEqual(Object.keys(decks[0].cards), [markup]);
  });

  test('a deck without a title shows its id', () => {
    assert.equal(fn('ownDeckTitle')({ id: 'own-x', titles: {} }, 'en'), 'own-x');
  });
});

describe('meaning fallback de, en, fr, it', () => {
  for (const [card, lang, expected] of [
    [{ de: 'Ja', en: 'Yes', fr: 'Oui', it: 'Sì' }, 'fr', 'Oui'],
    [{ it: 'Sì', fr: 'Oui', en: 'Yes' }, 'de', 'Yes'],
    [{ it: 'Sì', fr: 'Oui' }, 'en', 'Oui'],
    [{ it: 'Sì' }, 'de', 'Sì'],
    [{ de: '', it: 'Sì' }, 'de', 'Sì'],
    [{}, 'en', ''],
  ]) {
    test(`${JSON.stringify(card)} in ${lang} shows ${JSON.stringify(expected)}`, () => {
      assert.equal(fn('ownCardMeaning')(card, lang), expected);
    });
  }

  test('study items keep only the meanings the card has, at level 0', () => {
    // Filling the others in would hide which language the trainer shows.
    const items = plain(fn('ownDeckStudyItems')({ cards: { Sim: { fr: 'Oui', it: 'Sì', de: '' } } }));
    assert.deepEqual(items, { Sim: { fr: 'Oui', it: 'Sì', lvl: 0, next: 0 } });
  });

  test('a study item with a recording carries its path on the host', () => {
    const deck = { id: 'own-k3v9q0x2ma', cards: { Sim: { en: 'Yes' }, Não: { en: 'No' } }, recordings: { Sim: 'Sim-0a1b2c3d.mp3' } };
    assert.deepEqual(plain(fn('ownDeckStudyItems')(deck)), {
      Sim: { en: 'Yes', recording: 'media/own-k3v9q0x2ma/Sim-0a1b2c3d.mp3', lvl: 0, next: 0 },
      Não: { en: 'No', lvl: 0, next: 0 },
    });
  });
});

describe('progress and sessions', () => {
  test('a new text takes the old one\'s progress in both modes', () => {
    const data = {
      word_progress: { Velho: { lvl: 4, next: 1700 }, Outro: { lvl: 1, next: 2 } },
      word_progress_write: { Velho: { lvl: 2, next: 1800 } },
      vc_deck_order: { a1: 0 },
    };
    assert.equal(fn('moveCardProgress')(data, 'Velho', 'Novo', false), true);
    assert.deepEqual(plain(data), {
      word_progress: { Outro: { lvl: 1, next: 2 }, Novo: { lvl: 4, next: 1700 } },
      word_progress_write: { Novo: { lvl: 2, next: 1800 } },
      vc_deck_order: { a1: 0 },
    });
  });

  test('the old entry stays when another deck still holds the old text; the new text\'s own entry is replaced', () => {
    const data = { word_progress: { Velho: { lvl: 4, next: 1700 }, Novo: { lvl: 0, next: 5 } } };
    fn('moveCardProgress')(data, 'Velho', 'Novo', true);
    assert.deepEqual(plain(data), { word_progress: { Velho: { lvl: 4, next: 1700 }, Novo: { lvl: 4, next: 1700 } } });
  });

  test('nothing to move, or the same text, changes nothing', () => {
    const data = { word_progress: { Sim: { lvl: 1, next: 1 } } };
    assert.equal(fn('moveCardProgress')(data, 'Não', 'Nunca', false), false);
    assert.equal(fn('moveCardProgress')(data, 'Sim', 'Sim', false), false);
    assert.deepEqual(plain(data), { word_progress: { Sim: { lvl: 1, next: 1 } } });
  });

  test('deleting a deck removes its sessions of every size and mode, and only those', () => {
    const data = {
      'vc_session:own-a:10:flash': {}, 'vc_session:own-a:3:write': {},
      'vc_session:own-ab:10:flash': {}, 'vc_session:a1:10:flash': {},
      word_progress: { Sim: { lvl: 1, next: 1 } },
    };
    assert.equal(fn('removeDeckSessions')(data, 'own-a'), 2);
    assert.deepEqual(Object.keys(data), ['vc_session:own-ab:10:flash', 'vc_session:a1:10:flash', 'word_progress']);
  });
});

describe('searching a deck', () => {
  const cards = { 'Bom dia': { de: 'Guten Morgen', en: 'Good morning' }, Obrigada: { fr: 'Merci' }, 'AÇÚCAR': { it: 'Zucchero' } };
  const index = fn('ownCardSearchIndex')(cards);
  const keys = (query) => plain(fn('filterOwnCards')(index, query).map((entry) => entry.key));

  for (const [query, expected] of [
    ['', ['Bom dia', 'Obrigada', 'AÇÚCAR']],
    ['   ', ['Bom dia', 'Obrigada', 'AÇÚCAR']],
    ['dia', ['Bom dia']],
    ['MORGEN', ['Bom dia']], // a meaning, any case
    ['merci', ['Obrigada']],
    ['açúcar', ['AÇÚCAR']],
    ['ac\u0327u\u0301car', ['AÇÚCAR']], // typed decomposed
    ['zucc', ['AÇÚCAR']],
    ['xyz', []],
  ]) {
    test(`${JSON.stringify(query)} finds ${JSON.stringify(expected)}`, () => assert.deepEqual(keys(query), expected));
  }

  // Accents are ignored both ways, in the card's text and in its meanings.
  const accented = fn('ownCardSearchIndex')({ 'a chávena': { fr: 'la tasse' }, 'o cafe': { de: 'der Kaffee' } });
  for (const [query, expected] of [
    ['chavena', ['a chávena']],
    ['CHÁVENA', ['a chávena']],
    ['café', ['o cafe']],
    ['CAFE', ['o cafe']],
    ['tasse', ['a chávena']],
  ]) {
    test(`${JSON.stringify(query)} finds ${JSON.stringify(expected)}, accents aside`, () =>
      assert.deepEqual(plain(fn('filterOwnCards')(accented, query).map((entry) => entry.key)), expected));
  }
});
