// What the page asks the host to copy of own decks' recordings, and when: this device's files are
// offered once, a file another device has not offered yet is asked for again at every look until
// it is there, a file that cannot be taken is reported once, and a deck deleted on any device
// takes its recordings out of both folders.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadModules } from '../support/load-scripts.mjs';
import { buildSyncedState, makeEntry } from '../../web/js/rules/sync-merge.js';

const rules = { answerRule: ({ level, at }) => ({ level, next: at }) };
const T0 = Date.UTC(2026, 11, 14, 10, 0, 0);

function stateOf(operations) {
  return buildSyncedState(operations.map(([device, operation], index) => makeEntry({
    clock: { t: T0 + index, c: 0 }, device, seq: index + 1, ...operation,
  })), rules);
}

const kitchen = [
  ['dev-own', { op: 'deck.create', deck: 'own-a', titles: { en: 'Kitchen' } }],
  ['dev-own', { op: 'card.put', deck: 'own-a', card: 'a colher', meanings: {}, recording: 'colher-1.mp3' }],
  ['dev-other', { op: 'card.put', deck: 'own-a', card: 'o garfo', meanings: {}, recording: 'garfo-1.wav' }],
];

// The host as the page sees it: the data folder's files, and those other devices have offered.
function fakeHost({ data = [], offered = [], refused = {} } = {}) {
  const host = { data: new Set(data), offered: new Set(offered), shared: new Set(), calls: [] };
  host.invoke = async (command, args) => {
    host.calls.push([command, args.deck, args.names === undefined ? null : args.names.split('\n')]);
    const keys = (args.names || '').split('\n').map((name) => [name, `${args.deck}/${name}`]);
    const reply = { done: [], missing: [], failed: {} };
    if (command === 'sync_share_recordings') {
      for (const [name, key] of keys) {
        if (host.data.has(key)) host.shared.add(key);
        (host.data.has(key) ? reply.done : reply.missing).push(name);
      }
    } else if (command === 'sync_fetch_recordings') {
      for (const [name, key] of keys) {
        if (refused[key]) {
          reply.failed[name] = refused[key];
        } else if (host.data.has(key) || host.offered.has(key)) {
          host.data.add(key);
          reply.done.push(name);
        } else {
          reply.missing.push(name);
        }
      }
    } else if (command === 'sync_remove_recordings') {
      for (const key of host.shared) if (key.startsWith(args.deck + '/')) host.shared.delete(key);
      return null;
    } else if (command === 'remove_deck_media') {
      for (const key of host.data) if (key.startsWith(args.deck + '/')) host.data.delete(key);
      return null;
    } else {
      throw `Command ${command} not found`;
    }
    return JSON.stringify(reply);
  };
  host.request = (command, args) => host.invoke(command, args);
  return host;
}

async function load(host) {
  const ctx = await loadModules(['js/platform/sync-recordings.js'], { CommandBridge: { invoke: host.invoke, request: host.request } });
  return { follow: ctx.run('followRecordings'), removeGone: ctx.run('removeGoneDeckRecordings'), logs: ctx.logs };
}

const errorsOf = (logs) => logs.filter(([kind]) => kind === 'error').map(([, args]) => args.join(' '));

describe('following the recordings of a merged state', () => {
  test('own files are offered once; another device\'s file is asked for at every look until it is there', async () => {
    const host = fakeHost({ data: ['own-a/colher-1.mp3'] });
    const { follow } = await load(host);
    const run = {};
    const state = stateOf(kitchen);

    await follow(host.invoke, run, state, 'dev-own');
    assert.deepEqual(host.calls, [
      ['sync_share_recordings', 'own-a', ['colher-1.mp3']],
      ['sync_fetch_recordings', 'own-a', ['garfo-1.wav']],
    ], 'a file the data folder holds already is known to be there once offered');
    assert.deepEqual([...host.shared], ['own-a/colher-1.mp3']);

    host.calls = [];
    await follow(host.invoke, run, state, 'dev-own');
    assert.deepEqual(host.calls, [['sync_fetch_recordings', 'own-a', ['garfo-1.wav']]], 'still on its way: asked again');

    host.offered.add('own-a/garfo-1.wav');
    await follow(host.invoke, run, state, 'dev-own');
    assert.ok(host.data.has('own-a/garfo-1.wav'));
    host.calls = [];
    await follow(host.invoke, run, state, 'dev-own');
    assert.deepEqual(host.calls, [], 'nothing is left to copy');
  });

  test('an own file not in the data folder yet is offered once it is', async () => {
    const host = fakeHost();
    const { follow } = await load(host);
    const run = {};
    const state = stateOf(kitchen.slice(0, 2));
    await follow(host.invoke, run, state, 'dev-own');
    host.data.add('own-a/colher-1.mp3');
    host.calls = [];
    await follow(host.invoke, run, state, 'dev-own');
    assert.deepEqual(host.calls[0], ['sync_share_recordings', 'own-a', ['colher-1.mp3']]);
    assert.deepEqual([...host.shared], ['own-a/colher-1.mp3']);
  });

  test('a file that cannot be taken, or a host without the commands, is reported once and tried again', async () => {
    const host = fakeHost({ data: ['own-a/colher-1.mp3'], refused: { 'own-a/garfo-1.wav': '"garfo-1.wav" is not a regular file' } });
    const { follow, logs } = await load(host);
    const run = {};
    for (let look = 0; look < 3; look += 1) await follow(host.invoke, run, stateOf(kitchen), 'dev-own');
    assert.equal(host.calls.filter(([command]) => command === 'sync_fetch_recordings').length, 3);
    assert.deepEqual(errorsOf(logs), ['[sync] sync_fetch_recordings own-a/garfo-1.wav: "garfo-1.wav" is not a regular file']);

    const bare = { invoke: async (command) => { throw `Command ${command} not found`; } };
    const other = await load(bare);
    const bareRun = {};
    for (let look = 0; look < 2; look += 1) await other.follow(bare.invoke, bareRun, stateOf(kitchen), 'dev-own');
    assert.deepEqual(errorsOf(other.logs), [
      '[sync] sync_share_recordings: Command sync_share_recordings not found',
      '[sync] sync_fetch_recordings: Command sync_fetch_recordings not found',
    ], 'one line for each command, not one for each look');
  });

  test('a deck deleted elsewhere takes its recordings out of the data folder and this device\'s folder', async () => {
    const host = fakeHost({ data: ['own-a/colher-1.mp3', 'own-b/pao-1.mp3'] });
    const { follow, removeGone } = await load(host);
    const run = {};
    const both = [...kitchen, ['dev-own', { op: 'deck.create', deck: 'own-b', titles: { en: 'B' } }],
      ['dev-own', { op: 'card.put', deck: 'own-b', card: 'o pão', meanings: {}, recording: 'pao-1.mp3' }]];
    const before = stateOf(both);
    await follow(host.invoke, run, before, 'dev-own');
    assert.ok(host.shared.has('own-b/pao-1.mp3'));

    const after = stateOf([...both, ['dev-other', { op: 'deck.delete', deck: 'own-b' }]]);
    await removeGone(host.invoke, run, before, after);
    assert.deepEqual([...host.data], ['own-a/colher-1.mp3']);
    assert.deepEqual([...host.shared], ['own-a/colher-1.mp3']);

    host.calls = [];
    await removeGone(host.invoke, run, after, after);
    assert.deepEqual(host.calls, [], 'nothing goes twice');
  });
});
