// Explaining a wrong typed answer: the letter-by-letter difference, the near-miss kinds, and the
// finish screen's summary of a session.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadModules } from '../support/load-scripts.mjs';

const { run } = await loadModules(['js/rules/letter-diff.js', 'js/rules/session-summary.js']);
const plain = (value) => JSON.parse(JSON.stringify(value));

// A diff written compactly: "=" same, "~" wrong, "-" missing, "+" extra, "." ignored; each part
// as kind, typed and expected text.
const compact = (parts) => parts.map((part) => ({ same: '=', wrong: '~', missing: '-', extra: '+', ignored: '.' })[part.kind]
  + part.typed + '|' + part.expected);

describe('letter by letter', () => {
  const cases = [
    ['two spaces where one belongs', 'Por  favor', 'Por favor.', ['=Por |Por ', '+ |', '=favor|favor', '.|.']],
    ['an accent left out, the case forgiven', 'ola', 'Olá', ['=ol|Ol', '~a|á']],
    ['an accent typed as a combining mark is one letter', 'Ola\u0301', 'Olá', ['=Olá|Olá']],
    ['a hyphen typed as a space', 'chamo me pedro', 'Chamo-me Pedro.', ['=chamo|Chamo', '~ |-', '=me pedro|me Pedro', '.|.']],
    ['a letter missing, the comma forgiven', 'a conta por favr', 'A conta, por favor.',
      ['=a conta|A conta', '.|,', '= por fav| por fav', '-|o', '=r|r', '.|.']],
    ['a space missing', 'bomdia', 'Bom dia', ['=bom|Bom', '-| ', '=dia|dia']],
    ['a letter too many', 'obrrigado', 'Obrigado.', ['=obr|Obr', '+r|', '=igado|igado', '.|.']],
    ['a wrong ending', 'obrigada', 'Obrigado.', ['=obrigad|Obrigad', '~a|o', '.|.']],
    ['outer white space and added punctuation are no difference', '  olá!! ', 'Olá', ['.  |', '=olá|Olá', '.!! |']],
    ['nothing typed', '', 'Olá', ['-|Olá']],
    ['nothing alike', 'xyz', 'Olá', ['~xyz|Olá']],
  ];
  for (const [name, typed, expected, parts] of cases) {
    test(name, () => {
      const diff = run('letterDiff')(typed, expected);
      assert.deepEqual(compact(plain(diff)), parts);
      // Read back, each side gives its own text (in form C): nothing is lost or made up.
      assert.equal(diff.map((part) => part.typed).join(''), typed.normalize('NFC'));
      assert.equal(diff.map((part) => part.expected).join(''), expected.normalize('NFC'));
    });
  }

  test('only wrong, missing and extra letters are counted differences', () => {
    const counted = run('countedDifferences')(run('letterDiff')('a conta por favr', 'A conta, por favor.'));
    assert.deepEqual(plain(counted), [{ kind: 'missing', typed: '', expected: 'o' }]);
  });
});

describe('near misses', () => {
  const cases = [
    // typed, expected, kind
    ['ola', 'Olá', 'accents'],
    ['esta', 'está', 'accents'],
    ['avo', 'avô', 'accents'],
    ['avó', 'avô', 'accents'],
    ['estou a procura de', 'Estou à procura de...', 'accents'],
    ['OLA', 'Olá', 'accents'],
    ['coracao', 'coração', 'accents'],
    ['bom dia', 'Bom dia', 'case'],
    ['olá!', 'Olá', 'case'],
    ['chamo me pedro', 'Chamo-me Pedro.', 'hyphens'],
    ['guarda chuva', 'guarda-chuva', 'hyphens'],
    ['por  favor', 'Por favor.', 'spaces'],
    ['bomdia', 'Bom dia', 'spaces'],
    ['a conta,por favor', 'A conta, por favor.', 'spaces'],
    // More than one kind, or a typing error: no near miss.
    ['bomdía', 'Bom dia', null],
    ['obrigada', 'Obrigado.', null],
    ['chamo me  pedro', 'Chamo-me Pedro.', null],
    ['', 'Olá', null],
    ['Olá', 'Olá', null],
  ];
  for (const [typed, expected, kind] of cases) {
    test(`${JSON.stringify(typed)} for ${JSON.stringify(expected)}: ${kind}`, () => {
      assert.equal(run('nearMissKind')(typed, expected), kind);
    });
  }
});

describe('session summary', () => {
  test('counts right and wrong answers and lists each missed card once with its last typed text', () => {
    const answers = [
      { key: 'Olá', right: false, typed: 'ola' },
      { key: 'Bom dia', right: true, typed: 'bom dia' },
      { key: 'Olá', right: false, typed: 'olà' },
      { key: 'Obrigado.', right: false },
      { key: 'Olá', right: true, typed: 'olá' },
    ];
    assert.deepEqual(plain(run('answerSummary')(answers)), {
      right: 2,
      wrong: 3,
      missed: [{ key: 'Olá', typed: 'olà' }, { key: 'Obrigado.', typed: null }],
    });
    assert.deepEqual(plain(run('answerSummary')(undefined)), { right: 0, wrong: 0, missed: [] });
  });

  const NOW = 1_700_000_000;
  const distances = [
    // seconds from now, unit, value
    [-5, 'now', 0],
    [0, 'now', 0],
    [20, 'minute', 1],
    [60, 'minute', 1],
    [600, 'minute', 10],
    [3569, 'minute', 59],
    [3599, 'hour', 1],
    [3600, 'hour', 1],
    [84000, 'hour', 23],
    [86399, 'day', 1],
    [86400, 'day', 1],
    [345600, 'day', 4],
    [1209600, 'day', 14],
  ];
  for (const [offset, unit, value] of distances) {
    test(`due in ${offset} s reads as ${value} ${unit}`, () => {
      assert.deepEqual(plain(run('dueDistance')(NOW + offset, NOW)), { unit, value });
    });
  }

  test('groups the cards by when they come due, soonest first, and leaves out keys the deck lacks', () => {
    const items = {
      a: { next: NOW + 86400 }, b: { next: NOW + 60 }, c: { next: NOW + 61 }, d: { next: NOW - 3 },
      e: { next: NOW + 345600 }, f: { next: 0 },
    };
    const schedule = run('dueSchedule')(items, ['a', 'b', 'c', 'd', 'e', 'f', 'gone', 'b'], NOW, 3);
    assert.deepEqual(plain(schedule), [
      { unit: 'now', value: 0, count: 2 },
      { unit: 'minute', value: 1, count: 2 },
      { unit: 'day', value: 1, count: 1 },
    ]);
  });
});
