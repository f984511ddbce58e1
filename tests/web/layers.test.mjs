// The front end's layers, read from its files: rules are plain functions of data, the platform
// layer knows nothing of the screens, shared pieces know no screen, and every import is a
// relative path to a file that exists (the page loads them without a bundler).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { WEB_ROOT } from '../support/static-server.mjs';

const JS_ROOT = path.join(WEB_ROOT, 'js');

function modulesUnder(folder) {
  const dir = path.join(JS_ROOT, folder);
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { recursive: true })
    .filter((name) => name.endsWith('.js') || name.endsWith('.mjs'))
    .map((name) => path.join(dir, name));
}

// Comments and string contents are kept out, so a word in a comment is no dependency.
function codeOf(file) {
  return fs.readFileSync(file, 'utf8')
    .replace(/\/\*[\s\S]*?\*\//g, '')
    .replace(/^\s*\/\/.*$/gm, '')
    .replace(/([^:])\/\/.*$/gm, '$1');
}

// The specifiers of static imports and, unless only those are asked for, of import() with a
// literal argument.
function importsOf(file, { staticOnly = false } = {}) {
  const code = fs.readFileSync(file, 'utf8');
  const found = [];
  for (const match of code.matchAll(/^\s*(?:import|export)\s[^'"]*?from\s*['"]([^'"]+)['"]/gm)) found.push(match[1]);
  for (const match of code.matchAll(/^\s*import\s*['"]([^'"]+)['"]/gm)) found.push(match[1]);
  if (staticOnly) return found;
  for (const match of code.matchAll(/\bimport\(\s*['"]([^'"]+)['"]\s*\)/g)) found.push(match[1]);
  return found;
}

const layerOf = (file) => path.relative(JS_ROOT, file).split(path.sep)[0];
const relative = (file) => path.relative(WEB_ROOT, file);

describe('layers', () => {
  const forbiddenWords = [
    ['rules', /\bdocument\b/, 'the DOM'],
    ['rules', /\b(localStorage|sessionStorage)\b/, 'Web Storage'],
    ['rules', /\bfetch\b/, 'fetch'],
    ['rules', /\bCommandBridge\b/, 'the host bridge'],
    ['ui', /\b(localStorage|sessionStorage)\b/, 'Web Storage'],
    ['ui', /\bCommandBridge\b/, 'the host bridge'],
    ['screens', /\b(localStorage|sessionStorage)\b/, 'Web Storage'],
    ['screens', /\bCommandBridge\b/, 'the host bridge'],
  ];
  for (const [folder, pattern, what] of forbiddenWords) {
    test(`${folder}/ does not reach ${what}`, () => {
      const offenders = modulesUnder(folder).filter((file) => pattern.test(codeOf(file))).map(relative);
      assert.deepEqual(offenders, []);
    });
  }

  const forbiddenImports = [
    ['rules', ['platform', 'ui', 'screens', 'main.js']],
    ['platform', ['ui', 'screens', 'main.js']],
    ['ui', ['screens', 'main.js']],
    ['screens', ['main.js']],
  ];
  for (const [folder, layers] of forbiddenImports) {
    test(`${folder}/ imports nothing from ${layers.join(', ')}`, () => {
      const offenders = [];
      for (const file of modulesUnder(folder)) {
        for (const specifier of importsOf(file)) {
          const target = path.resolve(path.dirname(file), specifier);
          if (layers.includes(layerOf(target))) offenders.push(`${relative(file)} -> ${specifier}`);
        }
      }
      assert.deepEqual(offenders, []);
    });
  }

  test('every import is a relative path to a file of the page', () => {
    const files = [path.join(JS_ROOT, 'main.js'), ...['rules', 'platform', 'ui', 'screens'].flatMap(modulesUnder)];
    const broken = [];
    for (const file of files) {
      for (const specifier of importsOf(file)) {
        const target = path.resolve(path.dirname(file), specifier);
        if (!/^\.\.?\//.test(specifier) || !target.startsWith(JS_ROOT) || !fs.existsSync(target)) {
          broken.push(`${relative(file)} -> ${specifier}`);
        }
      }
    }
    assert.deepEqual(broken, []);
  });

  test('index.html preloads exactly the modules the entry imports, directly or through others', () => {
    const html = fs.readFileSync(path.join(WEB_ROOT, 'index.html'), 'utf8');
    const preloaded = [...html.matchAll(/<link rel="modulepreload" href="([^"]+)">/g)].map((match) => match[1]);
    const graph = new Set();
    const visit = (file) => {
      for (const specifier of importsOf(file, { staticOnly: true })) {
        const target = path.resolve(path.dirname(file), specifier);
        if (graph.has(target)) continue;
        graph.add(target);
        visit(target);
      }
    };
    visit(path.join(JS_ROOT, 'main.js'));
    assert.deepEqual(preloaded.sort(), [...graph].map(relative).sort());
  });

  test('platform/host.js is the one module that touches Web Storage', () => {
    const touching = ['rules', 'platform', 'ui', 'screens'].flatMap(modulesUnder)
      .filter((file) => /\b(localStorage|sessionStorage)\b/.test(codeOf(file))).map(relative);
    assert.deepEqual(touching, ['js/platform/host.js']);
  });

  // The bridge's own script (injected by the host, not a module) is what defines it.
  test('platform/host.js is the one module that reaches the host bridge', () => {
    const reaching = ['rules', 'platform', 'ui', 'screens'].flatMap(modulesUnder)
      .filter((file) => !file.endsWith('bridge-client.js'))
      .filter((file) => /\bCommandBridge\b/.test(codeOf(file))).map(relative);
    assert.deepEqual(reaching, ['js/platform/host.js']);
  });

  // A module may be handed a library (a parameter or a name it declares); only one reads the global.
  test('the vendored libraries\' globals are read in platform/vendor-scripts.js alone', () => {
    const readsGlobal = (code, name) => new RegExp(`globalThis\\.${name}\\b`).test(code) ||
      (new RegExp(`(?<![.\\w])${name}\\s*[.(]`).test(code) &&
        !new RegExp(`(\\(|,)\\s*${name}\\s*[,)]|\\b(const|let|var)\\s+${name}\\b`).test(code));
    const reading = ['rules', 'platform', 'ui', 'screens'].flatMap(modulesUnder)
      .filter((file) => ['md5', 'Papa'].some((name) => readsGlobal(codeOf(file), name))).map(relative);
    assert.deepEqual(reading, ['js/platform/vendor-scripts.js']);
  });

  // A route's screen may be split into modules named after it (cards.js, cards-transfer.js);
  // what two routes share lives in ui/ or platform/.
  test('a screen imports no other route\'s screen', () => {
    const routeOf = (file) => path.basename(file, '.js').split('-')[0];
    const offenders = [];
    for (const file of modulesUnder('screens')) {
      for (const specifier of importsOf(file)) {
        const target = path.resolve(path.dirname(file), specifier);
        if (layerOf(target) === 'screens' && routeOf(target) !== routeOf(file)) offenders.push(`${relative(file)} -> ${specifier}`);
      }
    }
    assert.deepEqual(offenders, []);
  });

  test('the page loads one module entry, after the classic scripts', () => {
    const html = fs.readFileSync(path.join(WEB_ROOT, 'index.html'), 'utf8');
    const scripts = [...html.matchAll(/<script\b([^>]*)><\/script>/g)].map((match) => match[1]);
    const modules = scripts.filter((attributes) => /type="module"/.test(attributes));
    assert.deepEqual(modules, [' type="module" src="js/main.js"']);
    assert.equal(scripts.at(-1), modules[0]);
  });
});
