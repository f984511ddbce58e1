// Loads front-end scripts from web/ into a fresh VM context for unit tests, the way the page
// loads them (classic scripts sharing one global scope), with stand-ins for the browser.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { WEB_ROOT } from './static-server.mjs';

const FAKE_BRIDGE = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fake-bridge.js');

// The stand-in for the desktop host's bridge that the browser suite injects (fake-bridge.js), for
// a VM context: pass `bridge` as its CommandBridge. files: the data folder (the AppData document
// as a later start reads it); calls: every command with its arguments; options: the ones given,
// read at each call (see fake-bridge.js), so a test may change them as it goes.
export function makeFakeBridge(options = {}) {
  const host = { __fakeBridgeOptions: options };
  new Function('window', fs.readFileSync(FAKE_BRIDGE, 'utf8'))(host);
  return { bridge: host.CommandBridge, files: host.__fakeFiles, calls: host.__bridgeCalls, options };
}

// A Web Storage stand-in with the same string semantics.
export class MemoryStorage {
  constructor(initial = {}) { this.map = new Map(Object.entries(initial)); }
  getItem(key) { return this.map.has(key) ? this.map.get(key) : null; }
  setItem(key, value) { this.map.set(key, String(value)); }
  removeItem(key) { this.map.delete(key); }
  clear() { this.map.clear(); }
  key(i) { return [...this.map.keys()][i] ?? null; }
  get length() { return this.map.size; }
}

// files: paths relative to web/, e.g. ['js/vendor/md5.min.js', 'js/config.js'].
// globals: extra members of the global object (localStorage, CommandBridge, fetch, document ...).
// Returns the context; top-level functions and constants are reachable through ctx.run('name').
export function loadScripts(files, globals = {}) {
  const logs = [];
  const quietConsole = {
    log: (...a) => logs.push(['log', a]), info: (...a) => logs.push(['info', a]),
    warn: (...a) => logs.push(['warn', a]), error: (...a) => logs.push(['error', a]),
    debug: () => {},
  };
  const sandbox = {
    console: quietConsole,
    localStorage: new MemoryStorage(),
    setTimeout, clearTimeout, setInterval, clearInterval, queueMicrotask,
    Promise, JSON, Math, Date, URL, URLSearchParams, TextEncoder, TextDecoder,
    ...globals,
  };
  sandbox.window = sandbox;
  sandbox.globalThis = sandbox;
  const context = vm.createContext(sandbox);
  for (const file of files) {
    const code = fs.readFileSync(path.join(WEB_ROOT, file), 'utf8');
    vm.runInContext(code, context, { filename: file });
  }
  // Top-level const/let live in the script scope, not on the global object: evaluate by name.
  context.run = (expression) => vm.runInContext(expression, context);
  context.logs = logs;
  return context;
}

// Loads front-end modules (paths relative to web/, e.g. ['js/platform/learner-data.js']) with all they
// import into a fresh VM context, so each load has its own module state and its own stand-ins
// for the browser. Classic scripts in the list (the vendor scripts) run first, as on the page.
// Needs node's --experimental-vm-modules. The exports of every module loaded are reachable
// through ctx.run('name') or any expression over them, as with loadScripts.
export async function loadModules(files, globals = {}) {
  const scripts = files.filter((file) => file.startsWith('js/vendor/') || file === 'js/config.js');
  const context = loadScripts(scripts, globals);
  const modules = new Map();
  const linking = (file) => {
    if (modules.has(file)) return modules.get(file);
    const code = fs.readFileSync(path.join(WEB_ROOT, file), 'utf8');
    const module = new vm.SourceTextModule(code, { context, identifier: file });
    modules.set(file, module);
    return module;
  };
  const link = (specifier, referencing) => {
    if (!specifier.startsWith('.')) throw new Error(`${referencing.identifier}: import of ${specifier} is not relative`);
    const file = path.posix.join(path.posix.dirname(referencing.identifier), specifier);
    return linking(file);
  };
  const wanted = files.filter((file) => !scripts.includes(file)).map(linking);
  // A module asked for may be imported by another one asked for, and so linked and run with it.
  for (const module of wanted) if (module.status === 'unlinked') await module.link(link);
  for (const module of wanted) if (module.status === 'linked') await module.evaluate();
  // The names of the modules asked for come first, then those of the modules they import.
  const scope = {};
  for (const module of [...wanted, ...modules.values()]) {
    for (const name of Object.keys(module.namespace)) {
      if (!Object.hasOwn(scope, name)) Object.defineProperty(scope, name, { get: () => module.namespace[name], enumerable: true });
    }
  }
  context.__moduleScope = scope;
  context.run = (expression) => vm.runInContext(`with (__moduleScope) {\n${expression}\n}`, context);
  context.modules = Object.fromEntries([...modules].map(([file, module]) => [file, module.namespace]));
  return context;
}
