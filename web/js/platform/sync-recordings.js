// Recordings of own decks follow their cards through the sync folder. The journal entries only
// name a card's recording; the file itself goes from the data folder of the device that named it
// into that device's own folder of the sync folder ("media/<deck>/<name>"), and from there into
// the data folder of every other device. The host copies (each file written whole, names checked,
// no links followed); what to copy and when is decided here, from the merged state. A file not
// there yet (still on its way) is asked for again at the next look at the folder; meanwhile its
// card is spoken.

import { removeOwnDeckRecordings } from './anki-packages.js';
import { decksGone, recordingsToFollow } from '../rules/sync-apply.js';

// Per sync run: which "deck/name" are known to be offered and to be in the data folder, and
// which problems were logged already (a file that cannot be taken is tried at every look).
const progressOfRun = new WeakMap();

function progressOf(run) {
  if (!progressOfRun.has(run)) progressOfRun.set(run, { offered: new Set(), here: new Set(), logged: new Set() });
  return progressOfRun.get(run);
}

function logOnce(progress, what, reason) {
  const text = `${what}: ${reason}`;
  if (progress.logged.has(text)) return;
  progress.logged.add(text);
  console.error('[sync] ' + text);
}

// Asks the host to copy the names of `wanted` (Map deck -> Set of names) not yet in `done`;
// the names it copied or found already there join `done`.
async function copyAll(invoke, command, wanted, done, progress) {
  for (const [deck, names] of wanted) {
    const open = [...names].filter((name) => !done.has(deck + '/' + name));
    if (open.length === 0) continue;
    let reply;
    try {
      reply = JSON.parse(await invoke(command, { deck, names: open.join('\n') }));
    } catch (err) {
      logOnce(progress, command, String(err && err.message ? err.message : err));
      return;
    }
    for (const name of reply.done || []) done.add(deck + '/' + name);
    for (const [name, reason] of Object.entries(reply.failed || {})) logOnce(progress, `${command} ${deck}/${name}`, reason);
  }
}

// Offers this device's recordings and takes the others' that the data folder lacks. Never fails.
export async function followRecordings(invoke, run, state, ownDevice) {
  if (!state) return;
  const progress = progressOf(run);
  const { offer, need } = recordingsToFollow(state, ownDevice);
  await copyAll(invoke, 'sync_share_recordings', offer, progress.offered, progress);
  // A file offered was read from the data folder: it is there.
  for (const key of progress.offered) progress.here.add(key);
  await copyAll(invoke, 'sync_fetch_recordings', need, progress.here, progress);
}

// The recordings of decks deleted between two merged states leave the data folder and this
// device's own folder of the sync folder, wherever the deletion was made. Never fails.
export async function removeGoneDeckRecordings(invoke, run, before, after) {
  const progress = progressOf(run);
  for (const deck of decksGone(before, after)) {
    await removeOwnDeckRecordings(deck);
    try {
      await invoke('sync_remove_recordings', { deck });
    } catch (err) {
      logOnce(progress, 'sync_remove_recordings ' + deck, String(err && err.message ? err.message : err));
    }
    for (const set of [progress.offered, progress.here]) {
      for (const key of set) if (key.startsWith(deck + '/')) set.delete(key);
    }
  }
}
