// Writes web/js/vendor/ts-fsrs.js and its licence file from the installed npm package (the
// version package-lock.json pins). The page has no bundler and its module files must import by
// relative path, so the package's own ES build, which imports its framework package by name,
// cannot be served as it is; its one-file UMD build can. That build runs here unchanged inside a
// function that hands it an `exports` object, and the file exports every name it defines, so the
// page and node import it like any other module.
//
//   node tools/vendor_ts_fsrs.mjs           rewrite the vendored file and its licence
//   node tools/vendor_ts_fsrs.mjs --check   exit 1 when either differs from what the package makes
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const PACKAGE_DIR = path.join(ROOT, 'node_modules/ts-fsrs');
const FRAMEWORK_DIR = path.join(ROOT, 'node_modules/@open-spaced-repetition/srs-kit');
const VENDOR_DIR = path.join(ROOT, 'web/js/vendor');
const OUTPUT = path.join(VENDOR_DIR, 'ts-fsrs.js');
const LICENCE_OUTPUT = path.join(VENDOR_DIR, 'ts-fsrs.LICENSE.txt');

const IDENTIFIER = /^[A-Za-z_$][\w$]*$/;

function readJson(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

// The names the UMD build defines, found by running it in an empty context.
function exportedNames(umd) {
  const exports = {};
  vm.runInNewContext(`(function (exports, module, define) {\n${umd}\n}).call(exports, exports, { exports }, undefined);`, { exports });
  const names = Object.keys(exports).sort();
  const odd = names.filter((name) => !IDENTIFIER.test(name));
  if (names.length === 0 || odd.length > 0) throw new Error(`unexpected exports of the UMD build: ${odd.join(', ') || 'none'}`);
  return names;
}

function vendoredModule() {
  const manifest = readJson(path.join(PACKAGE_DIR, 'package.json'));
  const umd = fs.readFileSync(path.join(PACKAGE_DIR, 'dist/index.umd.js'), 'utf8');
  const names = exportedNames(umd);
  return [
    `/* ts-fsrs ${manifest.version} (${manifest.license}), with @open-spaced-repetition/srs-kit inside it: see ts-fsrs.LICENSE.txt.`,
    ' * The package\'s dist/index.umd.js, unchanged, run inside a function that hands it its exports.',
    ' * Written by tools/vendor_ts_fsrs.mjs from node_modules: regenerate it, do not edit it. */',
    'const library = {};',
    '(function (exports, module, define) {',
    umd.trimEnd(),
    '}).call(library, library, { exports: library }, undefined);',
    '',
    `export const {\n${names.map((name) => `  ${name},`).join('\n')}\n} = library;`,
    'export default library;',
    '',
  ].join('\n');
}

function licenceText() {
  const parts = [
    [PACKAGE_DIR, 'ts-fsrs'],
    [FRAMEWORK_DIR, '@open-spaced-repetition/srs-kit'],
  ];
  return parts.map(([dir, name]) => {
    const { version, license } = readJson(path.join(dir, 'package.json'));
    const text = fs.readFileSync(path.join(dir, 'LICENSE'), 'utf8').trimEnd();
    return `${name} ${version} (${license})\n\n${text}\n`;
  }).join('\n----------------------------------------------------------------------\n\n');
}

const outputs = [[OUTPUT, vendoredModule()], [LICENCE_OUTPUT, licenceText()]];
if (process.argv.includes('--check')) {
  const stale = outputs.filter(([file, text]) => !fs.existsSync(file) || fs.readFileSync(file, 'utf8') !== text);
  for (const [file] of stale) console.error(`${path.relative(ROOT, file)} is not what the installed ts-fsrs makes`);
  process.exit(stale.length === 0 ? 0 : 1);
}
for (const [file, text] of outputs) fs.writeFileSync(file, text);
