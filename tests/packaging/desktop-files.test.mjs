// The files that make Vocanto a citizen of a Linux desktop: the launcher entry, the software-centre
// listing and the icons, checked by the desktop's own validators as `cmake --install` lays them out,
// and the running window's identity checked against the launcher entry.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { decodeRgbaPng, SIZES } from '../../packaging/icons/render.mjs';
import { smokeStart, startXvfb } from './xvfb.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const BUILD_DIR = path.resolve(ROOT, process.env.VOCANTO_BUILD_DIR || 'build');
const APP_ID = 'com.vocanto.desktop';
const PROJECT_VERSION = fs.readFileSync(path.join(ROOT, 'CMakeLists.txt'), 'utf8').match(/project\(vocanto VERSION ([\d.]+)/)[1];

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', ...options });
  return { status: result.status, output: `${result.stdout}${result.stderr}` };
}

// The [Desktop Entry] group as a map of key (with its locale, "Comment[de]") to value.
function readDesktopEntry(file) {
  const entry = new Map();
  let group = '';
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    if (/^\[.*\]$/.test(line)) group = line;
    else if (group === '[Desktop Entry]' && line.includes('=') && !line.startsWith('#')) {
      const at = line.indexOf('=');
      entry.set(line.slice(0, at), line.slice(at + 1));
    }
  }
  return entry;
}

function pngSize(file) {
  const png = fs.readFileSync(file);
  assert.equal(png.toString('latin1', 12, 16), 'IHDR', `${file} is not a PNG`);
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20), colourType: png[25] };
}

let prefix;
let installLog;
before(() => {
  prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'vocanto-install-'));
  assert.ok(fs.existsSync(path.join(BUILD_DIR, 'cmake_install.cmake')), `no configured build in ${BUILD_DIR}: run make build first`);
  installLog = execFileSync('cmake', ['--install', BUILD_DIR, '--prefix', prefix], { encoding: 'utf8' });
});
after(() => fs.rmSync(prefix, { recursive: true, force: true }));

const installed = (relative) => path.join(prefix, relative);

describe('cmake --install', () => {
  test('lays out the executable, launcher entry, listing and every icon size', () => {
    const expected = [
      'bin/vocanto',
      `share/applications/${APP_ID}.desktop`,
      `share/metainfo/${APP_ID}.metainfo.xml`,
      `share/icons/hicolor/scalable/apps/${APP_ID}.svg`,
      ...SIZES.map((n) => `share/icons/hicolor/${n}x${n}/apps/${APP_ID}.png`),
    ];
    const missing = expected.filter((file) => !fs.existsSync(installed(file)));
    assert.deepEqual(missing, [], `install log:\n${installLog}`);
    assert.ok(fs.statSync(installed('bin/vocanto')).mode & 0o111, 'the executable is not executable');
    assert.ok(!fs.existsSync(installed('bin/vocanto-automation')), 'the WebDriver build must not be installed');
  });
});

describe('launcher entry', () => {
  test('passes desktop-file-validate', () => {
    const { status, output } = run('desktop-file-validate', [installed(`share/applications/${APP_ID}.desktop`)]);
    assert.equal(status, 0, output);
    assert.equal(output.trim(), '', 'the validator reported hints or warnings');
  });

  test('starts the installed executable with the installed icon in the education menus', () => {
    const entry = readDesktopEntry(installed(`share/applications/${APP_ID}.desktop`));
    assert.equal(entry.get('Name'), 'Vocanto');
    assert.equal(entry.get('Exec'), 'vocanto');
    assert.equal(entry.get('Icon'), APP_ID);
    assert.equal(entry.get('Terminal'), 'false');
    assert.equal(entry.get('Categories'), 'Education;Languages;');
    assert.ok(entry.get('Keywords'), 'no search keywords');
  });

  test('names and describes the app in German, French and Italian', () => {
    const entry = readDesktopEntry(installed(`share/applications/${APP_ID}.desktop`));
    for (const key of ['GenericName', 'Comment', 'Keywords']) {
      for (const lang of ['de', 'fr', 'it']) {
        const text = entry.get(`${key}[${lang}]`);
        assert.ok(text, `${key}[${lang}] is missing`);
        assert.notEqual(text, entry.get(key), `${key}[${lang}] is the English text`);
      }
    }
  });
});

describe('software-centre listing', () => {
  const listing = () => fs.readFileSync(installed(`share/metainfo/${APP_ID}.metainfo.xml`), 'utf8');

  test('passes appstreamcli validate', () => {
    const { status, output } = run('appstreamcli', ['validate', '--no-net', '--no-color', installed(`share/metainfo/${APP_ID}.metainfo.xml`)]);
    assert.equal(status, 0, output);
    assert.doesNotMatch(output, /^[EW]:/m, output);
  });

  test('points at the launcher entry and carries the project version as its release', () => {
    const xml = listing();
    assert.match(xml, new RegExp(`<id>${APP_ID}</id>`));
    assert.match(xml, new RegExp(`<launchable type="desktop-id">${APP_ID}.desktop</launchable>`));
    assert.match(xml, new RegExp(`<release version="${PROJECT_VERSION.replaceAll('.', '\\.')}"`));
    assert.doesNotMatch(xml, /@\w+@/, 'a build setting was left unfilled');
  });

  test('shows screenshots that the repository holds, at the configured server', () => {
    const cache = fs.readFileSync(path.join(BUILD_DIR, 'CMakeCache.txt'), 'utf8');
    const server = cache.match(/^VOCANTO_SERVER_URL:STRING=(.*)$/m)[1];
    const urls = [...listing().matchAll(/<image type="source"[^>]*>([^<]+)<\/image>/g)].map((m) => m[1]);
    assert.ok(urls.length >= 2, 'the listing shows fewer than two screenshots');
    for (const url of urls) {
      assert.ok(url.startsWith(`${server}/screenshots/`), `${url} is not under ${server}/screenshots/`);
      const file = path.join(ROOT, 'packaging/screenshots', path.basename(url));
      assert.ok(fs.existsSync(file), `${url}: no ${path.relative(ROOT, file)}`);
      assert.equal(pngSize(file).width, 1200, `${file} is not a 1200 px wide screenshot`);
    }
  });
});

describe('package documents', () => {
  const cache = () => fs.readFileSync(path.join(BUILD_DIR, 'CMakeCache.txt'), 'utf8');
  const setting = (name) => cache().match(new RegExp(`^${name}:STRING=(.*)$`, 'm'))[1];
  const maintainer = () => `${setting('VOCANTO_MAINTAINER_NAME')} <${setting('VOCANTO_MAINTAINER_EMAIL')}>`;

  // The paragraphs of a machine-readable copyright file, each a map of field to value.
  function paragraphs(text) {
    return text.trim().split(/\n\s*\n/).map((block) => {
      const fields = new Map();
      let last = null;
      for (const line of block.split('\n')) {
        if (/^\s/.test(line) && last) fields.set(last, `${fields.get(last)}\n${line.trim()}`);
        else {
          const [, name, value] = line.match(/^([\w-]+):\s?(.*)$/);
          fields.set(name, value);
          last = name;
        }
      }
      return fields;
    });
  }

  test('the copyright file is machine-readable and covers the program, its fonts and its bundled script', () => {
    const text = fs.readFileSync(installed('share/doc/vocanto/copyright'), 'utf8');
    assert.doesNotMatch(text, /@\w+@/, 'a build setting was left unfilled');
    const [header, ...rest] = paragraphs(text);
    assert.equal(header.get('Format'), 'https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/');
    assert.equal(header.get('Upstream-Contact'), maintainer());
    const files = rest.filter((p) => p.has('Files'));
    const licences = new Map(rest.filter((p) => !p.has('Files')).map((p) => [p.get('License').split('\n')[0], p]));
    const licenceOf = (pattern) => files.find((p) => p.get('Files') === pattern)?.get('License').split('\n')[0];
    // The program's own terms are those the software-centre listing states.
    const listed = fs.readFileSync(installed(`share/metainfo/${APP_ID}.metainfo.xml`), 'utf8').match(/<project_license>(.*)<\/project_license>/)[1];
    assert.equal(licenceOf('*'), listed);
    assert.equal(licenceOf('web/fonts/*'), 'OFL-1.1');
    assert.equal(licenceOf('web/js/vendor/md5.min.js'), 'Expat');
    assert.equal(licenceOf('web/js/vendor/papaparse.min.js'), 'Expat');
    assert.equal(licenceOf('web/js/vendor/ts-fsrs.js'), 'Expat and BSD-3-Clause');
    assert.match(licences.get('BSD-3-Clause').get('License'), /Redistribution and use in source and binary forms/);
    // Every licence has its text, either in its Files paragraph or in a paragraph of its own.
    for (const paragraph of files) {
      const [name, ...body] = paragraph.get('License').split('\n');
      // A file under two licences names both ("Expat and BSD-3-Clause"); each needs its text.
      for (const part of name.split(/ (?:and|or) /)) {
        assert.ok(body.length || licences.get(part)?.get('License').includes('\n'), `no text for ${part}`);
      }
    }
    assert.match(licences.get('OFL-1.1').get('License'), /SIL OPEN FONT LICENSE Version 1\.1/);
    // Each file pattern names files that exist in the source tree.
    for (const pattern of ['web/fonts', 'web/js/vendor/md5.min.js', 'web/js/vendor/papaparse.min.js', 'web/js/vendor/ts-fsrs.js']) assert.ok(fs.existsSync(path.join(ROOT, pattern)), pattern);
  });

  test('the changelog names this version and is signed by the maintainer from the build settings', () => {
    const text = zlib.gunzipSync(fs.readFileSync(installed('share/doc/vocanto/changelog.gz'))).toString('utf8');
    const lines = text.split('\n');
    assert.match(lines[0], new RegExp(`^vocanto \\(${PROJECT_VERSION.replaceAll('.', '\\.')}\\) \\w+; urgency=\\w+$`));
    const trailer = lines.find((line) => line.startsWith(' -- '));
    assert.ok(trailer, text);
    const [, who, when] = trailer.match(/^ -- (.+)  (.+)$/);
    assert.equal(who, maintainer());
    assert.ok(!Number.isNaN(Date.parse(when)), `${when} is no date`);
  });

  test('the manual page is installed compressed', () => {
    const page = zlib.gunzipSync(fs.readFileSync(installed('share/man/man1/vocanto.1.gz'))).toString('utf8');
    assert.match(page, /^\.TH VOCANTO 1 /m);
    assert.match(page, /com\.vocanto\.desktop\/window\.json/);
  });
});

describe('icons', () => {
  test('every installed PNG is an RGBA image of the size its folder names', () => {
    for (const n of SIZES) {
      const { width, height, colourType } = pngSize(installed(`share/icons/hicolor/${n}x${n}/apps/${APP_ID}.png`));
      assert.deepEqual({ width, height, colourType }, { width: n, height: n, colourType: 6 }, `${n}x${n}`);
    }
  });
});

describe('running window', () => {
  // One start of the installed app, under its own X server, serves every check below.
  let started;
  before(async () => {
    const xvfb = await startXvfb();
    try {
      started = smokeStart(xvfb.display, installed('bin/vocanto'));
    } finally {
      xvfb.stop();
    }
  });

  test('carries the identity the launcher entry expects, so desktops group it with its launcher', () => {
    const entry = readDesktopEntry(path.join(ROOT, `packaging/${APP_ID}.desktop`));
    assert.equal(started.status, 0, started.report);
    // Desktops match StartupWMClass against either part of WM_CLASS; the instance part alone
    // also finds the entry by its file name.
    assert.equal(started.wmClass?.[0], APP_ID, started.report);
    assert.ok(started.wmClass.includes(entry.get('StartupWMClass')), `StartupWMClass ${entry.get('StartupWMClass')} is not part of WM_CLASS ${started.wmClass}`);
    assert.equal(started.applicationId, APP_ID, started.report);
    assert.equal(started.title, 'Vocanto');
  });

  test('shows the 32 px rendering of the launcher icon as its window icon', () => {
    const [width, height, ...argb] = started.icon;
    assert.deepEqual([width, height], [32, 32], started.report.slice(0, 2000));
    const { pixels } = decodeRgbaPng(fs.readFileSync(path.join(ROOT, `packaging/icons/hicolor/32x32/apps/${APP_ID}.png`)));
    const expected = [];
    for (let i = 0; i < pixels.length; i += 4) {
      expected.push(((pixels[i + 3] << 24) | (pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]) >>> 0);
    }
    assert.equal(argb.length, expected.length);
    const differing = expected.filter((value, i) => argb[i] !== value).length;
    const first = expected.findIndex((value, i) => argb[i] !== value);
    assert.equal(differing, 0, `${differing} of ${expected.length} pixels differ; the first, at (${first % 32}, ${Math.floor(first / 32)}), `
      + `is ${argb[first]?.toString(16)} instead of ${expected[first]?.toString(16)}: run packaging/icons/render.mjs and rebuild`);
  });

  test('writes nothing to standard error but its data-document lines', () => {
    assert.equal(started.status, 0, started.report);
    assert.ok(started.appStderr.length > 0, 'the page made no data-document request');
    // The data commands' own lines (documents, and the logs the store appends to) are all it prints.
    assert.deepEqual(started.appStderr.filter((line) => !/^\[((read|write)_data_file|read_log_file|append_log_line)\] path: "/.test(line)), [], started.report);
  });
});
