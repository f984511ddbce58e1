// What another device of the group can leave in the sync folder, carried by two real Syncthing
// instances to a real app on the other side: a journal with a line longer than one read between
// good entries, whose good entries are merged and whose long line is counted in Settings; and
// links (in place of a device's folder, and of a device's name file) pointing outside the folder,
// which the engine carries as links: neither app reads through them, and Settings names them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor } from '../support/app.mjs';
import { syncedApps } from '../support/sync-apps.mjs';

const synced = syncedApps('vocanto-sync-hostile-');
const launch = (name) => synced.launch(name, { lang: 'en' });
const turnOnInSettings = (app, folder) => synced.turnOnInSettings(app, folder, { stay: true });

const stateLine = (app) => app.page("return document.getElementById('sync-state')?.textContent || ''");
const reviewLog = (app) => {
  const file = path.join(app.dataDir, 'review_log.jsonl');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
};

// A journal as another device writes it: one answer per card, in this order, and `between` (any
// text) after the first.
function journalOf(device, cards, { between = '' } = {}) {
  const now = Date.now() - 60_000;
  const lines = cards.map((card, i) => JSON.stringify({
    v: 1, t: now + i * 1000, c: 0, dev: device, seq: i + 1, op: 'answer',
    deck: 'a1', card, mode: 'flash', right: true, at: Math.floor((now + i * 1000) / 1000),
  }) + '\n');
  return lines[0] + between + lines.slice(1).join('');
}

let appA;
let appB;

test('both apps on the shared folder', async () => {
  appA = await launch('profile-a');
  appB = await launch('profile-b');
  await turnOnInSettings(appA, path.join(synced.root, 'shared-a'));
  await turnOnInSettings(appB, path.join(synced.root, 'shared-b'));
});

test('a line longer than one read is skipped and counted; the entries after it are merged', async () => {
  const device = 'writer00000000000000';
  const folder = path.join(synced.root, 'shared-a', 'vocanto-sync', device);
  fs.mkdirSync(folder, { recursive: true });
  const long = JSON.stringify({ v: 1, pad: 'x'.repeat(1024 * 1024 + 500) }) + '\n';
  fs.writeFileSync(path.join(folder, 'device.json'), JSON.stringify({ device, name: 'Writer' }));
  fs.writeFileSync(path.join(folder, 'journal-1.jsonl'), journalOf(device, ['Bom dia', 'Boa tarde'], { between: long }));

  await waitFor(() => reviewLog(appB).includes('"Boa tarde"'), { timeout: 60000, interval: 250, message: 'the answer after the long line on B' });
  assert.ok(reviewLog(appB).includes('"Bom dia"'), 'the answer before it too');
  await waitFor(async () => (await stateLine(appB)).includes('Lines skipped because they could not be read: 1 from Writer.'),
    { timeout: 30000, interval: 250, message: 'the skipped line named on B' });
});

test('links planted in the folder are carried by the engine, never followed, and named', async () => {
  // Outside the sync folder: a device's folder with an answer, a name file and a recording.
  const outside = path.join(synced.root, 'outside');
  fs.mkdirSync(path.join(outside, 'media', 'own-x'), { recursive: true });
  fs.writeFileSync(path.join(outside, 'journal-1.jsonl'), journalOf('linked00000000000000', ['Obrigado']));
  fs.writeFileSync(path.join(outside, 'device.json'), JSON.stringify({ device: 'linked00000000000000', name: 'Outside name' }));
  fs.writeFileSync(path.join(outside, 'media', 'own-x', 'ola-1.mp3'), 'ID3 outside');

  const sharedA = path.join(synced.root, 'shared-a', 'vocanto-sync');
  fs.symlinkSync(outside, path.join(sharedA, 'linked00000000000000'));
  const named = path.join(sharedA, 'named000000000000000');
  fs.mkdirSync(named);
  fs.symlinkSync(path.join(outside, 'device.json'), path.join(named, 'device.json'));
  fs.writeFileSync(path.join(named, 'journal-1.jsonl'), journalOf('named000000000000000', ['Até logo']));

  // The engine carries the links themselves to B.
  const onB = path.join(synced.root, 'shared-b', 'vocanto-sync');
  await waitFor(() => fs.lstatSync(path.join(onB, 'linked00000000000000'), { throwIfNoEntry: false })?.isSymbolicLink()
    && fs.lstatSync(path.join(onB, 'named000000000000000', 'device.json'), { throwIfNoEntry: false })?.isSymbolicLink(),
  { timeout: 60000, interval: 250, message: 'the links on B' });
  // The good journal beside the link is merged: everything before the link's check has been read.
  await waitFor(() => reviewLog(appB).includes('"Até logo"'), { timeout: 60000, interval: 250, message: 'the journal beside a link on B' });

  const expected = 'Links in the sync folder are not followed, so what they point to is not synced: ' +
    'vocanto-sync/linked00000000000000, vocanto-sync/named000000000000000/device.json.';
  for (const app of [appA, appB]) {
    await waitFor(async () => (await stateLine(app)).includes(expected), { timeout: 30000, interval: 250, message: 'the links named' });
    assert.ok(!reviewLog(app).includes('"Obrigado"'), 'nothing was read through the linked folder');
    const shown = await app.page("return [...document.querySelectorAll('.sync-device-name')].map((e) => e.textContent)");
    assert.ok(!shown.some((name) => name.includes('Outside name')), `no name read through a link: ${shown}`);
    const reply = JSON.parse((await app.invoke('sync_fetch_recordings', { deck: 'own-x', names: 'ola-1.mp3' })).value);
    assert.deepEqual(reply.done, [], 'no recording copied through a link');
    assert.ok(!fs.existsSync(path.join(app.dataDir, 'media', 'own-x', 'ola-1.mp3')));
  }
});
