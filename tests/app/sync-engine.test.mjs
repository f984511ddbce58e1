// The sync engine that carries the sync folder: two Syncthing instances on loopback keep two
// copies of one folder in step. A device's journal appended on one side arrives on the other
// whole line by whole line, and a device folder made on each side reaches the other with no
// conflict copy, since each side writes only files of its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSyncthingPair, waitFor } from '../support/syncthing.mjs';

let pair;
let root;
let folderA;
let folderB;

before(async () => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'vocanto-sync-folders-'));
  folderA = path.join(root, 'a');
  folderB = path.join(root, 'b');
  pair = await startSyncthingPair({ folders: [folderA, folderB] });
});

after(async () => {
  if (pair) await pair.stop();
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

const readIfThere = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null);
const conflictCopies = (folder) =>
  fs.readdirSync(folder, { recursive: true }).filter((name) => String(name).includes('.sync-conflict-'));

test('a journal appended on one side arrives on the other, each line whole', async () => {
  const journal = path.join('vocanto-sync', 'deviceaaaa', 'journal-1.jsonl');
  fs.mkdirSync(path.dirname(path.join(folderA, journal)), { recursive: true });
  const first = '{"v":1,"t":1,"c":0,"dev":"deviceaaaa","seq":1}\n';
  fs.appendFileSync(path.join(folderA, journal), first);
  await waitFor(() => readIfThere(path.join(folderB, journal)) === first, { what: 'the first line on B' });

  const second = '{"v":1,"t":2,"c":0,"dev":"deviceaaaa","seq":2}\n';
  fs.appendFileSync(path.join(folderA, journal), second);
  await waitFor(() => readIfThere(path.join(folderB, journal)) === first + second, { what: 'the appended line on B' });
});

test('each side writing only its own files: both trees end the same, with no conflict copy', async () => {
  await pair.a.pause();
  await pair.b.pause();
  const own = (folder, device) => path.join(folder, 'vocanto-sync', device, 'journal-1.jsonl');
  fs.mkdirSync(path.dirname(own(folderA, 'devicea0001')), { recursive: true });
  fs.mkdirSync(path.dirname(own(folderB, 'deviceb0001')), { recursive: true });
  fs.appendFileSync(own(folderA, 'devicea0001'), '{"seq":1,"side":"a"}\n');
  fs.appendFileSync(own(folderB, 'deviceb0001'), '{"seq":1,"side":"b"}\n');
  await pair.a.resume();
  await pair.b.resume();

  await waitFor(() => readIfThere(own(folderA, 'deviceb0001')) === '{"seq":1,"side":"b"}\n'
    && readIfThere(own(folderB, 'devicea0001')) === '{"seq":1,"side":"a"}\n', { what: 'both journals on both sides' });
  await pair.waitInSync();
  assert.deepEqual(conflictCopies(folderA), []);
  assert.deepEqual(conflictCopies(folderB), []);
});
