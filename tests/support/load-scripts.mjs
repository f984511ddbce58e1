// Loads front-end scripts from web/ into a fresh VM context for unit tests, the way the page
// loads them (classic scripts sharing one global scope), with stand-ins for the browser.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { WEB_ROOT } from './static-server.mjs';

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

// files: paths relative to web/, e.g. ['js/util.js', 'js/store.js'].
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
