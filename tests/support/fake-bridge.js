// A stand-in for the desktop host's CommandBridge, injected into a page before its scripts run.
// Documents live in memory (window.__fakeFiles) so tests can inspect and seed them; every
// invocation is recorded in window.__bridgeCalls. Install with
//   context.addInitScript({ path: 'tests/support/fake-bridge.js' })
// and tune it through window.__fakeBridgeOptions set by an earlier init script:
//   { files: {name: text}, failWrites: bool, httpReplies: {url: text | {error}}, version, delayMs,
//     recoveryNotice: {kind, outcome, detail?} }
(function () {
  'use strict';
  const options = window.__fakeBridgeOptions || {};
  const files = Object.assign({}, options.files || {});
  const calls = [];
  const opened = [];
  window.__fakeFiles = files;
  window.__bridgeCalls = calls;
  window.__openedUrls = opened;
  // The languages the menu bar was told, in order.
  const menuLanguages = [];
  window.__menuLanguages = menuLanguages;

  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const commands = {
    read_data_file({ filename }) {
      if (!(filename in files)) throw 'read: No such file or directory (os error 2)';
      return files[filename];
    },
    write_data_file({ filename, contents }) {
      if (options.failWrites) throw 'write: Permission denied (os error 13)';
      files[filename] = contents;
      return null;
    },
    // Every document or none, as the host does.
    write_data_files({ kind, documents }) {
      if (!['restore', 'reset', 'checkpoint'].includes(kind)) throw 'write: unknown kind "' + kind + '"';
      if (options.failWrites) throw 'write: Permission denied (os error 13)';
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
      if (options.failWrites) throw 'append: Permission denied (os error 13)';
      const text = files[filename] || '';
      files[filename] = text + (text === '' || text.endsWith('\n') ? '' : '\n') + line + '\n';
      return null;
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
    set_interface_language({ lang }) {
      if (!['en', 'de', 'fr', 'it'].includes(lang)) throw 'language: not an interface language (en, de, fr or it)';
      menuLanguages.push(lang);
      return null;
    },
  };
  const refused = new Set(['updater_check', 'updater_download', 'updater_install', 'updater_download_and_install']);

  window.CommandBridge = Object.freeze({
    metadata: Object.freeze({ currentWindow: { label: 'main' }, currentWebview: { label: 'main' } }),
    async invoke(command, args) {
      calls.push({ command, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
      if (options.delayMs) await wait(options.delayMs);
      if (refused.has(command)) throw `Command ${command} not allowed by ACL`;
      const fn = commands[command];
      if (!fn) throw `Command ${command} not found`;
      return fn(args || {});
    },
  });
})();
