// The shipped decks and verb table: catalogue, deck metadata, card inventory, card texts and
// translations, and the irregular verbs, exactly as the app relies on them.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { FLASHCARDS, WEB_ROOT, LANGUAGES, readJSON, readDeck, cardsOf } from './content.mjs';

const DECKS = [
  {
    id: 'smalltalk', catalogueTitle: 'Smalltalk Phrasen', sort: 1, cards: 50, info: false,
    titles: ['Smalltalk Phrasen', 'Small talk Phrases', 'Phrases de conversation', 'Frasi da conversazione'],
  },
  {
    id: 'eu_pt_check', catalogueTitle: 'Eu/PT Test', sort: 1, cards: 20, info: false,
    titles: ['Eu/PT Test', 'EU/PT Check', 'EU/PT Test', 'EU/PT Testi'],
  },
  {
    id: 'a1', catalogueTitle: 'A1 Wortschatz (Erweitert)', sort: 3, cards: 200, info: false,
    titles: ['A1 Wortschatz (Erweitert)', 'A1 Vocabulary (Extended)', 'Vocabulaire A1 (Étendu)', 'Vocabolario A1 (Esteso)'],
  },
  {
    id: 'test', catalogueTitle: 'test', sort: 4, cards: 2, info: false,
    titles: ['Test', 'Test', 'Test', 'Test'],
  },
  {
    id: 'compras', catalogueTitle: 'Einkaufen / Compras', sort: 5, cards: 51, info: true,
    titles: ['Einkaufen in Portugal', 'Shopping in Portugal', 'Faire les courses au Portugal', 'Fare la spesa in Portogallo'],
  },
  {
    id: 'love', catalogueTitle: 'Liebe & Beziehungen', sort: 7, cards: 58, info: true,
    titles: ['Liebe & Beziehungen', 'Love & Relationships', 'Amour & Relations', 'Amore & Relazioni'],
  },
  {
    id: 'user_custom', catalogueTitle: 'My Words', sort: -1, cards: 0, info: false, personal: true,
    titles: ['Meine Wörter', 'My Words', 'Mes Mots', 'Le Mie Parole'],
  },
];
const DECK_IDS = DECKS.map((d) => d.id);

const SHARED_TEXTS = ['Só tenho dinheiro.', 'Posso pagar com cartão?', 'A conta, por favor.'];
const DUE_CARD = { deck: 'eu_pt_check', text: 'Vou apanhar o comboio na Gare do Oriente.', next: 1780422357 };

describe('deck catalogue', () => {
  test('lists the seven decks in order with their fallback titles', () => {
    const catalogue = readJSON(path.join(FLASHCARDS, 'index.json'));
    assert.deepEqual(Object.keys(catalogue), ['decks']);
    assert.deepEqual(catalogue.decks.map((entry) => Object.keys(entry)), DECKS.map(() => ['file', 'title']));
    assert.deepEqual(catalogue.decks, DECKS.map((d) => ({ file: `${d.id}.json`, title: d.catalogueTitle })));
  });
});

describe('deck metadata', () => {
  for (const expected of DECKS) {
    test(expected.id, () => {
      const deck = readDeck(expected.id);
      assert.ok(deck, `data/flashcards/${expected.id}.json is missing`);
      assert.deepEqual(Object.keys(deck), ['_metadata', 'items']);
      const meta = deck._metadata;
      assert.deepEqual(Object.entries(meta.titles), LANGUAGES.map((lang, i) => [lang, expected.titles[i]]));
      assert.deepEqual(meta.languages, LANGUAGES);
      assert.equal(meta.sort, expected.sort);
      if (expected.personal) {
        assert.equal('last_opened' in meta, false, 'the personal deck has no last_opened');
      } else {
        assert.match(meta.last_opened, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/);
        assert.ok(!Number.isNaN(Date.parse(meta.last_opened)), 'last_opened is a real time');
      }
      const stats = Object.entries(meta.stats);
      if (stats.length) {
        assert.deepEqual(stats.map(([k]) => k), ['total_phrases', 'learned_count', 'total_levels_sum']);
        for (const [key, value] of stats) assert.ok(Number.isInteger(value) && value >= 0, `stats.${key}`);
      }
      assert.equal('info' in meta, expected.info, expected.info ? 'info is missing' : 'info is unexpected');
      assert.equal(Object.keys(deck.items).length, expected.cards);
    });
  }

  // The deck list shows these as HTML; they must be well-formed fragments in the house style.
  for (const id of DECKS.filter((d) => d.info).map((d) => d.id)) {
    test(`${id}: info is an HTML description per language`, () => {
      const info = readDeck(id)?._metadata?.info;
      assert.ok(info, `${id} has no info`);
      assert.deepEqual(Object.keys(info), LANGUAGES);
      for (const [lang, html] of Object.entries(info)) {
        assert.match(html, /<p>/, `${lang}: paragraphs`);
        assert.match(html, /<(b|strong)>/, `${lang}: bold text`);
        assert.match(html, /<ul>\s*<li>/, `${lang}: a bullet list`);
        assert.match(html, /&(#\d+|[a-z]+);/, `${lang}: a character entity`);
        assert.doesNotMatch(html, /<(script|style|img|iframe)|\son\w+=/i, `${lang}: nothing active`);
        const stack = [];
        for (const [, closing, tag] of html.matchAll(/<(\/?)([a-z]+)[^>]*>/g)) {
          if (tag === 'br') continue;
          if (!closing) stack.push(tag);
          else assert.equal(stack.pop(), tag, `${lang}: </${tag}> closes what it opened`);
        }
        assert.deepEqual(stack, [], `${lang}: every element is closed`);
      }
    });
  }
});

describe('cards', () => {
  const cards = cardsOf(DECK_IDS);

  test('381 cards with 378 distinct texts; only the three shopping phrases are shared', () => {
    assert.equal(cards.length, 381);
    const decksOf = new Map();
    for (const [id, text] of cards) decksOf.set(text, [...(decksOf.get(text) ?? []), id]);
    assert.equal(decksOf.size, 378);
    const shared = [...decksOf].filter(([, ids]) => ids.length > 1);
    assert.deepEqual(
      Object.fromEntries(shared),
      Object.fromEntries(SHARED_TEXTS.map((text) => [text, ['smalltalk', 'compras']])),
    );
  });

  test('every card has four translations, level 0 and never-studied, but for one due card', () => {
    const faults = [];
    for (const [id, text, card] of cards) {
      const keys = Object.keys(card).sort();
      if (keys.join() !== 'de,en,fr,it,lvl,next') faults.push(`${id} "${text}": members ${keys}`);
      for (const lang of LANGUAGES) {
        const value = card[lang];
        if (typeof value !== 'string' || !value.trim() || value !== value.trim()) {
          faults.push(`${id} "${text}": ${lang} ${JSON.stringify(value)}`);
        }
      }
      const next = id === DUE_CARD.deck && text === DUE_CARD.text ? DUE_CARD.next : 0;
      if (card.lvl !== 0 || card.next !== next) faults.push(`${id} "${text}": lvl ${card.lvl} next ${card.next}`);
    }
    assert.deepEqual(faults, []);
    assert.ok(cards.some(([id, text]) => id === DUE_CARD.deck && text === DUE_CARD.text), 'the due card exists');
  });

  test('card texts use letters, spaces and - ? . , ! only, in NFC, without stray spaces', () => {
    const faults = cards
      .map(([id, text]) => [id, text])
      .filter(([, text]) => !/^[\p{L}\-?.,! ]+$/u.test(text) || text !== text.normalize('NFC')
        || /^ | $|  /.test(text) || !/\p{L}/u.test(text))
      .map(([id, text]) => `${id}: ${JSON.stringify(text)}`);
    assert.deepEqual(faults, []);
  });

  test('translations are in NFC', () => {
    const faults = [];
    for (const [id, text, card] of cards) {
      for (const lang of LANGUAGES) {
        if (typeof card[lang] === 'string' && card[lang] !== card[lang].normalize('NFC')) {
          faults.push(`${id} "${text}" ${lang}`);
        }
      }
    }
    assert.deepEqual(faults, []);
  });

  // Texts that the app's behaviour is described with; those with a recording must live in a
  // recorded deck.
  const EXAMPLES = [
    ['A conta, por favor.', ['smalltalk']],
    ['Chamo-me Pedro.', ['smalltalk', 'eu_pt_check', 'a1']],
    ['A carrinha da recolha do lixo passa muito cedo.', ['smalltalk', 'eu_pt_check', 'a1']],
    ['É perto daqui?', ['smalltalk', 'eu_pt_check', 'a1']],
    ['Farmácia', ['smalltalk', 'eu_pt_check', 'a1']],
    ['Açúcar', ['smalltalk', 'eu_pt_check', 'a1']],
    ['Olá', DECK_IDS],
    ['Sou da Alemanha.', DECK_IDS],
    ['Está aberto ao domingo?', DECK_IDS],
    ['Estou à procura de...', DECK_IDS],
    [DUE_CARD.text, [DUE_CARD.deck]],
    ...SHARED_TEXTS.map((text) => [text, ['compras']]),
  ];
  for (const [text, decks] of EXAMPLES) {
    test(`"${text}" is in ${decks.length === DECK_IDS.length ? 'a deck' : decks.join(' or ')}`, () => {
      assert.ok(cards.some(([id, t]) => t === text && decks.includes(id)));
    });
  }
});

describe('irregular verbs', () => {
  const PERSONS = ['eu', 'tu', 'ele_ela_voce', 'nos', 'voces_eles_elas'];
  // infinitive, en, de, fr, it, present, preterite
  const VERBS = [
    ['ser', 'to be (permanent)', 'sein (dauerhaft)', 'être (permanent)', 'essere (permanente)',
      'sou, és, é, somos, são', 'fui, foste, foi, fomos, foram'],
    ['estar', 'to be (temporary/location)', 'sein (vorübergehend/Ort)', 'être (temporaire/lieu)', 'essere (temporaneo/luogo)',
      'estou, estás, está, estamos, estão', 'estive, estiveste, esteve, estivemos, estiveram'],
    ['ter', 'to have', 'haben', 'avoir', 'avere',
      'tenho, tens, tem, temos, têm', 'tive, tiveste, teve, tivemos, tiveram'],
    ['fazer', 'to do / make', 'machen / tun', 'faire', 'fare',
      'faço, fazes, faz, fazemos, fazem', 'fiz, fizeste, fez, fizemos, fizeram'],
    ['ir', 'to go', 'gehen / fahren', 'aller', 'andare',
      'vou, vais, vai, vamos, vão', 'fui, foste, foi, fomos, foram'],
    ['poder', 'to be able to / can', 'können / dürfen', 'pouvoir', 'potere',
      'posso, podes, pode, podemos, podem', 'pude, pudeste, pôde, pudemos, puderam'],
    ['dizer', 'to say / tell', 'sagen', 'dire', 'dire',
      'digo, dizes, diz, dizemos, dizem', 'disse, disseste, disse, dissemos, disseram'],
    ['querer', 'to want', 'wollen', 'vouloir', 'volere',
      'quero, queres, quer, queremos, querem', 'quis, quiseste, quis, quisemos, quiseram'],
    ['trazer', 'to bring', 'bringen', 'apporter', 'portare',
      'trago, trazes, traz, trazemos, trazem', 'trouxe, trouxeste, trouxe, trouxemos, trouxeram'],
    ['ver', 'to see', 'sehen', 'voir', 'vedere',
      'vejo, vês, vê, vemos, veem', 'vi, viste, viu, vimos, viram'],
  ];
  const forms = (list) => Object.fromEntries(list.split(', ').map((form, i) => [PERSONS[i], form]));

  test('the ten verbs, in order, with their meanings and forms', () => {
    const table = readJSON(path.join(WEB_ROOT, 'data/verbs.json'));
    assert.deepEqual(Object.keys(table), ['irregular_verbs']);
    const expected = VERBS.map(([infinitiv, en, de, fr, it, present, preterito]) => ({
      infinitiv, translations: { en, de, fr, it }, present: forms(present), preterito: forms(preterito),
    }));
    assert.deepEqual(table.irregular_verbs.map((v) => v.infinitiv), expected.map((v) => v.infinitiv));
    assert.deepEqual(table.irregular_verbs, expected);
    for (const verb of table.irregular_verbs) {
      assert.deepEqual(Object.keys(verb.present), PERSONS, `${verb.infinitiv}: person order`);
      assert.deepEqual(Object.keys(verb.preterito), PERSONS, `${verb.infinitiv}: person order`);
    }
  });
});
