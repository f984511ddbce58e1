// The store's redo log as plain rules (the file store_journal.jsonl, not to be confused with a
// device's sync journal): how a change becomes one appended line, how the log's text reads back, how changes replay onto documents held in memory, when the
// documents are due to be written whole again, and which documents are too deep to write.
//
// Each line of the log is one change, versioned and numbered:
//   {"v":1,"seq":42,"doc":"app_data.json","path":["flash","Bom dia"],"value":{"lvl":3,"next":0}}
// It sets the value at the path (or, with "delete":true instead of a value, removes it), so a line
// replayed twice gives the same document as once. A change of several paths that must land
// together (an answer's progress and its session step) is one line of format 2, its parts in
// order, each a path with a value or "delete":true:
//   {"v":2,"seq":43,"doc":"app_data.json","parts":[{"path":[...],"value":...},{"path":[...],"delete":true}]}
// A change of one path is still written in format 1, so that a log holding no change of several
// paths stays readable by versions that read format 1 only; such a version keeps a log with a
// format-2 line aside whole rather than replay half of a change. A checkpoint writes the documents whole and
// rewrites the log as a header naming the last change they hold, {"v":1,"checkpoint":42},
// followed by any later lines; replay applies, in order, only the changes after the checkpoint.
import { isPlainObject } from './plain-data.js';

export const REDO_LOG_VERSION = 2;
// The format of the log's headers and of a change of one path.
const SINGLE_PATH_VERSION = 1;

// Checkpoint after this many changes since the last one: replay at start then reads at most this
// many lines, and the log stays small.
export const CHECKPOINT_AFTER_CHANGES = 500;

// Documents nested deeper than this are not written: the writer would exhaust its stack.
export const MAX_DOCUMENT_DEPTH = 256;

const isSeq = (value) => Number.isSafeInteger(value) && value > 0;
const isIndex = (value) => Number.isSafeInteger(value) && value >= 0;
const isPathKey = (key) => typeof key === 'string' || isIndex(key);

// A bare file name of the data folder, as the host accepts it: no folder, not hidden.
export function isDocumentName(name) {
  return typeof name === 'string' && name.length > 0 && name.length <= 255 && !name.startsWith('.') &&
    !/[/\\\0]/.test(name);
}

// The line of one change, without its line break. `value` undefined removes what is at the path.
export function encodeChange({ seq, doc, path, value }) {
  if (!isSeq(seq)) throw new TypeError('seq must be a positive whole number');
  if (!isDocumentName(doc)) throw new TypeError('doc must be a bare file name');
  if (!Array.isArray(path) || !path.every(isPathKey)) {
    throw new TypeError('path must be a list of texts and indices');
  }
  const change = value === undefined
    ? { v: SINGLE_PATH_VERSION, seq, doc, path, delete: true }
    : { v: SINGLE_PATH_VERSION, seq, doc, path, value };
  return JSON.stringify(change);
}

// The line of one change of several paths, applied in order and all together: parts is a list of
// { path, value }, value undefined removing what is at path. A single part is a plain change.
export function encodeChanges({ seq, doc, parts }) {
  if (!Array.isArray(parts) || parts.length === 0) throw new TypeError('parts must be a list of changes');
  if (parts.length === 1) return encodeChange({ seq, doc, path: parts[0].path, value: parts[0].value });
  if (!isSeq(seq)) throw new TypeError('seq must be a positive whole number');
  if (!isDocumentName(doc)) throw new TypeError('doc must be a bare file name');
  const encoded = parts.map(({ path, value }) => {
    if (!Array.isArray(path) || !path.every(isPathKey)) throw new TypeError('path must be a list of texts and indices');
    return value === undefined ? { path, delete: true } : { path, value };
  });
  return JSON.stringify({ v: REDO_LOG_VERSION, seq, doc, parts: encoded });
}

// The log as a checkpoint leaves it: its header, then the lines of the changes after it.
export function encodeCheckpoint(seq, laterLines = []) {
  if (!Number.isSafeInteger(seq) || seq < 0) throw new TypeError('seq must be a whole number');
  const header = JSON.stringify({ v: SINGLE_PATH_VERSION, checkpoint: seq });
  return [header, ...laterLines].map((line) => `${line}\n`).join('');
}

// One path's change as read: { path, value } or { path, remove: true }, or null.
function readPart(record) {
  const { path } = record;
  if (!Array.isArray(path) || !path.every(isPathKey)) return null;
  const removes = record.delete === true && !Object.hasOwn(record, 'value');
  if (!removes && !Object.hasOwn(record, 'value')) return null;
  return removes ? { path, remove: true } : { path, value: record.value };
}

// A change as read: { seq, doc, path, value | remove } for one path, { seq, doc, parts } for
// several; null when the line is no change.
function readChange(record) {
  const { seq, doc } = record;
  if (!isSeq(seq) || !isDocumentName(doc)) return null;
  if (record.v >= 2 && Object.hasOwn(record, 'parts')) {
    if (!Array.isArray(record.parts) || record.parts.length === 0) return null;
    const parts = record.parts.map((part) => (isPlainObject(part) ? readPart(part) : null));
    return parts.includes(null) ? null : { seq, doc, parts };
  }
  const part = readPart(record);
  return part && { seq, doc, ...part };
}

// Reads the log's text.
//   checkpoint: the sequence number the documents already hold (0 without a header);
//   changes:    the changes after it, by sequence number, each once;
//   older:      how many lines the checkpoint already holds;
//   skipped:    [{line, reason}] for lines that cannot be read (line numbers from 1);
//   refused:    null, or {line, version, message} when a line comes from a newer format: then
//               nothing is replayed and the log must be kept as it is;
//   nextSeq:    the number for the next change, after every number seen and the checkpoint.
export function parseRedoLog(text) {
  const result = { checkpoint: 0, changes: [], older: 0, skipped: [], refused: null, nextSeq: 1 };
  const lines = text.split('\n');
  // The text after the last line break is a line the crash cut short: its append was never
  // answered, since the answer waits for the line break to reach the disk.
  const torn = lines.pop();
  const bySeq = new Map();
  let highest = 0;
  let seenContent = false;
  lines.forEach((line, i) => {
    const number = i + 1;
    if (line.trim() === '' || result.refused) return;
    const first = !seenContent;
    seenContent = true;
    let record;
    try {
      record = JSON.parse(line);
    } catch {
      result.skipped.push({ line: number, reason: 'not JSON' });
      return;
    }
    if (!isPlainObject(record) || !Number.isSafeInteger(record.v) || record.v < 1) {
      result.skipped.push({ line: number, reason: 'not a journal line' });
      return;
    }
    if (record.v > REDO_LOG_VERSION) {
      result.refused = {
        line: number,
        version: record.v,
        message: `The journal holds a change in format ${record.v}, newer than this version of the app ` +
          `reads (${REDO_LOG_VERSION}); it is kept unchanged and not replayed.`,
      };
      return;
    }
    if (Object.hasOwn(record, 'checkpoint')) {
      if (!first || !Number.isSafeInteger(record.checkpoint) || record.checkpoint < 0) {
        result.skipped.push({ line: number, reason: 'not a checkpoint at the start' });
        return;
      }
      result.checkpoint = record.checkpoint;
      highest = Math.max(highest, record.checkpoint);
      return;
    }
    const change = readChange(record);
    if (!change) {
      result.skipped.push({ line: number, reason: 'not a change' });
      return;
    }
    highest = Math.max(highest, change.seq);
    if (change.seq <= result.checkpoint) {
      result.older += 1;
    } else if (bySeq.has(change.seq)) {
      // The same line written twice: replaying it again would change nothing.
      if (JSON.stringify(bySeq.get(change.seq)) !== JSON.stringify(change)) {
        result.skipped.push({ line: number, reason: 'another change with the same number' });
      }
    } else {
      bySeq.set(change.seq, change);
    }
  });
  if (result.refused) {
    return { ...result, changes: [], older: 0, skipped: [], nextSeq: highest + 1 };
  }
  if (torn.trim() !== '') result.skipped.push({ line: lines.length + 1, reason: 'cut short' });
  result.changes = [...bySeq.values()].sort((a, b) => a.seq - b.seq);
  result.nextSeq = highest + 1;
  return result;
}

// Sets a member whatever its name: `__proto__`, `constructor` or `hasOwnProperty` become plain
// own members, never the object's prototype or an inherited method.
function setMember(target, key, value) {
  Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
}

function member(target, key) {
  return Object.hasOwn(target, key) ? target[key] : undefined;
}

// The container at `key` inside `parent`, made anew when what is there cannot hold `next`: an
// object for a text key, a list for an index (an index into an object is a member name).
function containerFor(parent, key, next) {
  const current = member(parent, key);
  if (typeof next === 'string' ? isPlainObject(current) : Array.isArray(current) || isPlainObject(current)) {
    return current;
  }
  const made = typeof next === 'string' ? {} : [];
  setMember(parent, key, made);
  return made;
}

// Applies changes in order to documents (a Map of document name to parsed JSON), in place, and
// returns it. Documents that a change names but the map lacks start as an empty object; a
// removal names an object's member (lists are set whole).
export function applyChanges(documents, changes) {
  for (const change of changes) {
    if (change.parts) {
      applyChanges(documents, change.parts.map((part) => ({ ...part, doc: change.doc })));
      continue;
    }
    const { doc, path } = change;
    if (path.length === 0) {
      if (change.remove) documents.delete(doc);
      else documents.set(doc, change.value);
      continue;
    }
    if (!isPlainObject(documents.get(doc)) && !Array.isArray(documents.get(doc))) {
      documents.set(doc, typeof path[0] === 'string' ? {} : []);
    }
    let target = documents.get(doc);
    if (Array.isArray(target) && typeof path[0] === 'string') {
      target = {};
      documents.set(doc, target);
    }
    for (let i = 0; i < path.length - 1; i += 1) target = containerFor(target, path[i], path[i + 1]);
    const last = path[path.length - 1];
    if (change.remove) {
      // Removing from a list would shift what follows and not be the same when replayed twice:
      // a list is changed by setting it whole.
      if (!Array.isArray(target) && Object.hasOwn(target, last)) delete target[last];
    } else {
      setMember(target, last, change.value);
    }
  }
  return documents;
}

// Whether the documents are due to be written whole: after `limit` changes since the last
// checkpoint. (The page also checkpoints when idle and on quit.)
export function shouldCheckpoint(changesSinceCheckpoint, limit = CHECKPOINT_AFTER_CHANGES) {
  return changesSinceCheckpoint >= limit;
}

// Whether a document's JSON text nests objects and lists deeper than `limit` levels (the document
// itself is level 1): such a document would overflow the stack when written again. Asked of the
// text before it is parsed, in one pass over its characters that skips strings and never
// recurses; on a large document a fraction of the cost of walking the parsed value. Meant for
// valid JSON; for anything else its answer does not matter, as the parse fails.
export function textNestsTooDeep(text, limit = MAX_DOCUMENT_DEPTH) {
  let depth = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (c === 0x22) {  // a string: on to the first quote not escaped by an odd run of backslashes
      let end = text.indexOf('"', i + 1);
      while (end !== -1) {
        let backslashes = 0;
        while (text.charCodeAt(end - 1 - backslashes) === 0x5c) backslashes += 1;
        if (backslashes % 2 === 0) break;
        end = text.indexOf('"', end + 1);
      }
      if (end === -1) return false;
      i = end;
    } else if (c === 0x7b || c === 0x5b) {
      depth += 1;
      if (depth > limit) return true;
    } else if (c === 0x7d || c === 0x5d) {
      depth -= 1;
    }
  }
  return false;
}

