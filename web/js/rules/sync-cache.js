// What a device keeps between runs so that a start reads only what is new in the sync folder:
// per device and journal, the byte offset read so far and the file's length then, the snapshots
// read, this device's clock and sequence number, and the merged state of everything read (without
// its history: every answer in it is in this device's review log already). A kept copy is taken
// only when it still describes the folder; else it reads as none and every file is read again.

import { isPlainObject } from './plain-data.js';
import { restoreSyncedState } from './sync-merge.js';

// Raised whenever what is kept changes its meaning: a copy of another version reads as none.
// Version 2: own decks' cards keep their recordings, which a state of version 1 dropped.
// Version 3: the personal list keeps its merged order.
export const SYNC_CACHE_VERSION = 3;

const isWhole = (value) => Number.isSafeInteger(value) && value >= 0;

// The text to keep. `files`: Map "device/file" -> {offset, size}; `snapshots`: devices whose
// snapshot was read; `lastChange`: Map device -> time (ms) of its latest entry read.
export function encodeSyncCache({ folder, device, files, snapshots, clock, seq, lastChange, state }) {
  const { history, ...kept } = state;
  return JSON.stringify({
    v: SYNC_CACHE_VERSION,
    folder,
    device,
    files: Object.fromEntries([...files].map(([key, { offset, size }]) => [key, [offset, size]])),
    snapshots: [...snapshots],
    clock,
    seq,
    lastChange: Object.fromEntries(lastChange),
    state: kept,
  });
}

// Why a kept copy cannot be taken for the folder as `status` (sync_status) lists it, or null when
// it can: every journal it read is still there, as long as it was then at least (journals only
// grow), and every snapshot it read is still there.
function mismatch(cache, status) {
  if (cache.folder !== status.folder || cache.device !== status.device) return 'another folder or device';
  const devices = new Map(status.devices.map((device) => [device.device, device]));
  for (const [key, [offset, size]] of Object.entries(cache.files)) {
    const slash = key.indexOf('/');
    const device = devices.get(key.slice(0, slash));
    if (!device) return `the folder of device ${key.slice(0, slash)} is gone`;
    const journal = device.journals.find((entry) => entry.file === key.slice(slash + 1));
    if (!journal) return `${key} is gone`;
    if (journal.size < size || journal.size < offset) return `${key} is shorter than when it was read`;
  }
  for (const device of cache.snapshots) {
    if (!devices.has(device) || !devices.get(device).snapshot) return `the snapshot of device ${device} is gone`;
  }
  return null;
}

function isFileRecord(key, value) {
  return /^[^/]+\/[^/]+$/.test(key) && Array.isArray(value) && value.length === 2 &&
    isWhole(value[0]) && isWhole(value[1]) && value[0] <= value[1];
}

// The kept copy for the folder as `status` lists it: {files, snapshots, clock, seq, lastChange,
// state} as encodeSyncCache took them (Maps and a Set again), or {dropped: reason} when there is
// none, it is damaged, of another version, or no longer matches the folder.
export function decodeSyncCache(text, status) {
  if (text === null || text === undefined || text === '') return { dropped: 'none kept' };
  let cache;
  try {
    cache = JSON.parse(text);
  } catch (err) {
    return { dropped: 'damaged' };
  }
  if (!isPlainObject(cache)) return { dropped: 'damaged' };
  if (cache.v !== SYNC_CACHE_VERSION) return { dropped: 'another version' };
  const shapeOk = isPlainObject(cache.files) && Object.entries(cache.files).every(([key, value]) => isFileRecord(key, value)) &&
    Array.isArray(cache.snapshots) && cache.snapshots.every((device) => typeof device === 'string') &&
    (cache.clock === null || (isPlainObject(cache.clock) && isWhole(cache.clock.t) && isWhole(cache.clock.c))) &&
    isWhole(cache.seq) && isPlainObject(cache.lastChange) && Object.values(cache.lastChange).every(isWhole);
  const state = shapeOk ? restoreSyncedState(cache.state) : null;
  if (!state) return { dropped: 'damaged' };
  const reason = mismatch(cache, status);
  if (reason) return { dropped: reason };
  return {
    files: new Map(Object.entries(cache.files).map(([key, [offset, size]]) => [key, { offset, size }])),
    snapshots: new Set(cache.snapshots),
    clock: cache.clock === null ? null : { t: cache.clock.t, c: cache.clock.c },
    seq: cache.seq,
    lastChange: new Map(Object.entries(cache.lastChange)),
    state,
  };
}

// How many entries this device had written to the folder as a kept copy says, whether or not the
// copy still describes the folder: 0 when there is none, it is damaged, or it is another device's.
// A start that finds none of this device's files although it wrote some has not found its files;
// it is not a device that never synced.
export function entriesWrittenBefore(text, device) {
  try {
    const cache = JSON.parse(text);
    return isPlainObject(cache) && cache.device === device && isWhole(cache.seq) ? cache.seq : 0;
  } catch (err) {
    return 0;
  }
}
