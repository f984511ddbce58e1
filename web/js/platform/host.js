// Where the page runs, decided once when it starts: inside the desktop host, whose command bridge
// is injected before the page's scripts run, or in a plain browser. This is the only code that
// reaches the bridge or Web Storage. It offers the rest of the page three things:
//   - host commands (callHost, tellHost), for the features only the desktop app has;
//   - the document backend, the one place that knows where the learner's documents live: files
//     in the data folder on the desktop, Web Storage items in a plain browser;
//   - this device's small records, which live in Web Storage in both.

import { failureCode } from './commands.js';

const DESKTOP = typeof window !== 'undefined' && Boolean(window.CommandBridge);

// Whether host commands can be called at all: the features of the desktop app (sync, packages of
// the other trainer, spoken cards, updates) are offered only then.
export function canCallHost() {
  return DESKTOP;
}

// The bridge is looked up on each call rather than kept, so that a test may wrap it after start.
function bridge() {
  return window.CommandBridge;
}

// The host's answer to a command; fails with the host's failure (its code, and its text when
// read as one), or at once without a host.
export function callHost(command, args) {
  if (!DESKTOP) return Promise.reject(new Error('no desktop host to run ' + command));
  return bridge().request(command, args);
}

// Tells the host something whose answer nobody waits for (a failure leaves the page as it is).
// Returns whether there was a host to tell.
export function tellHost(command, args) {
  if (!DESKTOP) return false;
  Promise.resolve().then(() => bridge().invoke(command, args)).catch(() => {});
  return true;
}

// What the host says about itself besides its commands (the platform it was built for), or {}.
export function hostMetadata() {
  const metadata = DESKTOP ? bridge().metadata : null;
  return metadata && typeof metadata === 'object' ? metadata : {};
}

// --- What a refusal says ---------------------------------------------------------------------------
// The host refuses a command with a failure: a code the page decides on, and a text (a fixed
// prefix naming the command family and the reason) that it shows.

// Whether a refused read means only that the file is not there (yet): the normal state of a
// document before its first write.
export function isMissingFileError(error) {
  return failureCode(error) === 'not_found';
}

// The reason of a refusal without its prefix (prefix "anki package" takes "anki package: ").
export function refusalReason(error, prefix) {
  const text = String(error);
  return text.startsWith(prefix + ': ') ? text.slice(prefix.length + 2) : text;
}

// --- This device's records ----------------------------------------------------------------------
// Small texts under fixed keys (theme, language, settings, streak, sync's notes), null when absent.

export function readRecord(key) {
  return localStorage.getItem(key);
}

export function writeRecord(key, text) {
  localStorage.setItem(key, text);
}

export function removeRecord(key) {
  localStorage.removeItem(key);
}

// --- The document backend -----------------------------------------------------------------------
// Every backend answers the same calls:
//   read(name)           the stored text, or null when there is none (or it cannot be read);
//   write(name, text)    replaces the document whole; a failure reaches the caller;
//   writeTogether(kind, documents)
//                        name -> text, or null for a document that goes;
//   append(name, line)   adds one line to a log document;
//   readLog(name)        a log's whole text, '' before its first line; fails when it cannot be read;
//   takeRecoveryNotice() what the start did about a change a crash cut short, as text, or null.
// and says what it can do:
//   changesTogether      writeTogether is all or nothing, also across a crash;
//   appendsDurably       an appended line is on disk once append resolves, so small changes can be
//                        kept as lines and documents written whole only now and then.

const desktopDocuments = Object.freeze({
  changesTogether: true,
  appendsDurably: true,
  async read(name) {
    try {
      const text = await callHost('read_data_file', { filename: name });
      return typeof text === 'string' ? text : null;
    } catch (err) {
      return null;
    }
  },
  async write(name, text) {
    await callHost('write_data_file', { filename: name, contents: text });
  },
  // The host makes the change all or nothing; a crash in between is finished or undone at the
  // next start.
  async writeTogether(kind, documents) {
    await callHost('write_data_files', { kind, documents });
  },
  async append(name, line) {
    await callHost('append_log_line', { filename: name, line });
  },
  async readLog(name) {
    try {
      const text = await callHost('read_log_file', { filename: name });
      return typeof text === 'string' ? text : '';
    } catch (refusal) {
      if (isMissingFileError(refusal)) return '';
      throw refusal;
    }
  },
  async takeRecoveryNotice() {
    const text = await callHost('take_store_recovery_notice', {});
    return typeof text === 'string' ? text : null;
  },
});

// In a plain browser a named document is kept in Web Storage under this prefix and its name.
const BROWSER_DOCUMENT_PREFIX = 'vc_app_';
const itemOf = (name) => BROWSER_DOCUMENT_PREFIX + name;

const webStorageDocuments = Object.freeze({
  changesTogether: false,
  appendsDurably: false,
  async read(name) {
    try {
      return localStorage.getItem(itemOf(name));
    } catch (err) {
      return null;
    }
  },
  async write(name, text) {
    localStorage.setItem(itemOf(name), text);
  },
  // Web Storage has no change of several items: they are written one after the other.
  async writeTogether(kind, documents) {
    for (const [name, text] of Object.entries(documents)) {
      if (text === null) localStorage.removeItem(itemOf(name));
      else localStorage.setItem(itemOf(name), text);
    }
  },
  async append(name, line) {
    const text = localStorage.getItem(itemOf(name)) || '';
    // A last line without its break (an interrupted earlier write) stays as it is, on its own line.
    const separator = text === '' || text.endsWith('\n') ? '' : '\n';
    localStorage.setItem(itemOf(name), text + separator + line + '\n');
  },
  async readLog(name) {
    return localStorage.getItem(itemOf(name)) || '';
  },
  async takeRecoveryNotice() {
    return null;
  },
});

export const documentBackend = DESKTOP ? desktopDocuments : webStorageDocuments;
