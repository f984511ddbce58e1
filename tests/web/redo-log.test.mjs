// The journal's rules: lines as written, replay of the journals a crash, a second write, a
// checkpoint or a newer app leave behind, changes keyed by any learner text, and the depth check.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  applyChanges, encodeChange, encodeChanges, encodeCheckpoint, parseRedoLog, shouldCheckpoint, textNestsTooDeep,
  MAX_DOCUMENT_DEPTH,
} from '../../web/js/rules/redo-log.js';

const line = (seq, path, value, doc = 'app_data.json') => encodeChange({ seq, doc, path, value });
const journal = (...lines) => lines.map((l) => `${l}\n`).join('');
const seqs = (parsed) => parsed.changes.map((c) => c.seq);

test('a change is one compact line that reads back as the same change', () => {
  const text = line(42, ['flash', 'Bom dia'], { lvl: 3, next: 1765965600 });
  assert.equal(text, '{"v":1,"seq":42,"doc":"app_data.json","path":["flash","Bom dia"],"value":{"lvl":3,"next":1765965600}}');
  assert.deepEqual(parseRedoLog(`${text}\n`).changes,
    [{ seq: 42, doc: 'app_data.json', path: ['flash', 'Bom dia'], value: { lvl: 3, next: 1765965600 } }]);
  assert.equal(line(43, ['sessions', 'a1'], undefined),
    '{"v":1,"seq":43,"doc":"app_data.json","path":["sessions","a1"],"delete":true}');
});

test('a change of several paths is one line that lands whole or not at all', () => {
  const parts = [{ path: ['flash', 'Olá'], value: { lvl: 2, next: 9 } }, { path: ['vc_session:a1'], value: undefined }];
  const text = encodeChanges({ seq: 7, doc: 'app_data.json', parts });
  assert.equal(text, '{"v":2,"seq":7,"doc":"app_data.json","parts":[{"path":["flash","Olá"],"value":{"lvl":2,"next":9}},{"path":["vc_session:a1"],"delete":true}]}');
  // A single part is written as before, readable by versions that know only one path per line.
  assert.equal(encodeChanges({ seq: 7, doc: 'app_data.json', parts: parts.slice(0, 1) }), line(7, ['flash', 'Olá'], { lvl: 2, next: 9 }));
  const start = () => new Map([['app_data.json', { flash: {}, 'vc_session:a1': { cardIds: [] } }]]);
  for (const [what, log, expected] of [
    ['whole', journal(text), { flash: { Olá: { lvl: 2, next: 9 } } }],
    ['cut short by a crash', text.slice(0, text.length - 5), { flash: {}, 'vc_session:a1': { cardIds: [] } }],
    ['with a part that is no change', journal(text.replace('"delete":true', '"remove":1')), { flash: {}, 'vc_session:a1': { cardIds: [] } }],
  ]) {
    const parsed = parseRedoLog(log);
    assert.equal(parsed.refused, null, what);
    assert.deepEqual(applyChanges(start(), parsed.changes).get('app_data.json'), expected, what);
    assert.equal(parsed.nextSeq, parsed.changes.length ? 8 : 1, what);
  }
  assert.throws(() => encodeChanges({ seq: 7, doc: 'app_data.json', parts: [] }), TypeError);
  assert.throws(() => encodeChanges({ seq: 7, doc: 'app_data.json', parts: [...parts, { path: [{}], value: 1 }] }), TypeError);
});

test('changes that could not be replayed are refused when encoded', () => {
  for (const [what, change] of [
    ['seq 0', { seq: 0, doc: 'app_data.json', path: [] , value: 1 }],
    ['a fraction', { seq: 1.5, doc: 'app_data.json', path: [], value: 1 }],
    ['a folder in the name', { seq: 1, doc: '../app_data.json', path: [], value: 1 }],
    ['a hidden name', { seq: 1, doc: '.store_transaction.json', path: [], value: 1 }],
    ['a path of objects', { seq: 1, doc: 'app_data.json', path: [{}], value: 1 }],
    ['a negative index', { seq: 1, doc: 'app_data.json', path: [-1], value: 1 }],
  ]) {
    assert.throws(() => encodeChange(change), TypeError, what);
  }
});

// The replay cases: what a crash, a repeated append, a checkpoint or another version leaves.
const a = line(5, ['flash', 'a'], { lvl: 1, next: 0 });
const b = line(6, ['flash', 'b'], { lvl: 2, next: 0 });
const c = line(7, ['flash', 'a'], { lvl: 2, next: 0 });
const newer = '{"v":3,"seq":8,"doc":"app_data.json","ops":[["set",["flash","c"],1]]}';
const replayCases = [
  { name: 'a journal without a checkpoint replays every line', text: journal(a, b),
    checkpoint: 0, seqs: [5, 6], skipped: [], older: 0, nextSeq: 7 },
  { name: 'a torn last line is skipped, the lines before it replayed', text: journal(a, b) + c.slice(0, 30),
    checkpoint: 0, seqs: [5, 6], skipped: [{ line: 3, reason: 'cut short' }], older: 0, nextSeq: 7 },
  { name: 'a torn line that a later append ended is skipped in the middle',
    text: `${a}\n${b.slice(0, 20)}\n${c}\n`,
    checkpoint: 0, seqs: [5, 7], skipped: [{ line: 2, reason: 'not JSON' }], older: 0, nextSeq: 8 },
  { name: 'a change of several paths with one unreadable part is skipped whole, never half replayed',
    text: journal(a, '{"v":2,"seq":8,"doc":"app_data.json","parts":[{"path":["x"],"value":1},{"path":["y"]}]}',
      '{"v":2,"seq":9,"doc":"app_data.json","parts":[]}', b),
    checkpoint: 0, seqs: [5, 6], skipped: [{ line: 2, reason: 'not a change' }, { line: 3, reason: 'not a change' }],
    older: 0, nextSeq: 7 },
  { name: 'a line written twice is replayed once', text: journal(a, b, b),
    checkpoint: 0, seqs: [5, 6], skipped: [], older: 0, nextSeq: 7 },
  { name: 'lines older than the checkpoint are not replayed', text: encodeCheckpoint(6, [a, b, c]),
    checkpoint: 6, seqs: [7], skipped: [], older: 2, nextSeq: 8 },
  { name: 'a checkpoint newer than the journal replays nothing and numbers on after it',
    text: encodeCheckpoint(40, [a, b]), checkpoint: 40, seqs: [], skipped: [], older: 2, nextSeq: 41 },
  { name: 'lines out of order replay by their numbers', text: journal(c, a, b),
    checkpoint: 0, seqs: [5, 6, 7], skipped: [], older: 0, nextSeq: 8 },
  { name: 'a checkpoint header after a change is not a checkpoint', text: journal(a, '{"v":1,"checkpoint":9}', b),
    checkpoint: 0, seqs: [5, 6], skipped: [{ line: 2, reason: 'not a checkpoint at the start' }], older: 0, nextSeq: 7 },
  { name: 'lines of another shape are skipped, the others kept',
    text: journal(a, '[1,2]', '{"v":1,"seq":-3,"doc":"app_data.json","path":[],"value":1}',
      '{"v":1,"seq":9,"doc":"../x","path":[],"value":1}', '{"v":1,"seq":9,"doc":"app_data.json","path":["x"]}', b),
    checkpoint: 0, seqs: [5, 6],
    skipped: [{ line: 2, reason: 'not a journal line' }, { line: 3, reason: 'not a change' },
      { line: 4, reason: 'not a change' }, { line: 5, reason: 'not a change' }],
    older: 0, nextSeq: 7 },
  { name: 'the same number with another change keeps the first', text: journal(a, line(5, ['flash', 'z'], 1)),
    checkpoint: 0, seqs: [5], skipped: [{ line: 2, reason: 'another change with the same number' }], older: 0, nextSeq: 6 },
  { name: 'an empty journal', text: '', checkpoint: 0, seqs: [], skipped: [], older: 0, nextSeq: 1 },
];

for (const expected of replayCases) {
  test(`replay: ${expected.name}`, () => {
    const parsed = parseRedoLog(expected.text);
    assert.equal(parsed.refused, null);
    assert.equal(parsed.checkpoint, expected.checkpoint);
    assert.deepEqual(seqs(parsed), expected.seqs);
    assert.deepEqual(parsed.skipped, expected.skipped);
    assert.equal(parsed.older, expected.older);
    assert.equal(parsed.nextSeq, expected.nextSeq);
  });
}

test('replay: a journal from a newer format is refused whole with a message, nothing replayed', () => {
  for (const text of [journal(a, b, newer, c), journal('{"v":3,"checkpoint":3}', a)]) {
    const parsed = parseRedoLog(text);
    assert.deepEqual(parsed.changes, []);
    assert.equal(parsed.refused.version, 3);
    assert.match(parsed.refused.message, /format 3.*kept unchanged and not replayed/);
  }
  assert.equal(parseRedoLog(journal(a, b, newer, c)).refused.line, 3);
});

test('replaying the same journal twice gives the same documents as once', () => {
  const parsed = parseRedoLog(journal(a, b, c, line(8, ['flash', 'b'], undefined)));
  const once = applyChanges(new Map([['app_data.json', { flash: {}, write: {} }]]), parsed.changes);
  const twice = applyChanges(applyChanges(new Map([['app_data.json', { flash: {}, write: {} }]]), parsed.changes),
    parsed.changes);
  assert.deepEqual(once, twice);
  assert.deepEqual(once.get('app_data.json'), { flash: { a: { lvl: 2, next: 0 } }, write: {} });
});

test('learner texts that name prototype members are stored as plain members', () => {
  const keys = ['__proto__', 'constructor', 'hasOwnProperty', 'toString', 'valueOf'];
  const docs = new Map([['app_data.json', JSON.parse('{"flash":{"__proto__":{"lvl":1,"next":0}}}')]]);
  applyChanges(docs, keys.map((key, i) => ({ seq: i + 1, doc: 'app_data.json', path: ['flash', key], value: { lvl: i + 2, next: 0 } })));
  applyChanges(docs, [{ seq: 9, doc: 'app_data.json', path: ['__proto__', 'polluted'], value: true }]);
  const written = JSON.parse(JSON.stringify(docs.get('app_data.json')));
  assert.deepEqual(Object.keys(written.flash), keys);
  assert.deepEqual(Object.getOwnPropertyDescriptor(written.flash, '__proto__').value, { lvl: 2, next: 0 });
  assert.equal(Object.getPrototypeOf(docs.get('app_data.json').flash), Object.prototype);
  assert.equal({}.polluted, undefined);
  assert.equal(Object.prototype.hasOwnProperty.call(docs.get('app_data.json'), '__proto__'), true);
  // Removing them removes the member, not the prototype.
  applyChanges(docs, [{ seq: 10, doc: 'app_data.json', path: ['flash', '__proto__'], remove: true }]);
  assert.equal(Object.hasOwn(docs.get('app_data.json').flash, '__proto__'), false);
  assert.equal(typeof docs.get('app_data.json').flash.hasOwnProperty, 'object');
});

test('a change makes the containers its path needs and replaces what cannot hold it', () => {
  const docs = new Map([['app_data.json', { flash: 'damaged', list: [1, 2] }]]);
  applyChanges(docs, [
    { seq: 1, doc: 'app_data.json', path: ['flash', 'a', 'lvl'], value: 1 },
    { seq: 2, doc: 'app_data.json', path: ['list', 1], value: 9 },
    { seq: 3, doc: 'app_data.json', path: ['list', 0], remove: true },
    { seq: 4, doc: 'user_custom.json', path: [0], value: 'olá' },
    { seq: 5, doc: 'user_decks.json', path: [], value: { 'own-x': {} } },
    { seq: 6, doc: 'user_decks.json', path: [], remove: true },
  ]);
  assert.deepEqual(Object.fromEntries(docs), {
    'app_data.json': { flash: { a: { lvl: 1 } }, list: [1, 9] },
    'user_custom.json': ['olá'],
  });
});

test('a checkpoint is due after the set number of changes', () => {
  assert.deepEqual([0, 499, 500, 501].map((n) => shouldCheckpoint(n)), [false, false, true, true]);
  assert.equal(shouldCheckpoint(3, 3), true);
});

test('documents nested deeper than the limit are too deep to write, told from their text', () => {
  const nested = (depth, open = '{"x":', close = '}') => open.repeat(depth) + '0' + close.repeat(depth);
  const cases = [
    [nested(MAX_DOCUMENT_DEPTH), false],
    [nested(MAX_DOCUMENT_DEPTH + 1), true],
    [nested(MAX_DOCUMENT_DEPTH + 1, '[', ']'), true],
    [nested(100000), true],
    // brackets and escaped quotes inside strings are text, not nesting
    [JSON.stringify({ a: '[[[[{{{{', b: 'say \\"[[[" now', c: ['\\'], d: { e: '"}}}}' } }), false],
    [JSON.stringify({ wide: Array.from({ length: 10000 }, (_, i) => ({ i })) }), false],
    ['null', false], ['"text"', false], ['[]', false], ['{}', false],
  ];
  for (const [text, tooDeep] of cases) assert.equal(textNestsTooDeep(text), tooDeep, text.slice(0, 40));
  assert.equal(textNestsTooDeep(JSON.stringify({ a: { b: [1] } }), 2), true);
  assert.equal(textNestsTooDeep(JSON.stringify({ a: '{"b":{"c":[1]}}' }), 2), false);
});
