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

// The receiving engine killed in the middle of a transfer keeps the part it has under a temporary
// name (which the app ignores) and never shows the journal under its own name cut short; after
// its restart the journal arrives whole.
test('a receiver killed in the middle of a transfer shows the journal whole or not at all', async () => {
  await pair.b.api('PATCH', '/rest/config/options', { maxRecvKbps: 2000 }); // slow enough to catch
  const dir = path.join('vocanto-sync', 'devicebig01');
  const journal = path.join(dir, 'journal-1.jsonl');
  fs.mkdirSync(path.join(folderA, dir), { recursive: true });
  const line = (n) => `{"v":1,"t":${n},"c":0,"dev":"devicebig01","seq":${n},"pad":"${'x'.repeat(200)}"}\n`;
  const text = Array.from({ length: 30000 }, (_, i) => line(i + 1)).join('');
  fs.writeFileSync(path.join(folderA, journal), text);

  const temporary = await waitFor(() => fs.existsSync(path.join(folderB, dir))
    && fs.readdirSync(path.join(folderB, dir)).find((name) => name.startsWith('.syncthing.') && name.endsWith('.tmp')),
  { intervalMs: 20, what: 'the transfer to begin on B' });
  await pair.b.kill();
  assert.match(temporary, /^\.syncthing\.journal-1\.jsonl\.tmp$/);
  assert.equal(readIfThere(path.join(folderB, journal)), null, 'no journal under its own name while cut short');

  await pair.b.start();
  await pair.b.api('PATCH', '/rest/config/options', { maxRecvKbps: 0 });
  await waitFor(() => readIfThere(path.join(folderB, journal)) === text, { timeoutMs: 60000, what: 'the whole journal on B' });
  await pair.waitInSync();
  assert.deepEqual(conflictCopies(folderB), []);
});
