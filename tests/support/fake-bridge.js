// The one stand-in for the desktop host's CommandBridge, injected into a page before its scripts
// run (the unit tests make one with makeFakeBridge in load-scripts.mjs): request() fails with the
// host's failure (its code and text), invoke() with the text alone. Documents live in memory
// (window.__fakeFiles) so tests can inspect and seed them; every invocation is recorded in
// window.__bridgeCalls. Install with
//   context.addInitScript({ path: 'tests/support/fake-bridge.js' })
// and tune it through window.__fakeBridgeOptions set by an earlier init script (read at each
// call, so a test may change them while the page runs):
//   { files: {name: text}, failWrites: true for every write or a number for the next that many,
//     httpReplies: {url: text | {error}}, version, delayMs, scrambleMs: answers come after a
//     random time up to this, in a scrambled order as a worker's could, metadata: laid over the
//     bridge's own,
//     ankiPackage: the package the dialog picks (an object as the host reads it, {error}, or null
//     for a cancelled dialog), ankiRecordingsError: the reason import_anki_recordings fails with,
//     saveError, restoreMediaError: the reason restore_deck_media fails with,
//     recoveryNotice: {kind, outcome, detail?},
//     sync: the sync folder as the host keeps it (window.__fakeSync, which tests may change):
//       { folder: path or null, device, name, chosen: the folder the dialog picks (null: cancelled;
//         {error}: refused), devices: {id: {name, files: {"journal-1.jsonl" | "snapshot.json": text}}},
//         own: this device's files, temporary, conflicts, unknown, appendError, statusError: the
//         reason sync_status fails with (a chosen folder that cannot be used), readErrors:
//         {"<device>/<file>": the reason sync_read fails with} } }
(function () {
  'use strict';
  const options = window.__fakeBridgeOptions || {};
  const files = Object.assign({}, options.files || {});
  const calls = [];
  const opened = [];

  // The AppData document as a later start reads it: the file with the journal's later changes
  // laid over it (the page appends a line per change and writes the file whole now and then).
  const setMember = (target, key, value) => Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
  function appDataAsRead() {
    let data;
    try {
      data = JSON.parse(files['app_data.json']);
    } catch (error) {
      data = {};
    }
    let checkpoint = 0;
    const changes = new Map();
    for (const line of files['store_journal.jsonl'].split('\n')) {
      let record;
      try {
        record = JSON.parse(line);
      } catch (error) {
        continue;
      }
      if ('checkpoint' in record) checkpoint = record.checkpoint;
      else if (record.doc === 'app_data.json') changes.set(record.seq, record);
    }
    for (const seq of [...changes.keys()].filter((n) => n > checkpoint).sort((a, b) => a - b)) {
      // A change of several paths holds them as its parts.
      const record = changes.get(seq);
      for (const { path, value, delete: removes } of record.parts || [record]) {
        let target = data;
        for (const key of path.slice(0, -1)) {
          if (!Object.hasOwn(target, key) || typeof target[key] !== 'object' || target[key] === null) setMember(target, key, {});
          target = target[key];
        }
        if (removes) delete target[path[path.length - 1]];
        else setMember(target, path[path.length - 1], value);
      }
    }
    return JSON.stringify(data);
  }
  const journaled = () => typeof files['store_journal.jsonl'] === 'string' && files['store_journal.jsonl'].includes('"seq"');
  // Tests read the documents here; the AppData document as a later start would find it.
  window.__fakeFiles = new Proxy(files, {
    get: (target, name) => (name === 'app_data.json' && journaled() ? appDataAsRead() : target[name]),
    has: (target, name) => (name === 'app_data.json' && journaled()) || name in target,
    ownKeys: (target) => [...new Set([...Reflect.ownKeys(target), ...(journaled() ? ['app_data.json'] : [])])],
    getOwnPropertyDescriptor: (target, name) => (name === 'app_data.json' && journaled()
      ? { value: appDataAsRead(), writable: true, enumerable: true, configurable: true }
      : Reflect.getOwnPropertyDescriptor(target, name)),
  });
  window.__bridgeCalls = calls;
  // Own decks' recordings: deck id -> file names, and deck id -> { file name: bytes in base64 }.
  const fakeMedia = {};
  const fakeMediaBytes = {};
  window.__fakeMedia = fakeMedia;
  window.__fakeMediaBytes = fakeMediaBytes;
  window.__openedUrls = opened;
  // The languages the menu bar was told, in order.
  const menuLanguages = [];
  window.__menuLanguages = menuLanguages;

  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Whether this write fails: options.failWrites true fails all, a number the next that many.
  function writeRefused() {
    if (typeof options.failWrites !== 'number') return Boolean(options.failWrites);
    if (options.failWrites <= 0) return false;
    options.failWrites -= 1;
    return true;
  }

  // The sync folder: this device's files and the other devices' as a sync engine left them.
  const sync = Object.assign({ folder: null, device: 'thisdevice0000000000', name: 'desk', chosen: null, devices: {}, own: {},
    temporary: 0, conflicts: 0, unknown: 0, appendError: null, statusError: null, readErrors: {} }, options.sync || {});
  window.__fakeSync = sync;
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  function syncStatus() {
    const on = sync.folder !== null;
    const devices = on ? Object.entries(sync.devices).sort(([a], [b]) => (a < b ? -1 : 1)).map(([device, { name, files }]) => ({
      device,
      name: name || '',
      journals: Object.keys(files).filter((file) => /^journal-\d+\.jsonl$/.test(file)).sort()
        .map((file) => ({ file, size: typeof files[file] === 'string' ? encoder.encode(files[file]).length : 1 })),
      snapshot: 'snapshot.json' in files,
    })) : [];
    return JSON.stringify({
      folder: sync.folder, device: on ? sync.device : null, name: sync.name, devices,
      temporary: sync.temporary, conflicts: sync.conflicts, unknown: sync.unknown,
      links: (sync.linked || []).length, linked: sync.linked || [],
    });
  }
  const commands = {
    read_data_file({ filename }) {
      if (!(filename in files)) throw 'read: No such file or directory (os error 2)';
      return files[filename];
    },
    write_data_file({ filename, contents }) {
      if (writeRefused()) throw 'write: Permission denied (os error 13)';
      files[filename] = contents;
      return null;
    },
    // Every document or none, as the host does.
    write_data_files({ kind, documents }) {
      if (!['restore', 'reset', 'checkpoint'].includes(kind)) throw 'write: unknown kind "' + kind + '"';
      if (writeRefused()) throw 'write: Permission denied (os error 13)';
      for (const [name, text] of Object.entries(documents)) {
        if (text === null) delete files[name];
        else files[name] = text;
      }
      return null;
    },
    take_store_recovery_notice() {
      const notice = options.recoveryNotice ? JSON.stringify(options.recoveryNotice) : null;
      options.recoveryNotice = null;
      return notice;
    },
    read_log_file({ filename }) {
      if (!(filename in files)) throw 'read: No such file or directory (os error 2)';
      return files[filename];
    },
    append_log_line({ filename, line }) {
      if (writeRefused()) throw 'append: Permission denied (os error 13)';
      const text = files[filename] || '';
      files[filename] = text + (text === '' || text.endsWith('\n') ? '' : '\n') + line + '\n';
      return null;
    },
    // The save dialog, answered at once with the suggested name or the error of options.saveError.
    save_text_file({ suggested_name: suggestedName }) {
      if (options.saveError) throw options.saveError;
      return suggestedName;
    },
    get_app_version() {
      if (options.versionError) throw options.versionError;
      return options.version || '1.0.4';
    },
    http_get({ url }) {
      const replies = options.httpReplies || {};
      const key = Object.keys(replies).find((k) => url.startsWith(k));
      if (key === undefined) throw 'request: could not resolve host';
      const reply = replies[key];
      if (reply && typeof reply === 'object' && reply.error) throw reply.error;
      return reply;
    },
    open_url({ url }) {
      opened.push(url);
      return null;
    },
    open_anki_package() {
      const picked = options.ankiPackage ?? null;
      if (picked && picked.error) throw 'anki package: ' + picked.error;
      return picked === null ? null : JSON.stringify(picked);
    },
    // Recordings the package's media list holds as present are "copied" into window.__fakeMedia
    // (deck id -> file names) under a name of the host's shape; the others fail.
    import_anki_recordings({ deck, names }) {
      if (options.ankiRecordingsError) throw 'anki recordings: ' + options.ankiRecordingsError;
      const media = (options.ankiPackage && options.ankiPackage.media) || [];
      const answer = { stored: {}, failed: {} };
      for (const name of names.split('\n').filter(Boolean)) {
        if (!media.some((item) => item.name === name && item.present)) {
          answer.failed[name] = 'not in the package';
          continue;
        }
        const dot = name.lastIndexOf('.');
        const file = name.slice(0, dot).replace(/[^A-Za-z0-9_-]/g, '_') + '-0000abcd' + name.slice(dot).toLowerCase();
        (fakeMedia[deck] = fakeMedia[deck] || []).push(file);
        (fakeMediaBytes[deck] = fakeMediaBytes[deck] || {})[file] = btoa('ID3 ' + name);
        answer.stored[name] = 'media/' + deck + '/' + file;
      }
      return JSON.stringify(answer);
    },
    remove_deck_media({ deck }) {
      delete fakeMedia[deck];
      delete fakeMediaBytes[deck];
      return null;
    },
    read_deck_media({ deck, names }) {
      const files = {};
      for (const name of names.split('\n').filter(Boolean)) {
        if (fakeMediaBytes[deck] && name in fakeMediaBytes[deck]) files[name] = fakeMediaBytes[deck][name];
      }
      return JSON.stringify(files);
    },
    // The deck's folder becomes exactly these files, or fails with options.restoreMediaError.
    restore_deck_media({ deck, files }) {
      if (options.restoreMediaError) throw 'deck media: ' + options.restoreMediaError;
      fakeMedia[deck] = Object.keys(files);
      fakeMediaBytes[deck] = Object.assign({}, files);
      return null;
    },
    sync_status() {
      if (sync.statusError) throw 'sync folder: ' + sync.statusError;
      return syncStatus();
    },
    sync_choose_folder() {
      const chosen = sync.chosen;
      if (chosen === null) return null;
      if (chosen.error) throw 'sync folder: ' + chosen.error;
      sync.folder = chosen;
      return syncStatus();
    },
    sync_turn_off() {
      sync.folder = null;
      return null;
    },
    sync_set_device_name({ name }) {
      sync.name = name;
      return null;
    },
    sync_append({ line }) {
      if (sync.appendError) throw 'sync append: ' + sync.appendError;
      sync.own['journal-1.jsonl'] = (sync.own['journal-1.jsonl'] || '') + line + '\n';
      return 'journal-1.jsonl';
    },
    sync_write_snapshot({ contents }) {
      if (sync.appendError) throw 'sync write: ' + sync.appendError;
      sync.own['snapshot.json'] = contents;
      return null;
    },
    sync_read({ device, file, offset }) {
      if (sync.folder === null) throw 'sync read: sync is off';
      if (sync.readErrors[device + '/' + file]) throw 'sync read: ' + sync.readErrors[device + '/' + file];
      const files = device === sync.device ? sync.own : (sync.devices[device] || {}).files || {};
      if (!(file in files)) throw 'sync read: "' + file + '": the folder is missing (is its disk attached?)';
      if (files[file] && files[file].error) throw 'sync read: ' + files[file].error; // a file the host refuses
      const bytes = encoder.encode(files[file]);
      // As the host: at most 1 MiB of whole lines; a longer line is skipped once it is whole.
      const limit = 1024 * 1024;
      let chunk = bytes.slice(offset, offset + limit);
      if (file !== 'snapshot.json') {
        const end = chunk.lastIndexOf(10);
        if (end === -1 && chunk.length === limit) {
          const after = bytes.indexOf(10, offset + limit);
          const next = after === -1 ? offset : after + 1;
          return JSON.stringify({ text: '', offset: next, size: bytes.length, skipped: after === -1 ? 0 : 1 });
        }
        chunk = chunk.slice(0, end + 1);
      }
      return JSON.stringify({ text: decoder.decode(chunk), offset: offset + chunk.length, size: bytes.length, skipped: 0 });
    },
    set_interface_language({ lang }) {
      if (!['en', 'de', 'fr', 'it'].includes(lang)) throw 'language: not an interface language (en, de, fr or it)';
      menuLanguages.push(lang);
      return null;
    },
  };
  const refused = new Set(['updater_check', 'updater_download', 'updater_install', 'updater_download_and_install']);

  // A failure as the host gives it: the text and the code the host would give it, from the system
  // error's number at its end or the sync folder's words for a problem the learner can fix.
  const SYSTEM_CODES = new Map([[1, 'permission'], [2, 'not_found'], [5, 'io'], [13, 'permission'], [20, 'not_folder'],
    [21, 'is_folder'], [27, 'file_too_large'], [28, 'disk_full'], [30, 'read_only'], [36, 'name_too_long'], [40, 'link_loop'],
    [122, 'disk_full']]);
  const SYNC_WORDS = [['the folder is missing (is its disk attached?)', 'not_found'], ['it is not a folder', 'not_folder'],
    ['the disk is full', 'disk_full'], ['the disk is read-only', 'read_only'], ['the folder is read-only for you', 'permission'],
    ['it is a link, and links in the sync folder are not followed', 'link_loop']];
  const failure = (code, message) => Object.freeze({ code, message, toString: () => message });
  function failureOf(thrown) {
    if (thrown && typeof thrown === 'object' && typeof thrown.code === 'string') return failure(thrown.code, String(thrown.message));
    const text = String(thrown);
    const number = /\(os error (\d+)\)$/.exec(text);
    if (number) return failure(SYSTEM_CODES.get(Number(number[1])) || 'system', text);
    const words = SYNC_WORDS.find(([phrase]) => text.endsWith(phrase));
    return failure(words ? words[1] : 'failed', text);
  }

  async function request(command, args) {
    calls.push({ command, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
    if (options.delayMs) await wait(options.delayMs);
    if (options.scrambleMs) await wait(Math.random() * options.scrambleMs);
    if (refused.has(command)) throw failure('not_allowed', `Command ${command} not allowed by ACL`);
    const fn = commands[command];
    if (!fn) throw failure('unknown_command', `Command ${command} not found`);
    try {
      return await fn(args || {});
    } catch (thrown) {
      throw failureOf(thrown);
    }
  }
  // For a test that answers a command itself: its failure as this fake's request() gives it.
  window.__hostFailure = failureOf;
  window.CommandBridge = Object.freeze({
    metadata: Object.freeze({ currentWindow: { label: 'main' }, currentWebview: { label: 'main' }, ...(options.metadata || {}) }),
    request,
    // As the host's bridge: the same, failing with the text alone.
    invoke: (command, args) => request(command, args).catch((reason) => Promise.reject(reason.message)),
  });
})();
