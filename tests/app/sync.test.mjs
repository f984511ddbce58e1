// Sync between two real apps through two Syncthing instances on loopback: each app picks its copy
// of the shared folder in the (scripted) folder dialog, writes entries to its own journal, and the
// other reads them through the host and merges them with the merge rules. A data folder copied to
// a third profile gets a device id of its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchApp, waitFor } from '../support/app.mjs';
import { startSyncthingPair } from '../support/syncthing.mjs';
import {
  tickClock, makeEntry, encodeEntry, parseJournalText, buildSyncedState,
} from '../../web/js/rules/sync-merge.js';

const answerRule = ({ level, right, at }) => ({ level: right ? level + 1 : 0, next: at + (right ? 60 : 0) });

let root;
let pair;
const apps = [];

before(async () => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'vocanto-sync-apps-'));
  pair = await startSyncthingPair({ folders: [path.join(root, 'shared-a'), path.join(root, 'shared-b')] });
});

after(async () => {
  for (const app of apps) await app.quit().catch(() => {});
  if (pair) await pair.stop();
  fs.rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

async function launch(name, { copyDataFrom } = {}) {
  const home = path.join(root, name);
  fs.mkdirSync(home, { recursive: true });
  if (copyDataFrom) fs.cpSync(path.join(copyDataFrom.root, 'data'), path.join(home, 'data'), { recursive: true });
  const answerFile = path.join(home, 'dialog-answer');
  const app = await launchApp({ home, args: [`--answer-dialogs-from=${answerFile}`] });
  apps.push(app);
  return Object.assign(app, { answerFile });
}

// Asks the app to choose a sync folder and answers its folder dialog with `folder`.
async function chooseFolder(app, folder) {
  const chosen = app.invoke('sync_choose_folder', { title: 'Sync folder' });
  const asked = await waitFor(() => {
    try {
      return JSON.parse(fs.readFileSync(`${app.answerFile}.request`, 'utf8'));
    } catch {
      return null;
    }
  }, { message: 'the folder dialog' });
  assert.deepEqual(asked, { action: 'folder', kind: 'folder', title: 'Sync folder', suggested_name: '' });
  fs.writeFileSync(`${app.answerFile}.tmp`, folder);
  fs.renameSync(`${app.answerFile}.tmp`, app.answerFile);
  const reply = await chosen;
  assert.ok(reply.value, `the folder was taken: ${reply.error}`);
  return JSON.parse(reply.value);
}

async function status(app) {
  const reply = await app.invoke('sync_status');
  assert.ok(reply.value, reply.error);
  return JSON.parse(reply.value);
}

// Everything the app can read of the other devices' journals, as entries.
async function readOthers(app) {
  const entries = [];
  for (const device of (await status(app)).devices) {
    for (const { file } of device.journals) {
      const reply = await app.invoke('sync_read', { device: device.device, file, offset: 0 });
      assert.ok(reply.value, reply.error);
      entries.push(...parseJournalText(JSON.parse(reply.value).text, device.device).entries);
    }
  }
  return entries;
}

test('answers written on one app are merged on the other; a copied data folder gets its own id', async () => {
  const appA = await launch('profile-a');
  const appB = await launch('profile-b');
  const onA = await chooseFolder(appA, path.join(root, 'shared-a'));
  const onB = await chooseFolder(appB, path.join(root, 'shared-b'));
  assert.notEqual(onA.device, onB.device);

  let clock = null;
  const written = [];
  for (const [seq, right] of [[1, true], [2, true], [3, false]]) {
    clock = tickClock(clock, Date.now());
    const entry = makeEntry({
      clock, device: onA.device, seq, op: 'answer',
      deck: 'a1', card: 'Bom dia', mode: 'flash', right, at: Math.floor(clock.t / 1000),
    });
    written.push(entry);
    assert.deepEqual(await appA.invoke('sync_append', { line: encodeEntry(entry) }), { value: 'journal-1.jsonl' });
  }

  const merged = await waitFor(async () => {
    const entries = await readOthers(appB);
    return entries.length === written.length ? entries : null;
  }, { timeout: 30000, message: "A's answers on B" });
  assert.deepEqual(merged, written);
  const state = buildSyncedState(merged, { answerRule });
  assert.deepEqual(state.history.map((h) => [h.before, h.after]), [[0, 1], [1, 2], [2, 0]]);
  // The device's name file may reach B after its journal: the engine sends files in any order.
  await waitFor(async () => Boolean((await status(appB)).devices.find((d) => d.device === onA.device)?.name),
    { timeout: 30000, message: "A's device name on B" });

  const appC = await launch('profile-c', { copyDataFrom: appA });
  const onC = await chooseFolder(appC, path.join(root, 'shared-a'));
  assert.notEqual(onC.device, onA.device, 'a copied data folder writes files of its own');
  assert.equal((await status(appA)).device, onA.device, 'the original keeps its id');
});
